// Finding, opening and loading the input files: the search through the
// library directories and sysroot, scripts named as inputs, symbols
// into the link, archives and groups rescanned, link-once sections kept
// once.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/alloc.h"
#include "vork/constructor_sets.h"
#include "vork/driver.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/script_ops.h"
#include "vork/stages.h"
#include "vork/statements.h"
#include "xof/arch.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace vork {

xof_file **library_input_tail = &link_info.input_files;

const char *input_target = nullptr;

// The already-linked table: link-once sections by name.
std::unordered_map<std::string, std::vector<xof_section *>> *already_linked = nullptr;

namespace {

// Script files read in place of an input, so one that names itself stops.
std::set<std::pair<dev_t, ino_t>> input_scripts_read;

}  // namespace

namespace {

bool entry_is_searched(const input_file_statement *entry) { return entry->search_dirs_flag; }

}  // namespace

namespace {

// Whether a text candidate is a script whose OUTPUT_FORMAT names another
// output target than this link's: every token is read, and the last few are
// kept to spot OUTPUT_FORMAT ( NAME ) and OUTPUT_FORMAT ( NAME , NAME , NAME ).
bool script_is_foreign(const char *candidate) {
  FILE *kept_stream = settings.script_stream;
  open_script_file(candidate);
  settings.assumed_script = true;
  settings.parser_input = input_none;
  scanner_mode kept_mode = scanner_current_mode();
  scanner_set_mode(script_or_expression_mode);
  const char *target = settings.output_target ? settings.output_target
                                              : settings.emulation_target;
  bool foreign = false;
  int tokens[8] = {};
  const char *names[8] = {};
  for (int t = yylex(); t != 0; t = yylex()) {
    std::memmove(tokens, tokens + 1, sizeof tokens - sizeof tokens[0]);
    std::memmove(names, names + 1, sizeof names - sizeof names[0]);
    tokens[7] = t;
    names[7] = t == NAME ? yylval.name : nullptr;
    if (t != ')') continue;
    const char *chosen = nullptr;
    if (tokens[4] == OUTPUT_FORMAT && tokens[5] == '(' && tokens[6] == NAME) {
      chosen = names[6];
    } else if (tokens[0] == OUTPUT_FORMAT && tokens[1] == '(' && tokens[2] == NAME &&
               tokens[3] == ',' && tokens[4] == NAME && tokens[5] == ',' && tokens[6] == NAME) {
      // ( default , big , little )
      chosen = names[2];
      if (settings.endian == endian_big) chosen = names[4];
      if (settings.endian == endian_little) chosen = names[6];
    }
    if (chosen && target && std::strcmp(chosen, target) != 0) foreign = true;
  }
  scanner_set_mode(kept_mode);
  settings.assumed_script = false;
  settings.script_stream = kept_stream;
  return foreign;
}

bool try_open_input(const char *candidate, input_file_statement *entry) {
  xof_file *file = xof_openr(candidate, entry->target);
  if (settings.verbose)
    info_message(file ? "attempt to open %s succeeded\n" : "attempt to open %s failed\n",
                 candidate);
  if (!file) {
    if (xof_get_error() == xof_error_invalid_target) {
      // No target of its own: the library fell back to the environment's.
      const char *name = entry->target ? entry->target : std::getenv("VADIRARUZER");
      report_message("%F%P: invalid XOF target `%s'\n", name ? name : "default");
    }
    return false;
  }
  if (entry_is_searched(entry)) {
    xof_file *judged = file;
    xof_file *member = nullptr;
    if (xof_check_format(file, xof_format_archive)) {
      member = file->target->open_next_archived_file(file, nullptr);
      judged = member;
    }
    bool object = judged && xof_check_format(judged, xof_format_object);
    bool skip = false;
    if (object)
      skip = output_file &&
             !xof_arch_get_compatible(judged, output_file, settings.accept_any_input_arch);
    else if (judged == file && xof_get_error() == xof_error_format_not_recognized &&
             !(current_emulation->unrecognized_input &&
               current_emulation->unrecognized_input(entry)))
      skip = script_is_foreign(candidate);
    if (skip) {
      report_message("%P: skipping incompatible %s when searching for %s\n", candidate,
                     entry->local_sym_name);
      xof_close(file);
      return false;
    }
  }
  check_read_not_output(candidate);
  entry->the_file = file;
  return true;
}

bool search_input_file(const char *architecture, input_file_statement *entry) {
  if (!entry->is_archive) {
    if (try_open_input(entry->filename, entry)) return true;
    if (entry->filename[0] == '/') return false;
  }
  for (search_directory *d = search_directory_list; d; d = d->next) {
    std::string candidate = std::string(d->name) + "/";
    if (entry->is_archive)
      candidate += std::string("lib") + entry->filename + architecture + ".a";
    else
      candidate += entry->filename;
    if (try_open_input(candidate.c_str(), entry)) {
      entry->filename = statement_strdup(candidate.c_str());
      entry->the_file->filename = entry->filename;
      entry->sysrooted = d->sysrooted;
      return true;
    }
  }
  return false;
}

}  // namespace

