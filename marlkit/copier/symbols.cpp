// The copier's symbol rules: name lists and the files they come from,
// redefinitions, the marking of symbols relocations need, and the filter.
#include <fnmatch.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "marlkit/copier/copier.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "xof/reloc.h"

namespace {

uint32_t name_hash(std::string_view name) {
  uint64_t h = std::hash<std::string_view>{}(name);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

// Linear probing from the hash's home slot; the table is a power of two in
// size and never more than half full, so a probe always ends.
size_t probe_start(uint32_t hash, size_t size) { return hash & (size - 1); }

}  // namespace

bool symbol_name_list::contains(std::string_view name) const {
  if (slots.empty()) return false;
  uint32_t hash = name_hash(name);
  size_t mask = slots.size() - 1;
  for (size_t i = probe_start(hash, slots.size());; i = (i + 1) & mask) {
    uint64_t slot = slots[i];
    if (slot == 0) return false;
    if (static_cast<uint32_t>(slot >> 32) == hash &&
        names[static_cast<uint32_t>(slot) - 1] == name)
      return true;
  }
}

namespace {

// A NUL counts: fnmatch sees an entry only up to it.
bool has_wildcard(std::string_view text) {
  return text.find_first_of(std::string_view("*?[\\\0", 5)) != std::string_view::npos;
}

}  // namespace

void symbol_name_list::add(std::string_view name) {
  if (!name.empty() && name[0] == '!' && !has_wildcard(name.substr(1))) {
    std::string_view rest = name.substr(1);
    if (plain_negations.size() < 2 &&
        (plain_negations.empty() || plain_negations[0] != rest))
      plain_negations.emplace_back(rest);
  } else if (has_wildcard(name)) {
    patterns.push_back(static_cast<uint32_t>(names.size()));
  }
  // A repeated name gets a slot of its own: lookups stop at the first, and
  // checking for it first would cost every insertion a second probe.
  names.emplace_back(name);
  if (2 * (names.size() + 1) > slots.size()) {
    std::vector<uint64_t> old = std::move(slots);
    slots.assign(old.empty() ? 64 : old.size() * 2, 0);
    size_t mask = slots.size() - 1;
    for (uint64_t slot : old) {
      if (slot == 0) continue;
      size_t i = probe_start(static_cast<uint32_t>(slot >> 32), slots.size());
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = slot;
    }
  }
  uint32_t hash = name_hash(name);
  size_t mask = slots.size() - 1;
  size_t i = probe_start(hash, slots.size());
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = (static_cast<uint64_t>(hash) << 32) | names.size();
}

void copier_add_name(const char *name, symbol_name_list &list) { list.add(name); }

bool copier_name_in_list(const char *name, const symbol_name_list &list) {
  if (list.empty()) return false;
  if (!copier_opts.wildcard) return list.contains(name);
  // Whatever matches, the answer is the same: the index stands in for the
  // plain entries, which only a plain name can equal.
  std::string_view text(name);
  if ((text.empty() || text[0] != '!') && !has_wildcard(text) && list.contains(text)) return true;
  if (list.plain_negations.size() > 1) return true;
  if (list.plain_negations.size() == 1 && list.plain_negations[0] != text) return true;
  for (uint32_t index : list.patterns) {
    const std::string &entry = list.names[index];
    if (entry[0] == '!') {
      if (fnmatch(entry.c_str() + 1, name, 0) != 0) return true;
    } else if (fnmatch(entry.c_str(), name, 0) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// Reads a whole file named by an option; a missing or irregular file ends
// the program, an empty one gives an empty text.
std::string read_option_file(const char *file) {
  struct stat st;
  if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    tool_file_size(file);
    exit_with_cleanup(1);
  }
  // Read even when empty: the output may not be written over it.
  named_output_note_input(file);
  std::string text;
  if (st.st_size == 0) return text;
  std::FILE *stream = std::fopen(file, "rb");
  if (!stream) tool_fatal("cannot open '%s': %s", file, safe_strerror(errno));
  text.resize(size_t(st.st_size));
  size_t got = std::fread(text.data(), 1, text.size(), stream);
  std::fclose(stream);
  if (got == 0) tool_fatal("%s: fread failed", file);
  text.resize(got);
  return text;
}

}  // namespace

void copier_add_names_from_file(const char *file, symbol_name_list &list) {
  std::string text = read_option_file(file);
  text += '\n';
  size_t at = 0;
  int line = 1;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    size_t next = end;
    if (next < text.size()) {
      char first = text[next++];
      if (next < text.size() && (text[next] == '\n' || text[next] == '\r') && text[next] != first)
        ++next;
    }
    // The useful part ends at a '#' within the line (searched no further).
    size_t useful = at;
    while (useful < end && text[useful] != '#') ++useful;
    size_t name = at;
    while (name < useful && (text[name] == ' ' || text[name] == '\t')) ++name;
    size_t name_end = name;
    while (name_end < useful && text[name_end] != ' ' && text[name_end] != '\t') ++name_end;
    if (name_end > name) {
      for (size_t rest = name_end; rest < useful; ++rest)
        if (text[rest] != ' ' && text[rest] != '\t') {
          tool_error("Ignoring rubbish found on line %d of %s", line, file);
          break;
        }
      copier_add_name(text.substr(name, name_end - name).c_str(), list);
    }
    at = next;
    ++line;
  }
}

void copier_add_redefinition(const char *cause, const char *old_name, const char *new_name) {
  // The entry met first in the list decides the message; an entry is tested
  // for the old name before the new one.
  auto old_hit = copier_opts.redefined_old.find(old_name);
  auto new_hit = copier_opts.redefined_new.find(new_name);
  size_t old_at = old_hit == copier_opts.redefined_old.end() ? SIZE_MAX : old_hit->second;
  size_t new_at = new_hit == copier_opts.redefined_new.end() ? SIZE_MAX : new_hit->second;
  if (old_at != SIZE_MAX && old_at <= new_at)
    tool_fatal("%s: Multiple redefinition of symbol \"%s\"", cause, old_name);
  if (new_at != SIZE_MAX)
    tool_fatal("%s: Symbol \"%s\" is target of more than one redefinition", cause, new_name);
  size_t index = copier_opts.redefinitions.size();
  copier_opts.redefinitions.push_back({old_name, new_name});
  copier_opts.redefined_old.emplace(old_name, index);
  copier_opts.redefined_new.emplace(new_name, index);
}

const char *copier_redefined_name(const char *name) {
  auto found = copier_opts.redefined_old.find(name);
  if (found == copier_opts.redefined_old.end()) return name;
  return copier_opts.redefinitions[found->second].new_name.c_str();
}

void copier_add_redefinitions_from_file(const char *file) {
  struct stat st;
  if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
    tool_file_size(file);  // a FIFO would wait for a writer
    exit_with_cleanup(1);
  }
  std::FILE *stream = std::fopen(file, "rb");
  if (!stream)
    tool_fatal("couldn't open symbol redefinition file %s (error: %s)", file,
               safe_strerror(errno));
  named_output_note_input(file);
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
  std::fclose(stream);

