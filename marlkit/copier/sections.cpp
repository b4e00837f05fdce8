// The copier's section rules: per-name entries, renames, flag words, the
// set-up and copy of each output section, added sections, gap fill and
// padding.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "marlkit/copier/copier.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "xof/elf.h"
#include "xof/reloc.h"

// Decides which input sections reach the output and with what name, size, address and flags, then
// moves their relocations and bytes. The option parsers fill copier_opts with per-name entries,
// renames and sections to add; later steps look these up by the section's input name.
// copier_make_output_section ties an input section to its copy through output_section, which the
// load-address, data and group-signature steps follow, so it has to run before them. Added
// sections and gaps are handled in two stages, sizing and then writing. Failures in the
// per-section steps are recorded in copier_opts.status, and copying stops once that is nonzero.
section_edit *copier_section_entry(const char *name, bool create) {
  auto found = copier_opts.section_edit_index.find(name);
  if (found != copier_opts.section_edit_index.end()) return found->second;
  if (!create) return nullptr;
  auto entry = std::make_unique<section_edit>();
  entry->name = name;
  section_edit *result = entry.get();
  // The list owns the entry and the index holds a bare pointer to it. The entry lives on the heap,
  // so inserting at the front moves the owning pointers but leaves the address in the index valid.
  copier_opts.section_edits.insert(copier_opts.section_edits.begin(), std::move(entry));
  copier_opts.section_edit_index.emplace(result->name, result);
  return result;
}

namespace {

struct flag_word {
  const char *word;
  uint32_t flag;
};
// Order matters: the parser takes the first word that the typed text begins, so "r" gives
// readonly, while "ro" gives rom.
const flag_word flag_words[] = {
    {"alloc", SEC_ALLOC},       {"load", SEC_LOAD},        {"noload", SEC_NEVER_LOAD},
    {"readonly", SEC_READONLY}, {"debug", SEC_DEBUGGING},  {"code", SEC_CODE},
    {"data", SEC_DATA},         {"rom", SEC_ROM},          {"share", SEC_SHARED},
    {"contents", SEC_HAS_CONTENTS},
};

// Where the output writes its own strings for section names.
const char *keep_name(xof_file *output, const std::string &name) {
  // Allocated with the output because the caller's string is a local that is gone when it returns.
  // The extra byte carries the terminating NUL.
  char *copy = static_cast<char *>(xof_alloc(output, name.size() + 1));
  if (!copy) report_out_of_memory(name.size() + 1);
  std::memcpy(copy, name.c_str(), name.size() + 1);
  return copy;
}

void report_section(xof_file *input, xof_section *section, const char *what) {
  tool_error("%s: section `%s': error in %s: %s", input->filename, section->name, what,
             xof_error_text(xof_get_error()));
  copier_opts.status = 1;
}

}  // namespace

// Turns a comma-separated list into a flag mask, ignoring case and accepting abbreviations,
// because the comparison covers just the length of the typed item. "code,READ" gives SEC_CODE |
// SEC_READONLY. An unknown word ends the program after the accepted ones are listed.
uint32_t copier_parse_section_flags(const char *text) {
  uint32_t result = 0;
  for (const char *item = text;;) {
    const char *comma = std::strchr(item, ',');
    size_t length = comma ? size_t(comma - item) : std::strlen(item);
    bool matched = false;
    for (const flag_word &word : flag_words)
      if (strncasecmp(word.word, item, length) == 0) {
        result |= word.flag;
        matched = true;
        break;
      }
    if (!matched) {
      std::string bad(item, length);
      tool_error("unrecognized section flag `%s'", bad.c_str());
      tool_fatal("supported flags: %s",
                 "alloc, load, noload, readonly, debug, code, data, rom, share, contents");
    }
    if (!comma) break;
    item = comma + 1;
  }
  return result;
}