void open_input_file(input_file_statement *entry) {
  if (entry->the_file) return;
  if (!entry->search_dirs_flag) {
    if (!try_open_input(entry->filename, entry)) {
      xof_set_error(xof_error_system_call);
      if (entry->local_sym_name && std::strcmp(entry->filename, entry->local_sym_name) != 0)
        report_message("%F%P: %s (%s): No such file: %E\n", entry->filename,
                       entry->local_sym_name);
      else
        report_message("%F%P: %s: No such file: %E\n", entry->filename);
    }
    return;
  }
  for (const char *architecture : search_architectures) {
    if (search_input_file(architecture, entry) ||
        (current_emulation->find_library_candidates &&
         current_emulation->find_library_candidates(architecture, entry))) {
      entry->search_dirs_flag = false;
      return;
    }
  }
  // The system root is empty: nothing configures one.
  if (entry->sysrooted && entry->filename && entry->filename[0] == '/')
    report_message("%F%P: cannot find %s inside %s\n", entry->local_sym_name, "");
  report_message("%F%P: cannot find %s\n", entry->local_sym_name);
}

namespace {

void section_already_linked(xof_file *, xof_section *section, input_file_statement *entry) {
  if (entry->just_syms_flag) {
    if (output_file && output_file->target->link_just_syms)
      output_file->target->link_just_syms(section, &link_info);
    return;
  }
  if (!(section->flags & SEC_LINK_ONCE) || !already_linked) return;
  std::vector<xof_section *> &list = (*already_linked)[section->name];
  // The group goes by its section's own symbol name; no group names here.
  if (!list.empty()) {
    switch (section->flags & SEC_LINK_DUPLICATES) {
      case SEC_LINK_ONCE_DISCARD:
        break;
      case SEC_LINK_ONCE_ONE_ONLY:
        report_message("%P: %B: warning: ignoring duplicate section `%s'\n", section->owner,
                       section->name);
        break;
      default:
        if (section->raw_size != list.front()->raw_size)
          report_message("%P: %B: warning: duplicate section `%s' has different size\n",
                         section->owner, section->name);
        break;
    }
    section->output_section = &xof_abs_section;
    section->kept_section = list.front();
    if ((section->flags & SEC_GROUP) && section->owner->target->discard_group)
      section->owner->target->discard_group(section->owner, section);
    return;
  }
  list.insert(list.begin(), section);
}

}  // namespace

void lang_add_loaded_file(input_file_statement *entry) {
  xof_file *file = entry->the_file;
  if (file == output_file || file->usrdata) VORK_INTERNAL_ERROR();
  *file_chain.tail = entry;
  file_chain.tail = &entry->file_chain_next;
  *library_input_tail = file;
  library_input_tail = &file->link_next;
  file->usrdata = entry;
  xof_set_gp_size(file, settings.small_data_size);
  for (xof_section *s = file->sections; s; s = s->next) section_already_linked(file, s, entry);
}