  const size_t size = text.size();
  const int eof = -1;
  auto at = [&](size_t i) { return i < size ? int((unsigned char)text[i]) : eof; };
  auto ends_name = [](int c) {
    return c == eof || c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#';
  };
  auto blank = [](int c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  int line = 1;
  while (i < size) {
    // A comment from the first column is a line of its own.
    if (at(i) == '#') {
      while (at(i) != eof && at(i) != '\n') ++i;
      if (at(i) == '\n') ++i;
      ++line;
      continue;
    }
    size_t old_start = i;
    while (!ends_name(at(i))) ++i;
    std::string old_name = text.substr(old_start, i - old_start);
    if (at(i) == eof) tool_fatal("%s: premature end of file at line %d", file, line);
    if (!old_name.empty() && at(i) == '#')
      tool_fatal("%s: missing new symbol name at line %d", file, line);
    while (blank(at(i))) ++i;
    int c = at(i);
    if (c == '\n' || c == '\r' || c == '#' || c == '\0')
      tool_fatal("%s: missing new symbol name at line %d", file, line);
    if (c == eof) tool_fatal("%s: premature end of file at line %d", file, line);
    size_t new_start = i;
    while (!ends_name(at(i))) ++i;
    std::string new_name = text.substr(new_start, i - new_start);
    if (at(i) == eof) tool_fatal("%s: premature end of file at line %d", file, line);
    while (blank(at(i))) ++i;
    c = at(i);
    if (c == '#') {
      while (at(i) != eof && at(i) != '\n') ++i;
      if (at(i) == '\n') ++i;
    } else if (c == '\n') {
      ++i;
    } else if (c == '\r' && (at(i + 1) == '\n' || at(i + 1) == eof)) {
      i += at(i + 1) == '\n' ? 2 : 1;
    } else if (c == eof) {
      tool_fatal("%s: premature end of file at line %d", file, line);
    } else {
      tool_fatal("%s: garbage at end of line %d", file, line);
    }
    if (!old_name.empty()) copier_add_redefinition(file, old_name.c_str(), new_name.c_str());
    ++line;
  }
}

void copier_mark_reloc_symbols(xof_file *input, xof_section *section, xof_symbol **symbols) {
  if (!section->output_section) return;
  xof_set_error(xof_error_none);
  long bound = xof_get_reloc_upper_bound(input, section);
  if (bound == -1 && xof_get_error() == xof_error_invalid_operation) return;
  if (bound < 0) tool_xof_fatal(input->filename);
  if (bound == 0) return;
  std::vector<xof_reloc *> relocs(size_t(bound) / sizeof(xof_reloc *) + 1);
  long count = xof_read_relocs(input, section, relocs.data(), symbols);
  if (count < 0) tool_xof_fatal(input->filename);
  for (long i = 0; i < count; ++i) {
    xof_symbol **slot = relocs[size_t(i)]->sym_ptr_ptr;
    if (!slot || !*slot) continue;
    if (slot == xof_com_section.symbol_ptr_ptr || slot == xof_abs_section.symbol_ptr_ptr ||
        slot == xof_und_section.symbol_ptr_ptr)
      continue;
    (*slot)->flags |= SYM_KEEP;
  }
}

uint32_t copier_filter_symbols(xof_file *input, xof_file *output, xof_symbol **output_array,
                               xof_symbol **input_array, uint32_t count) {
  // An object that is neither an executable nor a shared object is
  // relocatable whether or not it holds relocations: one without any still
  // gives its globals to the links it goes into, its commons among them.
  const bool relocatable =
      !(input->flags & (EXEC_P | DYNAMIC)) && input->format != xof_format_core;
  const char in_lead = input->target->leading_char;
  const char out_lead = output->target->leading_char;
  uint32_t kept_count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    xof_symbol *sym = input_array[i];
    const uint32_t flags = sym->flags;
    const bool global_or_weak = (flags & (SYM_GLOBAL | SYM_WEAK)) != 0;
    const bool undefined = xof_is_und_section(sym->section);
    const bool common = xof_is_com_section(sym->section);
    const char *name = sym->name ? sym->name : "";

    if (!copier_opts.redefinitions.empty()) name = copier_redefined_name(name);

    bool remove_lead = false, add_lead = false;
    if (in_lead && name[0] == in_lead)
      remove_lead = copier_opts.change_leading_char ||
                    (copier_opts.remove_leading_char && (global_or_weak || undefined || common));
    if (copier_opts.change_leading_char && out_lead && (!in_lead || name[0] == in_lead))
      add_lead = true;
    if (remove_lead && add_lead && !copier_opts.symbol_prefix) {
      char *copy = static_cast<char *>(xof_alloc(output, std::strlen(name) + 1));
      if (!copy) report_out_of_memory(std::strlen(name) + 1);
      std::strcpy(copy, name);
      copy[0] = out_lead;
      name = copy;
    } else {
      if (remove_lead) ++name;
      if (add_lead || copier_opts.symbol_prefix) {
        std::string built;
        if (add_lead) built += out_lead;
        if (copier_opts.symbol_prefix) built += copier_opts.symbol_prefix;
        built += name;
        char *copy = static_cast<char *>(xof_alloc(output, built.size() + 1));
        if (!copy) report_out_of_memory(built.size() + 1);
        std::memcpy(copy, built.c_str(), built.size() + 1);
        name = copy;
      }
    }
    sym->name = name;

    bool keep;
    const int mode = copier_opts.strip_mode;
    const bool section_kept = (flags & SYM_SECTION_SYM) && sym->section &&
                              sym->section->symbol && (sym->section->symbol->flags & SYM_KEEP);
    if (mode == STRIP_MODE_ALL)
      // The rewritten stabs' relocations still need their symbols: the
      // sections' own, and undefined and common ones.
      keep = copier_opts.rewriting_debugging &&
             (section_kept || ((flags & SYM_KEEP) && (undefined || common)));
    else if ((flags & SYM_KEEP) ||
             ((flags & SYM_SECTION_SYM) && sym->section && sym->section->symbol &&
              (sym->section->symbol->flags & SYM_KEEP)))
      keep = true;
    else if (relocatable && (global_or_weak || common))
      keep = true;
    else if (xof_symbol_class_letter(sym) == 'I')
      keep = true;
    else if (global_or_weak || undefined || common)
      keep = mode != STRIP_MODE_UNNEEDED;
    else if (flags & SYM_DEBUGGING)
      keep = mode != STRIP_MODE_DEBUG && mode != STRIP_MODE_UNNEEDED &&
             !copier_opts.rewriting_debugging;
    else if (sym->section && sym->section->comdat)
      keep = true;
    else
      keep = mode != STRIP_MODE_UNNEEDED && copier_opts.discard_mode != DISCARD_ALL_LOCALS &&
             !(copier_opts.discard_mode == DISCARD_COMPILER_LOCALS &&
               xof_is_local_label(input, sym));

    if (keep && copier_name_in_list(name, copier_opts.strip_names)) keep = false;
    if (!keep && copier_name_in_list(name, copier_opts.keep_names)) keep = true;
    if (keep && sym->section && !xof_is_und_section(sym->section) &&
        !xof_is_abs_section(sym->section) && !common && sym->section->owner == input &&
        copier_is_dropped_section(sym->section))
      keep = false;
    if (!keep) continue;

    if ((sym->flags & SYM_GLOBAL) &&
        (copier_opts.weaken_all || copier_name_in_list(name, copier_opts.weaken_names))) {
      sym->flags &= ~SYM_GLOBAL;
      sym->flags |= SYM_WEAK;
    }
    if ((sym->flags & (SYM_GLOBAL | SYM_WEAK)) && !undefined &&
        (copier_name_in_list(name, copier_opts.localize_names) ||
         (!copier_opts.keep_global_names.empty() &&
          !copier_name_in_list(name, copier_opts.keep_global_names)))) {
      sym->flags &= ~(SYM_GLOBAL | SYM_WEAK);
      sym->flags |= SYM_LOCAL;
    }
    // A symbol that names a header of the input's own symbol or string
    // tables gets a placeholder, so it names the copy's header of that kind
    // and not whatever the copy numbers where the input had it (the slot of
    // a format without such data only says no).
    (void)output->target->copy_private_symbol_data(input, sym, output, sym);
    output_array[kept_count++] = sym;
  }
  output_array[kept_count] = nullptr;
  return kept_count;
}