// Repeating an identical rename is harmless and returns early; a second rename of the same section
// with another name or other flags is fatal, so the table holds one rule per old name.
void copier_add_section_rename(const char *old_name, const char *new_name, int64_t flags) {
  auto found = copier_opts.section_renames.find(old_name);
  if (found != copier_opts.section_renames.end()) {
    if (found->second.new_name == new_name && found->second.flags == flags) return;
    tool_fatal("Multiple renames of section %s", old_name);
  }
  copier_opts.section_renames.emplace(old_name, section_rename{old_name, new_name, flags});
}

// Leaves the section itself unchanged and hands the resulting flags back through the pointer. The
// returned name belongs to the section or to the rename table, so a caller that wants to alter it
// has to copy it first, as copier_make_output_section does.
const char *copier_section_rename(const xof_section *section, uint32_t *flags) {
  auto found = copier_opts.section_renames.find(section->name);
  *flags = section->flags;
  if (found == copier_opts.section_renames.end()) return section->name;
  // New flags re-flag the section; its relocations still come with it, or
  // a link of the copy would leave the words they patch unwritten.
  if (found->second.flags != -1)
    *flags = uint32_t(found->second.flags) | (section->flags & SEC_RELOC);
  return found->second.new_name.c_str();
}

// Set-up, copying and the symbol filter all ask this question, so they agree on what is left out.
// It goes by the input name, which means a rename has no influence. Removal is tested before the
// copy list: a section marked for both is dropped.
bool copier_is_dropped_section(const xof_section *section) {
  if (copier_opts.sections_removed) {
    section_edit *entry = copier_section_entry(section->name, false);
    if (entry && entry->remove) return true;
  }
  // Once some sections are picked for copying, the default flips: a section without an entry, or
  // whose entry lacks the copy mark, is dropped.
  if (copier_opts.sections_copied) {
    section_edit *entry = copier_section_entry(section->name, false);
    if (!entry || !entry->copy) return true;
  }
  if (copier_opts.rewriting_debugging && copier_is_stabs_section(section)) return true;
  // Debug-only stripping is absent from this test because that mode keeps the debugging sections
  // and empties the allocated ones instead, in copier_make_output_section.
  if (section->flags & SEC_DEBUGGING) {
    int mode = copier_opts.strip_mode;
    if (mode == STRIP_MODE_DEBUG || mode == STRIP_MODE_UNNEEDED || mode == STRIP_MODE_ALL ||
        copier_opts.discard_mode == DISCARD_ALL_LOCALS || copier_opts.rewriting_debugging)
      return true;
  }
  return false;
}

// Splits NAME=VALUE, NAME+VALUE or NAME-VALUE and stores the action for the run address, the load
// address or both, as the two bools ask. A later change to the same section replaces the earlier
// one.
void copier_parse_section_change(const char *option, const char *text, bool vma, bool lma) {
  const char *separator = std::strchr(text, '=');
  // The separators are tried in this order over the whole text, so a name may hold a '-' when '='
  // or '+' follows: ".my-data+16" splits at the '+', giving the name ".my-data".
  if (!separator) separator = std::strchr(text, '+');
  if (!separator) separator = std::strchr(text, '-');
  if (!separator) tool_fatal("bad format for %s", option);
  std::string name(text, separator - text);
  section_edit *entry = copier_section_entry(name.c_str(), true);
  xof_vma value = xof_vma(tool_parse_number(separator + 1, option));
  int action = ADJUST_ADD;
  if (*separator == '=')
    action = ADJUST_SET;
  else if (*separator == '-')
    value = xof_vma(0u - value);
  if (vma) {
    entry->vma_action = action;
    entry->vma_value = value;
  }
  if (lma) {
    entry->lma_action = action;
    entry->lma_value = value;
  }
}

void copier_parse_set_section_flags(const char *text) {
  const char *equals = std::strchr(text, '=');
  if (!equals) tool_fatal("bad format for %s", "--set-section-flags");
  std::string name(text, equals - text);
  section_edit *entry = copier_section_entry(name.c_str(), true);
  entry->set_flags = true;
  entry->flags = copier_parse_section_flags(equals + 1);
}