bool load_symbols(input_file_statement *entry, statement_list *place) {
  if (entry->loaded) return true;
  open_input_file(entry);
  xof_file *file = entry->the_file;
  char **matching = nullptr;
  // A searched file was recognised while it was judged; recognising an
  // archive again would drop the members it already opened.
  bool known = file->format == xof_format_archive || file->format == xof_format_object;
  if (!known && !xof_check_format(file, xof_format_archive) &&
      !xof_check_format_matches(file, xof_format_object, &matching)) {
    if (current_emulation->unrecognized_input && current_emulation->unrecognized_input(entry))
      return true;
    xof_error err = xof_get_error();
    if (err == xof_error_format_ambiguous) {
      report_message("%B: file not recognized: %E\n", file);
      report_message("%B: matching formats:", file);
      for (char **p = matching; p && *p; ++p) report_message(" %s", *p);
      report_message("%F\n");
    } else if (err != xof_error_format_not_recognized || !place) {
      report_message("%F%B: file not recognized: %E\n", file);
    }
    struct stat st;
    if (stat(entry->filename, &st) == 0 &&
        !input_scripts_read.insert({st.st_dev, st.st_ino}).second)
      report_message("%P%F: %s: the script names itself as an input\n", entry->filename);
    xof_close(file);
    entry->the_file = nullptr;
    statement_list *kept_list = current_statement_list;
    FILE *kept_stream = settings.script_stream;
    bool kept_sysroot = settings.script_in_sysroot;
    current_statement_list = place;
    settings.script_in_sysroot = entry->sysrooted;
    settings.assumed_script = true;
    parse_script_file(entry->filename, input_script);
    settings.assumed_script = false;
    settings.script_in_sysroot = kept_sysroot;
    settings.script_stream = kept_stream;
    current_statement_list = kept_list;
    entry->loaded = true;
    return true;
  }
  std::free(matching);
  matching = nullptr;
  if (current_emulation->recognized_input && current_emulation->recognized_input(entry))
    return true;
  if (file->format == xof_format_object) {
    lang_add_loaded_file(entry);
    if (settings.trace_files || settings.verbose) info_message("%I\n", entry);
  } else if (entry->whole_archive) {
    bool loaded = true;
    for (xof_file *member = file->target->open_next_archived_file(file, nullptr); member;
         member = file->target->open_next_archived_file(file, member)) {
      if (!xof_check_format(member, xof_format_object))
        report_message("%F%B: member %B in archive is not an object\n", file, member);
      if (!link_info.callbacks->archive_member_needed(&link_info, member, "--whole-archive"))
        VORK_ABORT();
      if (!member->target->link_add_symbols(member, &link_info)) {
        report_message("%F%B: could not read symbols: %E\n", member);
        loaded = false;
      }
    }
    entry->loaded = loaded;
    return loaded;
  }
  if (!file->target->link_add_symbols(file, &link_info))
    report_message("%F%B: could not read symbols: %E\n", file);
  entry->loaded = true;
  return true;
}

input_file_statement *lookup_name(const char *name) {
  input_file_statement *found = lang_find_input_file(name);
  if (!found)
    found = lang_new_input_file(name, input_searched_file, settings.emulation_target, false);
  if (found->loaded || !found->real || !found->filename) return found;
  if (!load_symbols(found, nullptr)) return nullptr;
  return found;
}

namespace {

void load_inputs(statement_header *s, bool rescan);

}  // namespace

void load_list(statement_list *list, bool rescan) {
  for (statement_header *s = list->head; s; s = s->next) load_inputs(s, rescan);
}

namespace {

void load_inputs(statement_header *s, bool rescan) {
  switch (s->kind) {
    case output_section_statement_kind:
      load_list(&reinterpret_cast<output_section_statement *>(s)->children, rescan);
      break;
    case input_file_statement_kind: {
      auto *entry = reinterpret_cast<input_file_statement *>(s);
      if (!entry->real) break;
      // A file named without a target is read with the one TARGET or -b
      // last chose; one that carries its own makes that the current one.
      if (entry->target)
        input_target = entry->target;
      else
        entry->target = input_target;
      if (rescan && entry->loaded && !entry->whole_archive && entry->the_file &&
          entry->the_file->format == xof_format_archive)
        entry->loaded = false;
      statement_list place;
      statement_list_init(&place);
      if (!load_symbols(entry, &place)) settings.keep_output = false;
      if (place.head) {
        *place.tail = s->next;
        s->next = place.head;
      }
      break;
    }
    case wildcard_statement_kind: {
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      if (w->filename && !std::strpbrk(w->filename, "*?[")) lookup_name(w->filename);
      load_list(&w->children, rescan);
      break;
    }
    case target_statement_kind:
      input_target = reinterpret_cast<target_statement *>(s)->target;
      break;
    case group_statement_kind: {
      auto *g = reinterpret_cast<group_statement *>(s);
      xof_link_hash_entry *before;
      do {
        before = link_info.hash->undefs_tail;
        load_list(&g->children, true);
      } while (before != link_info.hash->undefs_tail);
      break;
    }
    case constructors_statement_kind:
      load_list(&constructor_list, rescan);
      break;
    default:
      break;
  }
}

}  // namespace

}  // namespace vork