void copier_parse_rename_section(const char *text) {
  const char *equals = std::strchr(text, '=');
  // Both names must be non-empty. In ".text=.init,code" the first comma after the '=' ends the new
  // name, so a new name cannot itself contain a comma.
  if (!equals || equals == text || equals[1] == '\0' || equals[1] == ',')
    tool_fatal("bad format for %s", "--rename-section");
  std::string old_name(text, equals - text);
  const char *comma = std::strchr(equals + 1, ',');
  std::string new_name = comma ? std::string(equals + 1, comma - equals - 1) : equals + 1;
  // -1 stands for "no flags given". The 64-bit type keeps it apart from every 32-bit flag mask,
  // including zero and one with all bits set.
  int64_t flags = comma ? int64_t(copier_parse_section_flags(comma + 1)) : -1;
  copier_add_section_rename(old_name.c_str(), new_name.c_str(), flags);
}

void copier_parse_add_section(const char *text) {
  const char *equals = std::strchr(text, '=');
  if (!equals) tool_fatal("bad format for %s", "--add-section");
  const char *file_name = equals + 1;
  // An empty file adds nothing; a missing or irregular one is an error.
  struct stat st;
  if (stat(file_name, &st) != 0 || !S_ISREG(st.st_mode)) {
    tool_file_size(file_name);
    exit_with_cleanup(1);
  }
  // Read even when empty: the output may not be written over it.
  named_output_note_input(file_name);
  if (st.st_size == 0) return;
  // Section sizes are held in 32 bits, so a larger file has to be refused before the narrowing
  // below cuts its size.
  if (uint64_t(st.st_size) > UINT32_MAX) tool_fatal("%s: file too big for a section", file_name);
  auto added = std::make_unique<added_section>();
  added->name.assign(text, equals - text);
  added->file_name = file_name;
  added->size = uint32_t(st.st_size);
  // The bytes are read while the option is parsed and kept in memory until
  // copier_write_added_sections hands them to the output. A file that yields fewer bytes than stat
  // reported is fatal.
  added->contents.resize(added->size);
  std::FILE *stream = std::fopen(file_name, "rb");
  if (!stream) tool_fatal("cannot open: %s: %s", file_name, safe_strerror(errno));
  size_t got = std::fread(added->contents.data(), 1, added->size, stream);
  std::fclose(stream);
  if (got != added->size) tool_fatal("%s: fread failed", file_name);
  copier_opts.added_sections.insert(copier_opts.added_sections.begin(), std::move(added));
}

// Creates the output counterpart of one input section and settles its name, size, addresses and
// flags without copying any bytes. Each failure is reported, sets the status and returns, leaving
// later steps to stop on that status.
void copier_make_output_section(xof_file *input, xof_section *section, void *data) {
  xof_file *output = static_cast<xof_file *>(data);
  if (copier_is_dropped_section(section)) return;
  section_edit *entry = copier_section_entry(section->name, false);
  if (entry) entry->used = true;

  uint32_t flags;
  std::string name = copier_section_rename(section, &flags);
  // The prefix for allocated sections wins over the general one, so the two are not combined. The
  // test reads the input's flags, not those a rename may have given.
  if (copier_opts.alloc_section_prefix && (section->flags & SEC_ALLOC))
    name = copier_opts.alloc_section_prefix + name;
  else if (copier_opts.section_prefix)
    name = copier_opts.section_prefix + name;

  xof_section *osection = xof_make_section_anyway(output, keep_name(output, name));
  if (!osection) return report_section(input, section, "making");

  uint32_t size = xof_section_size(section);
  if (copier_opts.copy_byte >= 0) {
    // Sized as the copy below fills it: one byte of every block from copy_byte on.
    uint64_t span = uint64_t(size) + uint64_t(copier_opts.interleave) - 1 -
                    uint64_t(copier_opts.copy_byte);
    size = uint32_t(span / uint64_t(copier_opts.interleave));
  }
  if (!xof_set_section_size(output, osection, size)) return report_section(input, section, "size");

  xof_vma vma = section->vma;
  // A change given for this section replaces the global address change rather than adding to it.
  // With a global change of 0x1000 and an entry of +0x10, the section moves by 0x10. The load
  // address below follows the same rule with its own action.
  if (entry && entry->vma_action == ADJUST_ADD)
    vma += entry->vma_value;
  else if (entry && entry->vma_action == ADJUST_SET)
    vma = entry->vma_value;
  else
    vma += copier_opts.section_address_change;
  osection->vma = vma;
  osection->lma = vma;
  osection->user_set_vma = 1;

  xof_vma lma = section->lma;
  if (entry && entry->lma_action != ADJUST_NONE) {
    if (entry->lma_action == ADJUST_ADD)
      lma += entry->lma_value;
    else
      lma = entry->lma_value;
  } else {
    lma += copier_opts.section_address_change;
  }
  osection->lma = lma;
  osection->alignment_power = section->alignment_power;

  if (entry && entry->set_flags) {
    // Requested flags replace the rest, but whether the section has contents and relocations is
    // carried over, since both are still copied from the input. This branch also takes precedence
    // over the debug-only emptying below.
    flags = entry->flags | (flags & (SEC_HAS_CONTENTS | SEC_RELOC));
  } else if (copier_opts.strip_mode == STRIP_MODE_DEBUG_ONLY && (flags & SEC_ALLOC)) {
    // With the contents flag gone, copier_copy_section_data skips the bytes, while the section
    // keeps its name, size and addresses.
    flags &= ~(SEC_HAS_CONTENTS | SEC_LOAD);
    if (output->target->flavour == xof_flavour_elf) {
      xof_elf_section_data *data_of = elf_section_data(osection);
      if (data_of) data_of->header.sh_type = SHT_NOBITS;
    }
  }
  if (!xof_set_section_flags(output, osection, flags))
    return report_section(input, section, "flags");
  if ((flags & SEC_HAS_CONTENTS) && output->target->flavour == xof_flavour_elf) {
    // A name such as .bss types the section as holding no bytes; contents
    // given by the flags need a type that keeps them.
    xof_elf_section_data *data_of = elf_section_data(osection);
    if (data_of && data_of->header.sh_type == SHT_NOBITS) data_of->header.sh_type = SHT_PROGBITS;
  }

  osection->entsize = section->entsize;
  // This link is how the later steps find the copy; they skip a section that has none.
  section->output_section = osection;
  section->output_offset = 0;

  if (!(input->target->flavour == xof_flavour_elf &&
        copier_opts.strip_mode == STRIP_MODE_DEBUG_ONLY) &&
      !output->target->copy_private_section_data(input, section, output, osection))
    report_section(input, section, "private data");
}

namespace {

// Whether the copy below writes this section's bytes.
bool copies_contents(const xof_section *section) {
  if (copier_opts.status != 0 || copier_is_dropped_section(section)) return false;
  if ((section->flags & SEC_GROUP) || xof_section_size(section) == 0) return false;
  const xof_section *osection = section->output_section;
  return osection && (section->flags & SEC_HAS_CONTENTS) && (osection->flags & SEC_HAS_CONTENTS);
}

}  // namespace

// With one byte kept per block, the data shrinks by the interleave, and so does its load address:
// 0x1000 with interleave 4 becomes 0x400. Run it once per section, since a second run would divide
// again, and mind its place relative to copier_build_gaps, which measures from these addresses.
void copier_divide_load_address(xof_file *, xof_section *section, void *) {
  if (copier_opts.copy_byte >= 0 && copies_contents(section))
    section->output_section->lma /= xof_vma(copier_opts.interleave);
}

// Hands over the relocations first, then the bytes. A section that was dropped, is a group, is
// empty or has no output counterpart is left alone, as is everything once an error has been
// recorded.
void copier_copy_section_data(xof_file *input, xof_section *section, void *data) {
  xof_file *output = static_cast<xof_file *>(data);
  if (copier_opts.status != 0 || copier_is_dropped_section(section)) return;
  if ((section->flags & SEC_GROUP) || xof_section_size(section) == 0) return;
  xof_section *osection = section->output_section;
  if (!osection) return;

  if (output->format != xof_format_core) {
    // Cleared so that an older error cannot be mistaken for this call's. A result of -1 with
    // "invalid operation" is treated as having no relocations; another negative result is a real
    // failure.
    xof_set_error(xof_error_none);
    long bound = xof_get_reloc_upper_bound(input, section);
    if (bound < 0 && !(bound == -1 && xof_get_error() == xof_error_invalid_operation)) {
      tool_xof_error(input->filename);
      copier_opts.status = 1;
      return;
    }
    if (bound <= 0) {
      xof_set_reloc(output, osection, nullptr, 0);
    } else {
      xof_reloc **relocs = static_cast<xof_reloc **>(xof_alloc(output, size_t(bound)));
      if (!relocs) report_out_of_memory(size_t(bound));
      long count = xof_read_relocs(input, section, relocs, copier_opts.input_symbols.data());
      if (count < 0) {
        tool_xof_error(input->filename);
        copier_opts.status = 1;
        return;
      }
      // Full stripping drops relocations except those whose symbol is on the keep list. The
      // survivors are packed to the front of the same array, which works because kept never runs
      // ahead of i.
      if (copier_opts.strip_mode == STRIP_MODE_ALL) {
        long kept = 0;
        for (long i = 0; i < count; ++i) {
          xof_symbol *symbol = relocs[i]->sym_ptr_ptr ? *relocs[i]->sym_ptr_ptr : nullptr;
          if (symbol && symbol->name &&
              copier_name_in_list(symbol->name, copier_opts.keep_names))
            relocs[kept++] = relocs[i];
        }
        count = kept;
      }
      xof_set_reloc(output, osection, count ? relocs : nullptr, uint32_t(count));
    }
  }

  section->cooked_size = section->raw_size;
  section->reloc_done = 1;

  uint32_t size = xof_section_size(section);
  if ((section->flags & SEC_HAS_CONTENTS) && (osection->flags & SEC_HAS_CONTENTS)) {
    // An ELF section's bytes lie in the file: a larger size is a broken
    // header, refused before anything that size is allocated.
    long file_size = xof_get_size(input);
    if (input->target->flavour == xof_flavour_elf && file_size >= 0 &&
        uint64_t(size) > uint64_t(file_size)) {
      xof_set_error(xof_error_file_truncated);
      tool_xof_error(input->filename);
      copier_opts.status = 1;
      return;
    }
    std::vector<uint8_t> buffer(size);
    if (!xof_get_section_contents(input, section, buffer.data(), 0, size)) {
      tool_xof_error(input->filename);
      copier_opts.status = 1;
      return;
    }
    if (copier_opts.copy_byte >= 0) {
      uint32_t step = uint32_t(copier_opts.interleave);
      uint32_t kept = 0;
      // Packs the selected bytes in place: for size 10, step 4 and copy_byte 1, bytes 1, 5 and 9
      // land at 0, 1 and 2, matching the size set earlier. The write position never passes the
      // read position, and the 64-bit index cannot wrap near the top of a 32-bit size.
      for (uint64_t from = uint64_t(copier_opts.copy_byte); from < size; from += step)
        buffer[kept++] = buffer[from];
      size = kept;
    }
    if (!xof_set_section_contents(output, osection, buffer.data(), 0, size)) {
      tool_xof_error(copier_shown(output->filename));
      copier_opts.status = 1;
    }
    return;
  }
  section_edit *entry = copier_section_entry(section->name, false);
  // Reached when the input or output side lacks contents. If the user's flags ask for contents,
  // the output section is filled with zeros, in pieces of at most 65536 bytes: 150000 bytes go out
  // as 65536, 65536 and 18928. Should copier_build_gaps have grown the section already, the zeros
  // cover the gap too, so copier_write_gaps must come later.
  if (entry && entry->set_flags && (entry->flags & SEC_HAS_CONTENTS)) {
    std::vector<uint8_t> zeros(std::min<uint32_t>(osection->raw_size, 65536), 0);
    for (uint32_t at = 0; at < osection->raw_size;) {
      uint32_t now = std::min<uint32_t>(osection->raw_size - at, uint32_t(zeros.size()));
      if (!xof_set_section_contents(output, osection, zeros.data(), at, now)) {
        tool_xof_error(copier_shown(output->filename));
        copier_opts.status = 1;
        return;
      }
      at += now;
    }
  }
}

// Creates and sizes the added sections and remembers each one for copier_write_added_sections,
// which relies on these pointers.
bool copier_make_added_sections(xof_file *output) {
  for (auto &added : copier_opts.added_sections) {
    added->section = xof_make_section(output, added->name.c_str());
    if (!added->section) {
      tool_error("can't create section `%s': %s", added->name.c_str(),
                 xof_error_text(xof_get_error()));
      return false;
    }
    // These defaults include neither SEC_ALLOC nor SEC_LOAD, so gap filling does not grow an added
    // section unless its flags were set by option. SEC_HAS_CONTENTS is forced in both cases
    // because there are bytes to write.
    uint32_t flags = SEC_HAS_CONTENTS | SEC_READONLY | SEC_DATA;
    section_edit *entry = copier_section_entry(added->name.c_str(), false);
    if (entry) {
      entry->used = true;
      if (entry->set_flags) flags = entry->flags | SEC_HAS_CONTENTS;
    }
    if (!xof_set_section_size(output, added->section, added->size) ||
        !xof_set_section_flags(output, added->section, flags)) {
      tool_xof_error(copier_shown(output->filename));
      return false;
    }
    // There is no input address to adjust, so the stored value is used directly for both adding
    // and setting. The load address follows the run address unless it has a change of its own.
    if (entry && entry->vma_action != ADJUST_NONE) {
      added->section->vma = entry->vma_value;
      added->section->lma = entry->vma_value;
    }
    if (entry && entry->lma_action != ADJUST_NONE) added->section->lma = entry->lma_value;
  }
  return true;
}

bool copier_write_added_sections(xof_file *output) {
  for (auto &added : copier_opts.added_sections)
    if (!xof_set_section_contents(output, added->section, added->contents.data(), 0,
                                  added->size)) {
      tool_xof_error(copier_shown(output->filename));
      return false;
    }
  return true;
}

namespace {

bool loads_contents(const xof_section *s) {
  return (s->flags & SEC_LOAD) && (s->flags & SEC_HAS_CONTENTS);
}

}  // namespace

// Grows loaded sections to close the holes between them, then pads the last one, recording in the
// table how many bytes were added to each. It changes sizes only; copier_write_gaps supplies the
// bytes. The result is also false if an error was recorded before the call.
bool copier_build_gaps(xof_file *output, copier_gap_table &table) {
  for (xof_section *s = output->sections; s; s = s->next) table.sections.push_back(s);
  std::stable_sort(table.sections.begin(), table.sections.end(),
                   [](const xof_section *a, const xof_section *b) {
                     // Sections that load nothing sort first, so the loaded ones form the tail in
                     // load-address order. The neighbour after a loaded section is therefore
                     // loaded too, and the last entry is loaded if any is. At equal addresses the
                     // smaller comes first, so an empty section precedes the one sharing its
                     // address.
                     bool la = loads_contents(a), lb = loads_contents(b);
                     if (la != lb) return !la;
                     if (a->lma != b->lma) return a->lma < b->lma;
                     return a->raw_size < b->raw_size;
                   });
  table.gaps.assign(table.sections.size(), 0);
  size_t count = table.sections.size();
  // An image has no zero-initialised sections: the fill runs over them, and
  // the program's start-up clears them. In an ELF file the fill stops at the
  // next section the program occupies: grown over a zero-initialised one,
  // the section would load its fill bytes where the program expects zeros.
  std::vector<std::pair<xof_vma, const xof_section *>> occupied;
  if (output->target->flavour == xof_flavour_elf)
    for (xof_section *s : table.sections)
      if ((s->flags & SEC_ALLOC) && s->raw_size > 0) occupied.push_back({s->lma, s});
  std::sort(occupied.begin(), occupied.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  // Gives the start of the nearest occupied section at or after s, other than s itself, or the
  // limit if that is nearer. For an output that is not ELF the list is empty and the limit comes
  // back unchanged.
  auto next_occupied = [&occupied](const xof_section *s, xof_vma limit) {
    auto at = std::lower_bound(occupied.begin(), occupied.end(), s->lma,
                               [](const auto &a, xof_vma lma) { return a.first < lma; });
    while (at != occupied.end() && at->second == s) ++at;
    return at != occupied.end() && at->first < limit ? at->first : limit;
  };
  if (copier_opts.gap_fill_set)
    for (size_t i = 0; i + 1 < count; ++i) {
      xof_section *s = table.sections[i];
      if (!loads_contents(s)) continue;
      xof_vma end = s->lma + s->raw_size;
      xof_vma next = next_occupied(s, table.sections[i + 1]->lma);
      // Touching or overlapping sections leave no gap. A section at 0x100 of size 0x20 with the
      // next at 0x140 has a gap of 0x20 and grows to 0x40; in an ELF file with a zero-initialised
      // section at 0x130, the gap is 0x10 and the new size 0x30.
      if (end < next) {
        uint32_t gap = next - end;
        if (!xof_set_section_size(output, s, next - s->lma)) {
          tool_error("Can't fill gap after %s: %s", s->name, xof_error_text(xof_get_error()));
          copier_opts.status = 1;
          break;
        }
        table.gaps[i] = gap;
        table.largest = std::max(table.largest, gap);
      }
    }
  if (copier_opts.pad_to_set && count > 0) {
    xof_section *s = table.sections[count - 1];
    xof_vma end = s->lma + s->raw_size;
    xof_vma pad_to = loads_contents(s) ? next_occupied(s, copier_opts.pad_to) : copier_opts.pad_to;
    // Padding only ever extends: a section at 0x8000 of size 0x300 padded to 0x8400 grows to 0x400
    // with 0x100 bytes to fill, while an end already at or past the target is left as it is.
    if (end < pad_to) {
      if (!xof_set_section_size(output, s, pad_to - s->lma)) {
        tool_error("Can't add padding to %s: %s", s->name, xof_error_text(xof_get_error()));
        copier_opts.status = 1;
      } else {
        // The gap fill may already have grown it.
        table.gaps[count - 1] += pad_to - end;
        table.largest = std::max(table.largest, table.gaps[count - 1]);
      }
    }
  }
  return copier_opts.status == 0;
}

bool copier_write_gaps(xof_file *output, const copier_gap_table &table) {
  const uint32_t piece = 8192;
  // One buffer of the fill byte serves every gap and the padding, no larger than the biggest gap
  // needs. If nothing grew it is empty, and the loop below then skips every section.
  std::vector<uint8_t> fill(std::min(table.largest, piece), copier_opts.gap_fill);
  for (size_t i = 0; i < table.sections.size(); ++i) {
    uint32_t gap = table.gaps[i];
    if (gap == 0) continue;
    xof_section *s = table.sections[i];
    // raw_size already includes the growth, so the fill starts where the section's own data ends.
    // A gap of 20000 is written as 8192, 8192 and 3616 bytes.
    uint32_t at = s->raw_size - gap;
    while (gap > 0) {
      uint32_t now = std::min(gap, piece);
      if (!xof_set_section_contents(output, s, fill.data(), at, now)) {
        tool_xof_error(copier_shown(output->filename));
        return false;
      }
      at += now;
      gap -= now;
    }
  }
  return true;
}

void copier_copy_group_signatures(xof_file *input) {
  // The reader knows a group's signature only once the symbols are read,
  // after the output sections were set up.
  if (input->target->flavour != xof_flavour_elf) return;
  for (xof_section *s = input->sections; s; s = s->next) {
    if (!(s->flags & SEC_GROUP) || !s->output_section) continue;
    xof_section *o = s->output_section;
    if (!o->owner || o->owner->target->flavour != xof_flavour_elf) continue;
    xof_elf_section_data *from = elf_section_data(s);
    xof_elf_section_data *to = elf_section_data(o);
    if (from && to) to->group_signature = from->group_signature;
  }
}
