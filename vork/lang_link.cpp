// The link proper: finding and loading the inputs, opening the output,
// placing input sections into output sections, sizing and relaxation,
// assignments, writing the output and main's last steps.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "vork/ctor.h"
#include "vork/driver.h"
#include "vork/expr.h"
#include "vork/lang.h"
#include "vork/link.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/scanner.h"
#include "vork/script_ops.h"
#include "xof/arch.h"
#include "xof/error.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

// The C run-time's mark of the start of the program's data (--stats).
extern "C" char __data_start;

namespace vork {

namespace {

// The target that files without one of their own are read with. Target statements and entries
// carrying a target change it as lists are walked, and lang_output_target_name reads it too, so it
// is set back to the emulation's target before the output is opened and again before the inputs
// are loaded.
const char *input_target = nullptr;

// Files named as inputs so far, by device and inode, so the output never
// replaces one of them.
std::set<std::pair<dev_t, ino_t>> input_identities;
// Script files read in place of an input, so one that names itself stops.
std::set<std::pair<dev_t, ino_t>> input_scripts_read;

// Records the file by device and inode, so that another path or a hard link to the same file is
// still recognised in open_output. A null name or a file that stat can't find is skipped silently;
// opening it later gives the error.
void note_input_identity(const char *name) {
  struct stat st;
  if (name && stat(name, &st) == 0) input_identities.insert({st.st_dev, st.st_ino});
}

// The already-linked table: link-once sections by name.
std::unordered_map<std::string, std::vector<xof_section *>> *already_linked = nullptr;

bool entry_is_searched(const input_file_statement *entry) { return entry->search_dirs_flag; }

// ---------------------------------------------------------------------------
// File search

// Whether a text candidate is a script whose OUTPUT_FORMAT names another
// output target than this link's: every token is read, and the last few are
// kept to spot OUTPUT_FORMAT ( NAME ) and OUTPUT_FORMAT ( NAME , NAME , NAME ).
bool script_is_foreign(const char *candidate) {
  // Scanning the candidate replaces the script stream and the scanner mode. Both are saved here
  // and put back at the end, since this may run while other input is still being handled.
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
    // The arrays are a sliding window with the newest token in slot 7. When that is a closing
    // parenthesis, OUTPUT_FORMAT ( NAME ) fills slots 4 to 7 and the form with three names fills
    // slots 0 to 7, so both can be told by looking back.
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
      // Without an endian option the first name stands. Otherwise the second is taken for big and
      // the third for little, so the comparison below uses the format this link would choose from
      // the script.
      if (settings.endian == endian_big) chosen = names[4];
      if (settings.endian == endian_little) chosen = names[6];
    }
    // One mismatch is enough to make the script foreign, and a later matching OUTPUT_FORMAT
    // doesn't undo it. A script without OUTPUT_FORMAT, or a link without a known target name,
    // leaves the answer at false.
    if (chosen && target && std::strcmp(chosen, target) != 0) foreign = true;
  }
  scanner_set_mode(kept_mode);
  settings.assumed_script = false;
  settings.script_stream = kept_stream;
  return foreign;
}

// Opens one candidate path and stores it in the entry. False covers both a file that can't be
// opened and one judged unsuitable; in either case the_file is left as it was and the caller can
// try the next place.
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
  // Files found by searching are judged before they are accepted, so that a library for another
  // machine doesn't hide a fitting one further along the path. A file named outright skips this
  // test; if it doesn't fit, check_inputs deals with it.
  if (entry_is_searched(entry)) {
    xof_file *judged = file;
    xof_file *member = nullptr;
    // An archive is judged by its first member. With an empty archive, or a first member that
    // isn't an object, neither branch below applies and the archive is accepted.
    if (xof_check_format(file, xof_format_archive)) {
      member = file->target->open_next_archived_file(file, nullptr);
      judged = member;
    }
    bool object = judged && xof_check_format(judged, xof_format_object);
    bool skip = false;
    // Objects are compared with the output's architecture, which needs the output to be open
    // already; before that they are accepted. A file in no known format is offered to the
    // emulation first, and is read as a script if the emulation doesn't take it.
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
  entry->the_file = file;
  return true;
}

// Looks for one entry under one architecture suffix. A plain name is tried as it stands and then
// in the directories, unless it is absolute. A library name is built from its parts: directory d,
// name m and suffix A give d/libmA.a.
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
      // The entry and the open file now both carry the path that was found, copied to statement
      // memory because candidate dies with this loop step. local_sym_name isn't touched, so
      // messages and lookup_name can still use the name as it was asked for.
      entry->filename = statement_strdup(candidate.c_str());
      entry->the_file->filename = entry->filename;
      entry->sysrooted = d->sysrooted;
      return true;
    }
  }
  return false;
}

}  // namespace

// Makes sure the entry has an open file; an entry that is open already is left alone, so repeated
// calls are harmless. The search goes through the whole directory list for one architecture before
// turning to the next, so an earlier architecture in a late directory beats a later one in an
// early directory.
void open_input_file(input_file_statement *entry) {
  if (entry->the_file) return;
  if (!entry->search_dirs_flag) {
    if (!try_open_input(entry->filename, entry)) {
      // The library's last error may come from trying formats, so it is replaced by the system
      // error before %E prints the cause.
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
      // The filename is now a real path. Clearing the flag makes a later opening of this entry go
      // straight to that path instead of searching again.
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

// ---------------------------------------------------------------------------
// Loading

void section_already_linked(xof_file *, xof_section *section, input_file_statement *entry) {
  // A file taken just for its symbols contributes no contents. Its sections go to the target's own
  // hook and stay out of the link-once table, so they can't displace a real copy.
  if (entry->just_syms_flag) {
    if (output_file && output_file->target->link_just_syms)
      output_file->target->link_just_syms(section, &link_info);
    return;
  }
  if (!(section->flags & SEC_LINK_ONCE) || !already_linked) return;
  // Indexing creates an empty list for a name seen for the first time. A section is inserted
  // further down just when the list is empty, so a list holds at most one section: the first copy
  // loaded, which is the one kept.
  std::vector<xof_section *> &list = (*already_linked)[section->name];
  // The group goes by its section's own symbol name; no group names here.
  if (!list.empty()) {
    // The duplicate kind decides what is said, not what is done: a discard duplicate goes quietly,
    // a one-only duplicate gets a warning, and other kinds get one if the sizes differ. In all
    // three cases the later copy is dropped below.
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
    // Pointing the duplicate at the absolute section marks it as dealt with. add_section and
    // place_orphans skip a section that has an output section, so it takes no space, while
    // kept_section leads to the copy that stands in for it.
    section->output_section = &xof_abs_section;
    section->kept_section = list.front();
    if ((section->flags & SEC_GROUP) && section->owner->target->discard_group)
      section->owner->target->discard_group(section->owner, section);
    return;
  }
  list.insert(list.begin(), section);
}

// Points at the link field the next loaded file is to be stored in. lang_perform_link_and_finish
// moves it to the end of the list before loading starts, so files already on the list aren't
// overwritten.
xof_file **library_input_tail = &link_info.input_files;

}  // namespace

// Puts an opened file on the two lists the rest of the link walks: the statement chain used for
// placing sections and the library's list of inputs. Both keep load order, which decides which
// link-once copy wins and the order of unsorted sections.
void lang_add_loaded_file(input_file_statement *entry) {
  xof_file *file = entry->the_file;
  // usrdata doubles as the mark that a file has joined the link. Adding a file twice would tie the
  // chains into a loop, and the output must not become its own input.
  if (file == output_file || file->usrdata) VORK_INTERNAL_ERROR();
  *file_chain.tail = entry;
  file_chain.tail = &entry->file_chain_next;
  *library_input_tail = file;
  library_input_tail = &file->link_next;
  file->usrdata = entry;
  xof_set_gp_size(file, settings.small_data_size);
  for (xof_section *s = file->sections; s; s = s->next) section_already_linked(file, s, entry);
}

// Reads the symbols of one entry, opening it first if needed. Objects join the link whole,
// archives give up members as symbols need them, and unrecognised text is parsed as a script whose
// statements go to place. With a null place, as from lookup_name, unrecognised text is an error.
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
    // An ambiguous file gets its list of candidate formats printed in pieces. The fatal mark %F
    // stands in the last piece, after the names, so that the whole list comes out.
    if (err == xof_error_format_ambiguous) {
      report_message("%B: file not recognized: %E\n", file);
      report_message("%B: matching formats:", file);
      for (char **p = matching; p && *p; ++p) report_message(" %s", *p);
      report_message("%F\n");
    } else if (err != xof_error_format_not_recognized || !place) {
      report_message("%F%B: file not recognized: %E\n", file);
    }
    struct stat st;
    // insert reports false when the device and inode are already in the set. So a script read as
    // an input earlier stops here, even under a different path, before it can be parsed again.
    if (stat(entry->filename, &st) == 0 &&
        !input_scripts_read.insert({st.st_dev, st.st_ino}).second)
      report_message("%P%F: %s: the script names itself as an input\n", entry->filename);
    // The file was opened as an object candidate, so it is closed and read afresh by the parser.
    // The entry stays behind without a file, and the walks that place sections pass over it.
    xof_close(file);
    entry->the_file = nullptr;
    statement_list *kept_list = current_statement_list;
    FILE *kept_stream = settings.script_stream;
    bool kept_sysroot = settings.script_in_sysroot;
    // The parser appends to current_statement_list, so pointing that at place collects the
    // script's statements apart from the main list. The list, the stream and the sysroot flag are
    // put back afterwards because a script may be read in the middle of other work.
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
  // An object is entered in the chains before its symbols are read by the common call at the end.
  // An ordinary archive isn't entered itself; that same call lets the library choose members for
  // it.
  if (file->format == xof_format_object) {
    lang_add_loaded_file(entry);
    if (settings.trace_files || settings.verbose) info_message("%I\n", entry);
  } else if (entry->whole_archive) {
    bool loaded = true;
    // With whole_archive set the members are taken one after the other, whether a symbol asks for
    // them or not. The callback announces the member before its symbols are added, as it would for
    // a member pulled in by need.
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

namespace {

// Finds the entry a script means by a file name, comparing with the name as given, not the path a
// search found. An unknown name becomes a new searched entry, which is loaded at once. Null means
// the loading failed; an entry that isn't real comes back without being loaded.
input_file_statement *lookup_name(const char *name) {
  input_file_statement *found = nullptr;
  for (input_file_statement *f = input_file_chain.head; f; f = f->input_chain_next)
    if (f->local_sym_name && std::strcmp(f->local_sym_name, name) == 0) {
      found = f;
      break;
    }
  if (!found)
    found = lang_new_input_file(name, input_searched_file, settings.emulation_target, false);
  if (found->loaded || !found->real || !found->filename) return found;
  if (!load_symbols(found, nullptr)) return nullptr;
  return found;
}

void load_inputs(statement_header *s, bool rescan);

void load_list(statement_list *list, bool rescan) {
  for (statement_header *s = list->head; s; s = s->next) load_inputs(s, rescan);
}

// Loads what one statement names, going down into sections, wildcards and groups. rescan is true
// inside a group and lets archives be searched again. The order of statements matters, since
// target statements change how later files are read.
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
      // Clearing loaded makes load_symbols search the archive's symbols once more, for references
      // that arose after the last search. Archives taken whole are left out because their members
      // are in the link already.
      if (rescan && entry->loaded && !entry->whole_archive && entry->the_file &&
          entry->the_file->format == xof_format_archive)
        entry->loaded = false;
      statement_list place;
      statement_list_init(&place);
      if (!load_symbols(entry, &place)) settings.keep_output = false;
      // The file turned out to be a script. Its statements are spliced in right after this one, so
      // load_list meets them next and loads the inputs they name in the script's place in the
      // order.
      if (place.head) {
        *place.tail = s->next;
        s->next = place.head;
      }
      break;
    }
    case wildcard_statement_kind: {
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      // A script may name a file that isn't on the command line. Without wildcard characters the
      // name is looked up here, which loads the file now, while symbols are still being collected;
      // walk_wildcard later finds it by the same name.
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
      // New undefined symbols are added at the tail, so an unmoved tail means the pass brought
      // none. If the first pass pulls in a member that needs something from an earlier archive,
      // the tail moves and a second pass looks there; the loop ends after a pass that leaves it
      // still.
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

// ---------------------------------------------------------------------------
// The output file

int names_match_score(const char *a, const char *b) {
  auto cut = [](std::string s) {
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *word : {"big", "little"}) {
      size_t at = s.find(word);
      if (at != std::string::npos) s.erase(at, std::strlen(word));
    }
    return s;
  };
  std::string x = cut(a), y = cut(b);
  size_t n = 0;
  while (n < x.size() && n < y.size() && x[n] == y[n]) ++n;
  return x == y ? int(n) * 10 : int(n);
}

// Carries the request into the target search and the result out of it. best stays null until a
// target of the wanted byte order and the same flavour turns up.
struct endian_search {
  const xof_target *original;
  xof_endian wanted;
  const char *name;
  const xof_target *best;
};

// Returns false even for a good match, so that the search goes on through the remaining targets. A
// later target has to score strictly higher to replace best, which leaves ties with the one met
// first.
bool closest_target_by_endian(const xof_target *t, void *data) {
  auto *s = static_cast<endian_search *>(data);
  if (t->byte_order != s->wanted || t->flavour != s->original->flavour) return false;
  if (!s->best || names_match_score(t->target_name, s->name) > names_match_score(s->best->target_name, s->name))
    s->best = t;
  return false;
}

// An explicit output target wins. Next comes an input target that differs from the emulation's, so
// a TARGET statement ahead of the output also decides the output's format, and last the
// emulation's own.
const char *lang_output_target_name() {
  if (settings.output_target) return settings.output_target;
  if (input_target && settings.emulation_target &&
      std::strcmp(input_target, settings.emulation_target) != 0)
    return input_target;
  return settings.emulation_target;
}

bool find_target_by_name(const xof_target *t, void *data) {
  return std::strcmp(t->target_name, static_cast<const char *>(data)) == 0;
}

}  // namespace

// Settles the output target's name and stores it back in the settings. If an endian option
// disagrees with the target, its paired alternative is tried first and then the closest name of
// the same flavour. An unknown name is left as it is, and opening the output then reports it.
const char *choose_output_target() {
  settings.output_target = lang_output_target_name();
  if (settings.endian != endian_unset) {
    xof_endian wanted = settings.endian == endian_big ? xof_endian_big : xof_endian_little;
    const xof_target *t =
        xof_search_for_target(find_target_by_name, const_cast<char *>(settings.output_target));
    if (t && t->byte_order != wanted) {
      if (t->alternative_target && t->alternative_target->byte_order == wanted) {
        settings.output_target = t->alternative_target->target_name;
      } else {
        endian_search search = {t, wanted, settings.output_target, nullptr};
        xof_search_for_target(closest_target_by_endian, &search);
        if (search.best)
          settings.output_target = search.best->target_name;
        else
          report_message("%P: warning: could not find any targets that match endianness "
                         "requirement\n");
      }
    }
  }
  return settings.output_target;
}

namespace {

void open_output(const char *name) {
  choose_output_target();
  struct stat st;
  // This test has to come before xof_openw, because opening the output for writing could destroy
  // an input of the same identity. An output that doesn't exist yet fails stat and passes.
  if (stat(name, &st) == 0 && input_identities.count({st.st_dev, st.st_ino}))
    report_message("%P%F: %s: input file is also the output file\n", name);
  output_file = xof_openw(name, settings.output_target);
  if (!output_file) {
    if (xof_get_error() == xof_error_invalid_target)
      report_message("%P%F: target %s not found\n", settings.output_target);
    report_message("%P%F: cannot open output file %s: %E\n", name);
  }
  // From here on there is a file on disk that isn't a finished output, so a failed run is to
  // remove it. The flag is cleared again once the output has been closed at the end.
  settings.delete_output_on_failure = true;
  if (!xof_set_format(output_file, xof_format_object))
    report_message("%P%F:%s: can not make object file: %E\n", name);
  if (!output_file->target->set_arch_mach(output_file, settings.output_architecture,
                                          settings.output_machine))
    report_message("%P%F:%s: can not set architecture: %E\n", name);
  // The symbol table belongs to the output's target, so it can't be made until the output is open.
  // Loading adds symbols to it, which is why the output is opened ahead of the inputs.
  link_info.hash = output_file->target->link_hash_table_create(output_file);
  if (!link_info.hash) report_message("%P%F: can not create link hash table: %E\n");
  xof_set_gp_size(output_file, settings.small_data_size);
}

// Walks the top-level statements in order, so a target statement affects the output just when it
// comes before it. A second output statement is an internal error. The paging and text flags are
// set or cleared outright, whatever the target put there; relocatable output isn't marked as
// paged.
void open_output_statements(statement_header *s) {
  for (; s; s = s->next) {
    if (s->kind == target_statement_kind) {
      input_target = reinterpret_cast<target_statement *>(s)->target;
    } else if (s->kind == output_statement_kind) {
      if (output_file) VORK_INTERNAL_ERROR();
      open_output(reinterpret_cast<output_statement *>(s)->name);
      if (current_emulation->set_output_architecture) {
        current_emulation->set_output_architecture();
      }
      uint32_t flags = output_file->flags;
      if (settings.demand_paged && !xof_link_relocatable(&link_info))
        flags |= D_PAGED;
      else
        flags &= ~uint32_t(D_PAGED);
      if (settings.text_read_only)
        flags |= WP_TEXT;
      else
        flags &= ~uint32_t(WP_TEXT);
      xof_set_file_flags(output_file, flags);
    }
  }
}

// ---------------------------------------------------------------------------
// Placement

output_section_statement *default_common_section = nullptr;

void make_output_section(output_section_statement *os);

// ADDR, LOADADDR and SIZEOF need an output section to ask about, even one that has received no
// input. This goes through an expression and creates the sections it names, provided the script
// has a statement for them.
void make_sections_for_expression(expression_node *e) {
  if (!e) return;
  switch (e->cls) {
    case etree_binary:
      make_sections_for_expression(e->u.ops.lhs);
      make_sections_for_expression(e->u.ops.rhs);
      break;
    case etree_ternary:
      make_sections_for_expression(e->u.ops.lhs);
      make_sections_for_expression(e->u.ops.rhs);
      make_sections_for_expression(e->u.ops.third);
      break;
    case etree_unary:
      make_sections_for_expression(e->u.ops.lhs);
      break;
    case etree_assert:
      make_sections_for_expression(e->u.assert_.child);
      break;
    case etree_assign:
    case etree_provide:
    case etree_provided:
      make_sections_for_expression(e->u.assign.src);
      break;
    case etree_name:
      if (e->code == ADDR || e->code == LOADADDR || e->code == SIZEOF) {
        output_section_statement *os = lang_find_output_section(e->u.assign.dst);
        if (os && !os->section) make_output_section(os);
      }
      break;
    default:
      break;
  }
}

void make_output_section(output_section_statement *os) {
  if (os->section) return;
  if (std::strcmp(os->name, "/DISCARD/") == 0)
    report_message("%P%F: Illegal use of `%s' section\n", os->name);
  // A section of this name may already have been made in the output by other code; it is used
  // instead of adding a second one.
  xof_section *s = xof_get_section_by_name(output_file, os->name);
  if (!s) s = xof_make_section(output_file, os->name);
  if (!s)
    report_message("%P%F: output format %s cannot represent section called %s\n",
                   output_file->target->target_name, os->name);
  // The section is recorded before its expressions are looked at. Two sections whose addresses
  // refer to each other would otherwise call back and forth without end; now the second visit
  // returns at the top.
  os->section = s;
  s->output_section = s;
  s->output_offset = 0;
  make_sections_for_expression(os->addr_tree);
  make_sections_for_expression(os->load_base);
}

// Gives one input section its place in an output section, as a new statement at the end of list,
// and merges its flags and alignment into the output. The first placing counts: a section that has
// an output section already is left there, so earlier script patterns take precedence over later
// ones.
void add_section(statement_list *list, xof_section *section, output_section_statement *os,
                 input_file_statement *file) {
  bool relocatable = xof_link_relocatable(&link_info);
  bool discard = false;
  if ((section->flags & SEC_EXCLUDE) && ((section->flags & SEC_DEBUGGING) || !relocatable))
    discard = true;
  if (std::strcmp(os->name, "/DISCARD/") == 0) discard = true;
  if ((link_info.strip == 1 || link_info.strip == 3) && (section->flags & SEC_DEBUGGING))
    discard = true;
  if (discard) {
    // A discarded section is sent to the absolute section, which also keeps later patterns and
    // place_orphans from picking it up. A section placed earlier keeps its place.
    if (!section->output_section) section->output_section = &xof_abs_section;
    return;
  }
  if (section->output_section) return;
  make_output_section(os);
  xof_section *out = os->section;
  bool first = !out->linker_has_input;
  out->linker_has_input = 1;
  auto *is = static_cast<input_section_statement *>(statement_alloc(sizeof(input_section_statement)));
  is->header.next = nullptr;
  is->header.kind = input_section_statement_kind;
  is->section = section;
  is->ifile = file;
  statement_list_append(list, &is->header);
  section->output_section = out;

  uint32_t flags = section->flags & ~uint32_t(SEC_NEVER_LOAD);
  if (!relocatable) flags &= ~uint32_t(SEC_LINK_ONCE | SEC_LINK_DUPLICATES);
  // Together with the clearing further down, this keeps the output read-only just as long as its
  // inputs are. With inputs read-only, writable, read-only, the flag is set by the first, cleared
  // by the second, and stripped from the third before it could be set again.
  if (!first && !(out->flags & SEC_READONLY)) flags &= ~uint32_t(SEC_READONLY);
  // Merging works on entries of one size, so the merge and string flags survive while the inputs
  // agree. A section with entry size 4 joining one with size 1 clears them on both sides, and
  // later mergeable sections then differ from the output and lose theirs too.
  if (!first && (((out->flags ^ flags) & (SEC_MERGE | SEC_STRINGS)) ||
                 ((out->flags & flags & SEC_MERGE) && out->entsize != section->entsize))) {
    out->flags &= ~uint32_t(SEC_MERGE | SEC_STRINGS);
    flags &= ~uint32_t(SEC_MERGE | SEC_STRINGS);
  }
  out->flags |= flags;
  if (flags & SEC_MERGE) out->entsize = section->entsize;
  if (!(section->flags & SEC_READONLY)) out->flags &= ~uint32_t(SEC_READONLY);
  // The section type written in the script overrides what the inputs ask for. It is applied again
  // with each section placed, because the flags merged above may have brought the bits back.
  switch (os->section_type) {
    case dsect_section:
    case copy_section:
    case info_section:
    case overlay_section:
      out->flags &= ~uint32_t(SEC_ALLOC);
      break;
    case noload_section:
      out->flags &= ~uint32_t(SEC_LOAD);
      out->flags |= SEC_NEVER_LOAD;
      break;
    default:
      break;
  }
  if (section->flags & SEC_SMALL_DATA) out->flags |= SEC_SMALL_DATA;
  // The output takes the largest alignment among its inputs. An alignment given in the script
  // replaces that result, even by a smaller one.
  if (section->alignment_power > out->alignment_power)
    out->alignment_power = section->alignment_power;
  if (os->section_alignment != -1) out->alignment_power = uint32_t(os->section_alignment);
  // block_value makes size_output_section round the section's end up to a multiple of 128.
  if (section->flags & SEC_BLOCK) {
    out->flags |= SEC_BLOCK;
    os->block_value = 128;
  }
}

// A pattern without wildcard characters is compared as plain text. fnmatch would also treat a
// backslash in it as an escape.
bool name_matches(const char *pattern, const char *name) {
  if (std::strpbrk(pattern, "*?[")) return fnmatch(pattern, name, 0) == 0;
  return std::strcmp(pattern, name) == 0;
}

bool unique_section(const char *name) {
  for (const char *u : unique_section_names())
    if (name_matches(u, name)) return true;
  return false;
}

const char *archive_name(input_file_statement *f) {
  return f->the_file && f->the_file->my_archive ? f->the_file->my_archive->filename : nullptr;
}

// The key SORT orders file names by: the archive then the member.
int compare_files(input_file_statement *a, input_file_statement *b) {
  const char *aa = archive_name(a), *ba = archive_name(b);
  int c = std::strcmp(aa ? aa : a->filename, ba ? ba : b->filename);
  if (c || !aa || !ba) return c;
  return std::strcmp(a->filename, b->filename);
}

// Places a section that a wildcard selected, at the end of the wildcard's children or at its
// sorted position. SEC_KEEP is set ahead of that, so it is there whichever way the section goes
// in.
void place_selected(wildcard_statement *w, wildcard_list *pattern, xof_section *section,
                    input_file_statement *file, output_section_statement *os) {
  // Sections named as unique aren't gathered by patterns. They stay unplaced here and are left for
  // place_orphans.
  if (unique_section(section->name)) return;
  if (w->keep_sections) section->flags |= SEC_KEEP;
  bool sorted_pattern = pattern && pattern->spec.sorted;
  if (!w->filenames_sorted && !sorted_pattern) {
    add_section(&w->children, section, os, file);
    return;
  }
  statement_list one;
  statement_list_init(&one);
  // The section goes through a scratch list first, since add_section may discard it or find it
  // placed already. An empty scratch list means there is nothing to insert.
  add_section(&one, section, os, file);
  if (!one.head) return;
  if (one.head->next) VORK_INTERNAL_ERROR();
  statement_header **link = &w->children.head;
  // Insertion by file name first, when files are sorted, and then by section name. The walk stops
  // at the first larger neighbour, so equal keys keep their load order: adding .b to .a, .b, .c
  // puts it after the .b that is there.
  for (; *link; link = &(*link)->next) {
    if ((*link)->kind != input_section_statement_kind) continue;
    auto *other = reinterpret_cast<input_section_statement *>(*link);
    if (w->filenames_sorted) {
      int c = compare_files(file, other->ifile);
      if (c < 0) break;
      if (c > 0) continue;
    }
    if (sorted_pattern && std::strcmp(section->name, other->section->name) < 0) break;
  }
  one.head->next = *link;
  *link = one.head;
  // Inserted at the end, the new statement becomes the last one, and the list's tail must follow.
  // Otherwise the next append would overwrite the link to it.
  if (!one.head->next) w->children.tail = &one.head->next;
}

void walk_file_sections(wildcard_statement *w, input_file_statement *f,
                        output_section_statement *os) {
  if (f->just_syms_flag || !f->the_file) return;
  for (xof_section *s = f->the_file->sections; s; s = s->next) {
    if (!w->section_list) {
      place_selected(w, nullptr, s, f, os);
      continue;
    }
    for (wildcard_list *p = w->section_list; p; p = p->next) {
      bool excluded = false;
      // An exclusion matches either the file's own name or that of its archive, and it holds for
      // this pattern alone. The section may still be taken by the next pattern in the list.
      for (name_list *e = p->spec.exclude_name_list; e && !excluded; e = e->next) {
        const char *an = archive_name(f);
        if (fnmatch(e->name, f->filename, 0) == 0 || (an && fnmatch(e->name, an, 0) == 0))
          excluded = true;
      }
      if (excluded) continue;
      if (!p->spec.name || name_matches(p->spec.name, s->name)) {
        place_selected(w, p, s, f, os);
        // A match need not place the section: it may be unique. The remaining patterns are tried
        // until it has an output section, and a discarded section counts as having one.
        if (s->output_section) break;
      }
    }
  }
}

void walk_wildcard(wildcard_statement *w, output_section_statement *os) {
  if (!w->filename || std::strpbrk(w->filename, "*?[")) {
    for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next)
      if (!w->filename || fnmatch(w->filename, f->filename, FNM_PATHNAME) == 0)
        walk_file_sections(w, f, os);
    return;
  }
  input_file_statement *f = lookup_name(w->filename);
  if (!f || !f->the_file) return;
  if (f->the_file->format == xof_format_archive) {
    for (input_file_statement *m = file_chain.head; m; m = m->file_chain_next)
      if (m->the_file && m->the_file->my_archive == f->the_file) walk_file_sections(w, m, os);
    return;
  }
  walk_file_sections(w, f, os);
}

void map_inputs(statement_list *list, output_section_statement *os);

// Handles one statement of the placing walk: wildcards collect their input sections, and
// statements that produce contents or assign symbols bring their output section into being. os is
// the enclosing output section, or absolute_output_section at the top level, for which no section
// is made.
void map_one(statement_header *s, statement_list *list, output_section_statement *os) {
  switch (s->kind) {
    case output_section_statement_kind: {
      auto *child = reinterpret_cast<output_section_statement *>(s);
      map_inputs(&child->children, child);
      break;
    }
    case assignment_statement_kind:
      // An assignment inside an output section creates that section even when no input lands in
      // it, so symbols defined there have a section to be relative to.
      if (os && os != absolute_output_section) make_output_section(os);
      make_sections_for_expression(reinterpret_cast<assignment_statement *>(s)->exp);
      break;
    case address_statement_kind: {
      auto *a = reinterpret_cast<address_statement *>(s);
      output_section_statement *target = lang_find_output_section(a->section_name);
      if (!target) {
        // lang_output_section_named may add a new statement to the current list. Switching the
        // list for the call puts it into the one being walked, where map_inputs still reaches it.
        statement_list *kept = current_statement_list;
        current_statement_list = list;
        target = lang_output_section_named(a->section_name);
        current_statement_list = kept;
      }
      make_output_section(target);
      target->addr_tree = a->address;
      break;
    }
    case wildcard_statement_kind: {
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      walk_wildcard(w, os);
      // The first output section with a COMMON pattern is remembered, and place_orphans puts
      // leftover common storage there. Later COMMON patterns don't change the choice.
      if (!default_common_section)
        for (wildcard_list *p = w->section_list; p; p = p->next)
          if (p->spec.name && std::strcmp(p->spec.name, "COMMON") == 0) {
            default_common_section = os;
            break;
          }
      break;
    }
    case data_statement_kind:
      make_sections_for_expression(reinterpret_cast<data_statement *>(s)->exp);
      [[fallthrough]];
    case input_file_statement_kind:
    case input_section_statement_kind:
    case object_symbols_statement_kind:
    case fill_statement_kind:
    case reloc_statement_kind:
    case padding_statement_kind:
      if (os && os != absolute_output_section) make_output_section(os);
      break;
    case target_statement_kind:
      input_target = reinterpret_cast<target_statement *>(s)->target;
      break;
    case group_statement_kind:
      map_inputs(&reinterpret_cast<group_statement *>(s)->children, os);
      break;
    case constructors_statement_kind:
      map_inputs(&constructor_list, os);
      break;
    case file_section_pair_statement_kind:
      VORK_INTERNAL_ERROR();
    default:
      break;
  }
}

void map_inputs(statement_list *list, output_section_statement *os) {
  for (statement_header *s = list->head; s; s = s->next) map_one(s, list, os);
}

// Finds a home for input sections no script pattern took. COMMON goes to the section that asked
// for it or to .bss, and stays unplaced in a relocatable link unless definitions are forced.
// Others are offered to the emulation and otherwise go to an output section of their own name.
void place_orphans() {
  bool relocatable = xof_link_relocatable(&link_info);
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) {
    if (!f->the_file) continue;
    for (xof_section *s = f->the_file->sections; s; s = s->next) {
      if (s->output_section) continue;
      if (f->just_syms_flag) VORK_ABORT();
      statement_list *kept = current_statement_list;
      // Output section statements made here belong at the top level, whatever list was current
      // before.
      current_statement_list = &statement_list_main;
      if (std::strcmp(s->name, "COMMON") == 0) {
        if (!relocatable || settings.force_common_definition) {
          if (!default_common_section) default_common_section = lang_output_section_named(".bss");
          add_section(&default_common_section->children, s, default_common_section, f);
        }
      } else if (!(current_emulation->place_orphan_section &&
                   current_emulation->place_orphan_section(f->the_file, s))) {
        // This must be asked before the next call creates the statement. An output section that
        // existed already keeps the address it was given.
        bool fresh = !lang_find_output_section(s->name);
        output_section_statement *os = lang_output_section_named(s->name);
        // Debugging and other unallocated sections take no address space:
        // they sit at 0, where the offsets their relocations compute are
        // offsets within the section.
        if (fresh && !(s->flags & SEC_ALLOC)) os->addr_tree = expr_int(0);
        add_section(&os->children, s, os, f);
      }
      current_statement_list = kept;
    }
  }
}

// Turns one common symbol into a defined one at the end of its common section. With 6 bytes in
// use, a symbol of size 4 and alignment power 2 starts at 8 and leaves the section 12 bytes long.
// data points to the lowest power taken in this pass, or a negative number for no limit.
bool allocate_one_common(xof_link_hash_entry *h, void *data) {
  if (h->type != lh_common) return true;
  int power_floor = *static_cast<int *>(data);
  uint32_t power = h->u.c.p->alignment_power;
  if (power_floor >= 0 && int(power) < power_floor) return true;
  uint32_t size = h->u.c.size;
  xof_section *section = h->u.c.p->section;
  uint32_t alignment = 1u << power;
  section->cooked_size = align_up(section->cooked_size, alignment);
  if (section->alignment_power < power) section->alignment_power = power;
  h->type = lh_defined;
  h->u.def.section = section;
  h->u.def.value = section->cooked_size;
  section->cooked_size += size;
  section->raw_size = section->cooked_size;
  if (map_stream) {
    static bool header_printed = false;
    if (!header_printed) {
      std::fputs("\nAllocating common symbols\n", map_stream);
      std::fputs("Common symbol       size              file\n\n", map_stream);
      header_printed = true;
    }
    char *name = demangle_for_message(h->root.string);
    size_t column = std::strlen(name);
    std::fputs(name, map_stream);
    std::free(name);
    // The size column starts at position 20. A name of 18 characters is followed by two spaces;
    // one of 19 or more gets a line to itself and the next line starts with 20 spaces.
    if (column >= 19) {
      std::fputc('\n', map_stream);
      column = 0;
    }
    for (; column < 20; ++column) std::fputc(' ', map_stream);
    // The field's width counts the digits, not the "0x" in front.
    char field[24];
    int width = std::snprintf(field, sizeof field, "%x", size);
    std::fputs("0x", map_stream);
    std::fputs(field, map_stream);
    for (; width < 16; ++width) std::fputc(' ', map_stream);
    file_message(map_stream, "%B\n", section->owner);
  }
  // From here the section is ordinary storage that takes address space like .bss, not a holder of
  // common symbols.
  section->flags |= SEC_ALLOC;
  section->flags &= ~uint32_t(SEC_IS_COMMON);
  return true;
}

// Must run after loading, when the final size of each common symbol is known, and before placing
// and sizing, which use the section sizes it builds up. A relocatable link leaves the commons
// undecided unless told otherwise.
void allocate_commons() {
  if (settings.inhibit_common_definition) return;
  if (xof_link_relocatable(&link_info) && !settings.force_common_definition) return;
  if (link_info.hash->commons_made == 0) return;
  if (!settings.sort_common) {
    int floor = -1;
    xof_link_hash_for_each(link_info.hash, allocate_one_common, &floor);
    return;
  }
  // Symbols with strict alignment go first, which saves padding between them. The first pass takes
  // power 4 and above, the next 3, and so on. For powers 0, 5 and 2 the order is 5, 2, 0; a symbol
  // handled in one pass is defined by then and is skipped in the next.
  for (int power = 4; power >= 0; --power)
    xof_link_hash_for_each(link_info.hash, allocate_one_common, &power);
}

void check_inputs() {
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) {
    xof_file *in = f->the_file;
    const xof_arch_info *compatible =
        xof_arch_get_compatible(in, output_file, settings.accept_any_input_arch);
    // Relocations that are carried into the output must mean the same there, so with relocatable
    // output or emitted relocations a different flavour is refused, not just warned about.
    if ((xof_link_relocatable(&link_info) || (link_info.flags & XOF_LINK_EMIT_RELOCATIONS)) &&
        (in->flags & HAS_RELOC) &&
        (!compatible || in->target->flavour != output_file->target->flavour))
      report_message("%P%F: Relocatable linking with relocations from format %s (%B) to format "
                     "%s (%B) is not supported\n",
                     in->target->target_name, in, output_file->target->target_name, output_file);
    if (!compatible) {
      if (settings.warn_mismatch)
        report_message("%P: warning: %s architecture of input file `%B' is incompatible with "
                       "%s output\n",
                       in->arch_info ? in->arch_info->printable_name : "unknown", in,
                       output_file->arch_info ? output_file->arch_info->printable_name
                                              : "unknown");
      continue;
    }
    // The order of these conditions matters: the merge has to happen whether or not warnings are
    // wanted, and warn_mismatch decides just about the message.
    if (in->sections && output_file->target->merge_private_file_data &&
        !output_file->target->merge_private_file_data(in, output_file) && settings.warn_mismatch)
      report_message("%P%X: failed to merge target specific data of file %B\n", in);
  }
}

// --gc-sections: what KEEP selects and the sections that define the roots
// (the entry symbol and the -u names) stay.
void mark_kept(statement_list *list);

// Sets SEC_KEEP on what KEEP patterns select. It can't wait for place_selected to do this, because
// unreferenced sections are removed before input sections are mapped.
void mark_kept_one(statement_header *s) {
  switch (s->kind) {
    case output_section_statement_kind:
      mark_kept(&reinterpret_cast<output_section_statement *>(s)->children);
      break;
    case group_statement_kind:
      mark_kept(&reinterpret_cast<group_statement *>(s)->children);
      break;
    case constructors_statement_kind:
      mark_kept(&constructor_list);
      break;
    case wildcard_statement_kind: {
      auto *w = reinterpret_cast<wildcard_statement *>(s);
      if (!w->keep_sections) break;
      // Select without placing: a scratch wildcard collects nothing.
      for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next) {
        if (!f->the_file || f->just_syms_flag) continue;
        if (w->filename && fnmatch(w->filename, f->filename, FNM_PATHNAME) != 0) continue;
        for (xof_section *sec = f->the_file->sections; sec; sec = sec->next) {
          bool selected = !w->section_list;
          for (wildcard_list *p = w->section_list; p && !selected; p = p->next)
            if (!p->spec.name || name_matches(p->spec.name, sec->name)) selected = true;
          if (selected) sec->flags |= SEC_KEEP;
        }
      }
      break;
    }
    default:
      break;
  }
}

void mark_kept(statement_list *list) {
  for (statement_header *s = list->head; s; s = s->next) mark_kept_one(s);
}

// Keeps the section that defines a root symbol. The lookup doesn't create anything, and an
// unknown, undefined or absolute symbol has no input section to keep and is passed over.
void keep_root(const char *name) {
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, false, false, false);
  if (h && (h->type == lh_defined || h->type == lh_weak_defined) &&
      !xof_is_abs_section(h->u.def.section))
    h->u.def.section->flags |= SEC_KEEP;
}

// The marks must be complete before the target's collection runs, since it works from them. An
// unmarked section that nothing kept refers to may be removed.
void gc_keep_sections() {
  mark_kept(&statement_list_main);
  if (settings.entry_symbol) keep_root(settings.entry_symbol);
  for (undefined_name *u = undefined_name_list; u; u = u->next) keep_root(u->name);
  if (!output_file->target->gc_sections(output_file, &link_info))
    report_message("%P%F: can not remove unreferenced sections: %E\n");
}

// Takes excluded sections out of the output before addresses are given. The statement remains, but
// with a null section, and the sizing and assignment walks pass over it together with its
// children.
void strip_excluded_sections() {
  for (output_section_statement *os = output_section_list; os; os = os->next_output_section) {
    xof_section *s = os->section;
    if (!s || !(s->flags & SEC_EXCLUDE) || s == &xof_abs_section) continue;
    os->section = nullptr;
    for (xof_section **p = &output_file->sections; *p; p = &(*p)->next)
      if (*p == s) {
        *p = s->next;
        // section_tail points at the next field of the last section. If that section is the one
        // removed, the tail moves back to the link that led to it, so later sections are appended
        // to the live list.
        if (output_file->section_tail == &s->next) output_file->section_tail = p;
        --output_file->section_count;
        break;
      }
  }
}

// ---------------------------------------------------------------------------
// Sizing

fill_pattern zero_fill = {1, {0}};

// The size to lay out: the cooked size once there is one, such as after relaxation, and the raw
// size before that.
uint32_t size_of(xof_section *s) { return s->cooked_size ? s->cooked_size : s->raw_size; }

// Whether a section really takes address space in the program. Thread-local sections also have to
// be loaded, because an uninitialised one describes storage made per thread and occupies no room
// in the image.
bool counts_as_loaded(xof_section *s) {
  if (s->flags & SEC_THREAD_LOCAL)
    return (s->flags & SEC_LOAD) && !(s->flags & SEC_NEVER_LOAD);
  return (s->flags & SEC_ALLOC) && !(s->flags & SEC_NEVER_LOAD);
}

// Picks the first memory region whose attributes fit the section. Allocated sections that are
// neither read-only nor code count as data here, in a local copy of the flags, so regions meant
// for data accept .bss as well. The default region is the last resort.
memory_region *default_region(xof_section *s) {
  uint32_t flags = s->flags;
  if ((flags & SEC_ALLOC) && !(flags & (SEC_READONLY | SEC_CODE))) flags |= SEC_DATA;
  for (memory_region *r = memory_region_list; r; r = r->next)
    if ((r->flags & flags) && !(r->not_flags & flags)) return r;
  return lang_find_region("*default*", false);
}

// Reports a region whose current address has left its bounds. An address exactly at the end is
// full but legal. The second test matters when origin + length wraps to 0 at the top of the
// address space: current is then 0, below the origin, yet the section fits.
void check_region(output_section_statement *os, memory_region *region, expression_node *exp,
                  uint32_t base) {
  if ((region->current < region->origin || region->current - region->origin > region->length) &&
      !(region->current == region->origin + region->length && base != 0)) {
    if (exp)
      report_message("%X%P: address 0x%v of %B section %s is not within region %s\n",
                     region->current, os->section->owner, os->section->name, region->name);
    else
      report_message("%X%P: region %s is full (%B section %s)\n", region->name,
                     os->section->owner, os->section->name);
    // Later sections of this region are laid out from its start again instead of from the address
    // that was refused.
    region->current = region->origin;
  }
}

// Fills a gap of size bytes at dot, using the pad in owner if it belongs to the same output
// section and otherwise a new one put in at link. Sizing runs several times, and reuse keeps the
// pads from piling up. A reused pad keeps the fill it was made with.
void insert_padding(statement_header **link, fill_pattern *fill, uint32_t size, xof_section *out,
                    uint32_t dot, statement_header *owner) {
  padding_statement *pad = nullptr;
  if (owner && owner->kind == padding_statement_kind &&
      reinterpret_cast<padding_statement *>(owner)->output_section == out) {
    pad = reinterpret_cast<padding_statement *>(owner);
  } else {
    pad = static_cast<padding_statement *>(statement_alloc(sizeof(padding_statement)));
    pad->header.kind = padding_statement_kind;
    pad->output_section = out;
    pad->fill = fill ? fill : &zero_fill;
    pad->header.next = *link;
    *link = &pad->header;
  }
  pad->output_offset = dot - out->vma;
  pad->size = size;
  out->raw_size += size;
}

struct sizing {
  bool *relax_again;  // none: no relaxation
  // Off while relaxation is under way, when sections may still change size and an overfull region
  // may yet turn out to fit.
  bool check_regions;
};

uint32_t size_list(statement_list *list, output_section_statement *os, fill_pattern *fill,
                   uint32_t dot, const sizing &how);

// Returns the new dot; *link may gain a pad in front of the section.
uint32_t size_input_section(statement_header **link, statement_header *owner,
                            output_section_statement *os, fill_pattern *fill, uint32_t dot) {
  auto *is = reinterpret_cast<input_section_statement *>(*link);
  xof_section *s = is->section;
  xof_section *out = os->section;
  // The contents of such a file lie at fixed addresses elsewhere. The offset is chosen so that
  // output address plus offset gives the section's own address back, and dot doesn't move.
  if (is->ifile && is->ifile->just_syms_flag) {
    s->output_offset = s->vma - out->vma;
    return dot;
  }
  if (os->subsection_alignment != -1) s->alignment_power = uint32_t(os->subsection_alignment);
  if (out->alignment_power < s->alignment_power) out->alignment_power = s->alignment_power;
  // With the output at 0x1000, dot at 0x1006, alignment 4 and a size of 0x10, the pad takes 2
  // bytes, the section's offset is 8 and dot becomes 0x1018. The raw size is then set to the
  // distance from the output's start, 0x18, so the pad isn't counted twice.
  uint32_t aligned = align_up(dot, 1u << s->alignment_power);
  if (aligned != dot) insert_padding(link, fill, aligned - dot, out, dot, owner);
  s->output_offset = aligned - out->vma;
  dot = aligned + size_of(s);
  out->raw_size = dot - out->vma;
  return dot;
}

// Gives an output section its address, sizes its contents through size_list and moves its memory
// region on. The address comes from the script's expression, or else from the region's current
// address raised to the section's alignment. Returns the dot for what follows.
uint32_t size_output_section(output_section_statement *os, uint32_t dot, const sizing &how) {
  xof_section *s = os->section;
  bool relocatable = xof_link_relocatable(&link_info);
  if (s == &xof_abs_section) return dot;
  if (!os->addr_tree) {
    // A section without a region, or an allocated one still in the default region, is matched
    // against the regions by its flags in each pass, since the flags may have gained bits from the
    // contents.
    if (!os->region ||
        (std::strcmp(os->region->name, "*default*") == 0 && (s->flags & (SEC_ALLOC | SEC_LOAD))))
      os->region = default_region(s);
    if (how.check_regions && !relocatable && counts_as_loaded(s) && s->raw_size != 0 &&
        std::strcmp(os->region->name, "*default*") == 0) {
      bool other = false;
      for (memory_region *r = memory_region_list; r; r = r->next)
        if (std::strcmp(r->name, "*default*") != 0) other = true;
      if (other) {
        if (settings.check_section_addresses)
          report_message("%P%F: error: no memory region specified for loadable section `%s'\n",
                         s->name);
        else
          report_message("%P: warning: no memory region specified for loadable section `%s'\n",
                         s->name);
      }
    }
    dot = os->region->current;
    if (os->section_alignment == -1) {
      uint32_t aligned = align_up(dot, 1u << s->alignment_power);
      if (aligned != dot && settings.warn_section_align)
        report_message("%P: warning: changing start of section %s by %u bytes\n", s->name,
                       aligned - dot);
      dot = aligned;
    }
  } else {
    // processed is -1 while the section's own address is being worked out, 0 while its contents
    // are sized and 1 when it is done.
    os->processed = -1;
    expression_value r = expr_fold(os->addr_tree, absolute_output_section, phase_allocating,
                                   dot, &dot);
    os->processed = 0;
    if (!r.valid)
      report_message("%F%S: non constant or forward reference address expression for section "
                     "%s\n",
                     os->name);
    // An address expression may be relative to another output section; adding that section's
    // address makes it absolute.
    dot = r.value + (r.section && r.section->section ? r.section->section->vma : 0);
  }
  if (os->section_alignment != -1) dot = align_up(dot, 1u << os->section_alignment);
  // The load address follows the run address for now. If a load base exists, assign_list replaces
  // it when the expressions are evaluated.
  s->vma = s->lma = dot;
  s->user_set_vma = 1;
  s->output_offset = 0;
  s->raw_size = 0;
  size_list(&os->children, os, os->fill, dot, how);
  // For a block value of 128, a section at 0x1000 with 0x90 bytes ends at 0x1090, which is rounded
  // up to 0x1100, so its size becomes 0x100.
  uint32_t end = align_up(s->vma + s->raw_size, os->block_value ? os->block_value : 1);
  s->raw_size = end - s->vma;
  dot = s->vma + s->raw_size;
  // Uninitialised thread-local data has a size but takes no room in the image, so the next section
  // starts at the same address.
  if ((s->flags & SEC_THREAD_LOCAL) && !(s->flags & SEC_HAS_CONTENTS) && !relocatable)
    dot = s->vma;
  os->processed = 1;
  if (os->update_dot_tree)
    expr_fold(os->update_dot_tree, absolute_output_section, phase_allocating, dot, &dot);
  if (os->region && !((s->flags & SEC_NEVER_LOAD) && !(s->flags & (SEC_ALLOC | SEC_LOAD)))) {
    os->region->current = dot;
    if (how.check_regions) check_region(os, os->region, os->addr_tree, s->vma);
    if (!os->load_region && !os->load_base) os->load_region = os->region;
    // A section that runs in one region and is loaded from another takes space in both. If the
    // load region stands at 0x800 and the section has 0x100 bytes, its load base is 0x800 and the
    // region moves on to 0x900.
    if (os->load_region && os->load_region != os->region) {
      os->load_base = expr_int(os->load_region->current);
      os->load_region->current += s->raw_size;
      if (how.check_regions) check_region(os, os->load_region, nullptr, s->lma);
    }
  }
  return dot;
}

uint32_t data_size(int type) {
  switch (type) {
    case QUAD:
    case SQUAD:
      return 8;
    case LONG:
      return 4;
    case SHORT:
      return 2;
    case BYTE:
      return 1;
    default:
      VORK_ABORT();
  }
}

// Walks a statement list with dot as the running address and gives each item its offset in the
// output section. Nested lists pass dot in and take it back. A fill statement changes the fill for
// the rest of its own list and for lists nested after it, not for the caller's.
uint32_t size_list(statement_list *list, output_section_statement *os, fill_pattern *fill,
                   uint32_t dot, const sizing &how) {
  statement_header *owner = nullptr;  // the statement whose next field is *link
  for (statement_header **link = &list->head; *link; link = &(*link)->next) {
    statement_header *s = *link;
    switch (s->kind) {
      case output_section_statement_kind: {
        auto *child = reinterpret_cast<output_section_statement *>(s);
        if (child->section) dot = size_output_section(child, dot, how);
        break;
      }
      case data_statement_kind: {
        auto *d = reinterpret_cast<data_statement *>(s);
        xof_section *out = os->section;
        d->output_offset = dot - out->vma;
        d->output_section = out;
        // The value isn't wanted yet, as symbols may still move; assign_list evaluates it again
        // for good. Here the size decides how far dot goes, and it depends on the data type alone.
        expr_fold(d->exp, absolute_output_section, phase_allocating, dot, &dot);
        uint32_t size = data_size(d->type);
        dot += size;
        out->raw_size += size;
        out->flags |= SEC_HAS_CONTENTS;
        if (!(os->flags & SEC_NEVER_LOAD)) out->flags |= SEC_ALLOC | SEC_LOAD;
        break;
      }
      case reloc_statement_kind: {
        auto *r = reinterpret_cast<reloc_statement *>(s);
        xof_section *out = os->section;
        r->output_offset = dot - out->vma;
        r->output_section = out;
        uint32_t size = xof_get_reloc_size(r->howto);
        dot += size;
        out->raw_size += size;
        break;
      }
      case wildcard_statement_kind:
        dot = size_list(&reinterpret_cast<wildcard_statement *>(s)->children, os, fill, dot, how);
        break;
      case group_statement_kind:
        dot = size_list(&reinterpret_cast<group_statement *>(s)->children, os, fill, dot, how);
        break;
      case constructors_statement_kind:
        dot = size_list(&constructor_list, os, fill, dot, how);
        break;
      case object_symbols_statement_kind:
        link_info.per_file_symbols_section = os->section;
        break;
      case input_section_statement_kind: {
        auto *is = reinterpret_cast<input_section_statement *>(s);
        xof_section *sec = is->section;
        // In a relaxing pass the target may shrink the section's cooked size, and again reports
        // that another pass is worthwhile. In a plain pass a section without a cooked size starts
        // from its raw size.
        if (how.relax_again) {
          bool again = false;
          if (!sec->owner->target->relax_section(sec->owner, sec, &link_info, &again))
            report_message("%P%F: can't relax section: %E\n");
          if (again) *how.relax_again = true;
        } else if (sec->cooked_size == 0) {
          sec->cooked_size = sec->raw_size;
        }
        // A pad of a former pass sits right before this statement.
        dot = size_input_section(link, owner, os, fill, dot);
        while (*link != s) link = &(*link)->next;
        break;
      }
      case fill_statement_kind: {
        auto *f = reinterpret_cast<fill_statement *>(s);
        f->output_section = os->section;
        fill = f->fill;
        break;
      }
      case assignment_statement_kind: {
        auto *a = reinterpret_cast<assignment_statement *>(s);
        uint32_t newdot = dot;
        expr_fold(a->exp, os, phase_allocating, dot, &newdot);
        // Moving dot inside an output section leaves a gap to fill: from 0x1006, an assignment of
        // 0x1010 makes a pad of 10 bytes. At the top level there is no section to fill, and the
        // default region's current address moves instead.
        if (newdot != dot) {
          if (os == absolute_output_section) {
            lang_find_region("*default*", false)->current = newdot;
          } else if (os->section) {
            // The pad of a former pass, right after the assignment, is
            // reused; the walk goes on after it.
            statement_header *after = s->next;
            statement_header *reuse = nullptr;
            if (after && after->kind == padding_statement_kind &&
                reinterpret_cast<padding_statement *>(after)->output_section == os->section)
              reuse = after;
            if (reuse) {
              insert_padding(&after->next, fill, newdot - dot, os->section, dot, reuse);
            } else {
              insert_padding(&s->next, fill, newdot - dot, os->section, dot, nullptr);
            }
            // Stepping link onto the pad makes the loop carry on behind it. If the walk met the
            // pad as a statement, the padding case would set its size back to 0.
            link = &s->next;
          }
          if (os->section && !(os->flags & (SEC_NEVER_LOAD | SEC_ALLOC)))
            os->section->flags |= SEC_ALLOC;
        }
        dot = newdot;
        break;
      }
      case padding_statement_kind: {
        auto *p = reinterpret_cast<padding_statement *>(s);
        // A pad from an earlier pass is emptied when it is met. If a gap is still needed there,
        // the input section that follows fills it in again through owner; if not, it stays at size
        // 0 and produces nothing.
        p->size = 0;
        p->output_offset = dot - (p->output_section ? p->output_section->vma : 0);
        break;
      }
      case file_section_pair_statement_kind:
        VORK_INTERNAL_ERROR();
      default:
        break;
    }
    // Read from *link, not s, because an assignment may have moved link on to its pad.
    owner = *link;
  }
  return dot;
}

// One complete layout pass from address 0. The raw sizes of the output sections are rebuilt in it
// and copied to the cooked sizes at the end. Before another pass, reset_regions has to put the
// regions back, or sections would be laid out after the previous pass's end.
void size_sections(bool *relax_again, bool check_regions) {
  ++statement_pass;
  data_segment.phase = 0;
  sizing how = {relax_again, check_regions};
  size_list(&statement_list_main, absolute_output_section, nullptr, 0, how);
  for (xof_section *s = output_file->sections; s; s = s->next) s->cooked_size = s->raw_size;
}

// Must come after do_assignments, which still reads the raw sizes of the last layout, and before
// the next size_sections, which starts its regions from current.
void reset_regions() {
  for (memory_region *r = memory_region_list; r; r = r->next) {
    r->last_size = r->current - r->origin;
    r->current = r->origin;
  }
  for (xof_section *s = output_file->sections; s; s = s->next) s->raw_size = 0;
}

// ---------------------------------------------------------------------------
// Assignments

uint32_t assign_list(statement_list *list, output_section_statement *os, uint32_t dot) {
  for (statement_header *s = list->head; s; s = s->next) {
    switch (s->kind) {
      case output_section_statement_kind: {
        auto *child = reinterpret_cast<output_section_statement *>(s);
        if (!child->section) break;
        // Dot is taken from the address the sizing gave, not carried over from the section before.
        // After the children it is set from the section's size, which includes rounding that the
        // children's sizes don't add up to.
        dot = child->section->vma;
        assign_list(&child->children, child, dot);
        dot = child->section->vma + child->section->raw_size;
        if (child->update_dot_tree)
          expr_fold(child->update_dot_tree, absolute_output_section, phase_final, dot, &dot);
        // The load base is evaluated in the final phase, so it may refer to symbols and sections
        // that come later in the script.
        if (child->load_base)
          child->section->lma = expr_get_abs_int(child->load_base, 0, "load base", phase_final);
        break;
      }
      case wildcard_statement_kind:
        dot = assign_list(&reinterpret_cast<wildcard_statement *>(s)->children, os, dot);
        break;
      case group_statement_kind:
        dot = assign_list(&reinterpret_cast<group_statement *>(s)->children, os, dot);
        break;
      case constructors_statement_kind:
        dot = assign_list(&constructor_list, os, dot);
        break;
      case assignment_statement_kind:
        expr_fold(reinterpret_cast<assignment_statement *>(s)->exp, os, phase_final, dot, &dot);
        break;
      case data_statement_kind: {
        auto *d = reinterpret_cast<data_statement *>(s);
        expression_value v = expr_fold(d->exp, absolute_output_section, phase_final, dot, &dot);
        if (!v.valid) report_message("%F%P: invalid data statement\n");
        d->value = uint64_t(int64_t(int32_t(v.value +
                                            (v.section && v.section->section
                                                 ? uint32_t(v.section->section->vma)
                                                 : 0))));
        // Keep the 32-bit value; SQUAD's high word is settled when written.
        d->value &= 0xffffffffu;
        // These steps must match those in size_list, or symbols assigned further on would get
        // addresses that differ from the layout.
        dot += data_size(d->type);
        break;
      }
      case reloc_statement_kind: {
        auto *r = reinterpret_cast<reloc_statement *>(s);
        expression_value v =
            expr_fold(r->addend_exp, absolute_output_section, phase_final, dot, &dot);
        if (!v.valid) report_message("%F%P: invalid reloc statement\n");
        r->addend_value = v.value;
        dot += xof_get_reloc_size(r->howto);
        break;
      }
      case input_section_statement_kind:
        dot += size_of(reinterpret_cast<input_section_statement *>(s)->section);
        break;
      case padding_statement_kind:
        dot += reinterpret_cast<padding_statement *>(s)->size;
        break;
      case file_section_pair_statement_kind:
        VORK_INTERNAL_ERROR();
      default:
        break;
    }
  }
  return dot;
}

// Evaluates the script's assignments, data and relocation values against the current layout. It
// changes no sizes, so after another layout pass it has to be run again for the values to be
// right.
void do_assignments() {
  ++statement_pass;
  assign_list(&statement_list_main, absolute_output_section, 0);
}

// Defines names such as .startof..text and .sizeof..text, but just those that something refers to
// and nobody has defined. It runs when the layout is final, because the values are stored as plain
// absolute numbers.
void define_startof_sizeof() {
  if (xof_link_relocatable(&link_info)) return;
  for (xof_section *s = output_file->sections; s; s = s->next) {
    for (int which = 0; which < 2; ++which) {
      std::string name = std::string(which ? ".sizeof." : ".startof.") + s->name;
      xof_link_hash_entry *h =
          xof_link_hash_lookup(link_info.hash, name.c_str(), false, false, true);
      if (!h || (h->type != lh_undefined && h->type != lh_weak_undefined)) continue;
      h->type = lh_defined;
      h->u.def.section = &xof_abs_section;
      h->u.def.value = which ? size_of(s) : s->vma;
    }
  }
}

// Compares the load ranges of sections that take up address space, each with those before it, and
// reports at most one overlap per section. Ends are inclusive: 0x100 bytes at 0x1000 end at 0x10ff
// and don't clash with a section at 0x1100. Empty sections are skipped, as their end would lie
// before their start.
void check_section_addresses() {
  std::vector<xof_section *> earlier;
  for (xof_section *s = output_file->sections; s; s = s->next) {
    if (!counts_as_loaded(s) || s->raw_size == 0) continue;
    uint32_t s_start = s->lma, s_end = s_start + s->raw_size - 1;
    for (xof_section *o : earlier) {
      uint32_t o_start = o->lma, o_end = o_start + o->raw_size - 1;
      if (!(s_end < o_start || o_end < s_start)) {
        report_message("%X%P: section %s [%V -> %V] overlaps section %s [%V -> %V]\n", s->name,
                       s_start, s_end, o->name, o_start, o_end);
        break;
      }
    }
    earlier.push_back(s);
  }
}

// Sets the start address from the first thing that works: a defined symbol of the entry's name,
// the name read as a number, or the start of .text. A missing entry is mentioned just when one was
// asked for and the output isn't relocatable or shared.
void set_entry() {
  const char *name = settings.entry_symbol;
  bool warn = true;
  if (!name) {
    name = "start";
    warn = false;
  } else if (xof_link_relocatable(&link_info) || settings.shared) {
    warn = false;
  }
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, false, false, true);
  if (h && (h->type == lh_defined || h->type == lh_weak_defined) && h->u.def.section->output_section) {
    xof_section *sec = h->u.def.section;
    // The symbol's value is relative to its input section, so the offset within the output section
    // and that section's address are added.
    xof_vma value = h->u.def.value + sec->output_section->vma + sec->output_offset;
    if (!xof_set_start_address(output_file, value))
      report_message("%P%F:%s: can't set start address\n", name);
    return;
  }
  const char *end = nullptr;
  xof_vma value = xof_scan_vma(name, &end, 0);
  // The whole name has to be a number. The symbol was tried before this, so a symbol whose name
  // looks like a number wins.
  if (end && *end == '\0' && end != name) {
    if (!xof_set_start_address(output_file, value))
      report_message("%P%F: can't set start address\n");
    return;
  }
  xof_section *text = xof_get_section_by_name(output_file, ".text");
  if (text) {
    if (warn)
      report_message("%P: warning: cannot find entry symbol %s; defaulting to %V\n", name,
                     uint32_t(text->vma));
    xof_set_start_address(output_file, text->vma);
  } else if (warn) {
    report_message("%P: warning: cannot find entry symbol %s; not setting start address\n",
                   name);
  }
}

// ---------------------------------------------------------------------------
// Output

uint8_t *fill_bytes(fill_pattern *fill) { return fill->data; }

// For outputs without a byte order (S-records, binary): the order of the
// first input, big-endian when there is none.
bool first_loaded_is_little() {
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next)
    if (f->the_file) return f->the_file->target->byte_order == xof_endian_little;
  return false;
}

// Translates the laid-out statements into the link orders that final_link writes out. Statements
// that produce no bytes in the file make none, such as sections in an output without contents.
void build_link_order(statement_header *s, void *) {
  switch (s->kind) {
    case input_section_statement_kind: {
      auto *is = reinterpret_cast<input_section_statement *>(s);
      xof_section *sec = is->section;
      xof_section *out = sec->output_section;
      if (!out || out == &xof_abs_section || (is->ifile && is->ifile->just_syms_flag)) break;
      if (!(out->flags & SEC_HAS_CONTENTS) &&
          !((out->flags & SEC_LOAD) && (out->flags & SEC_THREAD_LOCAL)))
        break;
      if (out->owner != output_file) VORK_INTERNAL_ERROR();
      xof_link_order *l = xof_new_link_order(output_file, out);
      if (!l) report_message("%P%F: xof_new_link_order failed\n");
      l->offset = uint32_t(sec->output_offset);
      l->size = size_of(sec);
      // A never-loaded section isn't copied. Its extent is covered by a one-byte zero pattern
      // instead, so what follows keeps its offset.
      if (sec->flags & SEC_NEVER_LOAD) {
        static const uint8_t zero = 0;
        l->type = lo_data;
        l->u.data.size = 1;
        l->u.data.contents = &zero;
      } else {
        l->type = lo_indirect;
        l->u.indirect.section = sec;
      }
      break;
    }
    case data_statement_kind: {
      auto *d = reinterpret_cast<data_statement *>(s);
      xof_link_order *l = xof_new_link_order(output_file, d->output_section);
      if (!l) report_message("%P%F: xof_new_link_order failed\n");
      // The link order keeps a pointer to these bytes until final_link runs, so they come from
      // statement memory and not from the stack.
      auto *buffer = static_cast<uint8_t *>(statement_alloc(8));
      std::memset(buffer, 0, 8);
      bool big;
      if (output_file->target->byte_order == xof_endian_big)
        big = true;
      else if (output_file->target->byte_order == xof_endian_little)
        big = false;
      else if (settings.endian != endian_unset)
        big = settings.endian == endian_big;
      else
        big = !first_loaded_is_little();
      uint32_t value = uint32_t(d->value);
      uint32_t size = data_size(d->type);
      // Writes the low bytes of v in the chosen order. For 0x1234 in two bytes, big-endian puts
      // 0x34 at index 1 and 0x12 at index 0; little-endian does the reverse.
      auto put = [&](uint8_t *at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
          at[big ? bytes - 1 - i : i] = uint8_t(v >> (8 * i));
      };
      // Values are kept in 32 bits, so the upper half of an eight-byte item is made here. SQUAD
      // repeats the sign: 0xffffffff gets a high word of 0xffffffff, while QUAD gets 0. In
      // big-endian order the high word comes first.
      if (d->type == QUAD || d->type == SQUAD) {
        uint32_t high = (d->type == SQUAD && (value & 0x80000000u)) ? 0xffffffffu : 0;
        put(buffer + (big ? 4 : 0), value, 4);
        put(buffer + (big ? 0 : 4), high, 4);
      } else {
        put(buffer, value, int(size));
      }
      l->type = lo_data;
      l->offset = d->output_offset;
      l->size = size;
      l->u.data.size = size;
      l->u.data.contents = buffer;
      break;
    }
    case reloc_statement_kind: {
      auto *r = reinterpret_cast<reloc_statement *>(s);
      xof_link_order *l = xof_new_link_order(output_file, r->output_section);
      if (!l) report_message("%P%F: xof_new_link_order failed\n");
      auto *p = static_cast<xof_link_order_reloc *>(statement_alloc(sizeof(xof_link_order_reloc)));
      p->reloc = r->reloc;
      p->addend = int32_t(r->addend_value);
      if (r->name) {
        l->type = lo_symbol_reloc;
        p->u.name = r->name;
      } else {
        l->type = lo_section_reloc;
        // A relocation must refer to an output section. If the statement names an input section,
        // its output section is used and the offset of the input within it is added to the addend.
        if (r->section->owner == output_file) {
          p->u.section = r->section;
        } else {
          p->u.section = r->section->output_section;
          p->addend += int32_t(r->section->output_offset);
        }
      }
      l->offset = r->output_offset;
      l->size = xof_get_reloc_size(r->howto);
      l->u.reloc.p = p;
      break;
    }
    case padding_statement_kind: {
      auto *p = reinterpret_cast<padding_statement *>(s);
      if (!p->output_section || !(p->output_section->flags & SEC_HAS_CONTENTS) || !p->size)
        break;
      xof_link_order *l = xof_new_link_order(output_file, p->output_section);
      if (!l) report_message("%P%F: xof_new_link_order failed\n");
      l->type = lo_data;
      l->offset = p->output_offset;
      l->size = p->size;
      // The pattern's own length, which is separate from the length of the gap in l->size that it
      // is to cover.
      l->u.data.size = p->fill->size;
      l->u.data.contents = fill_bytes(p->fill);
      break;
    }
    default:
      break;
  }
}

// Names that split_output_sections leaves whole. Entries in a stab string table are found by their
// offset from its start, which would no longer hold if the table were cut.
bool unsplittable_section_name(const char *name) {
  size_t n = std::strlen(name);
  if (std::strncmp(name, ".stab", 5) == 0 && n >= 3 && std::strcmp(name + n - 3, "str") == 0)
    return true;
  return std::strcmp(name, "$TRZ_STRINGS$") == 0;
}

// A new piece of a section being split: the name without its trailing
// digits (and dot), then "." and the first number not in use.
xof_section *clone_output_section(xof_section *old, int *counter) {
  std::string base = old->name;
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.size() > 1 && base.back() == '.') base.pop_back();
  std::string name;
  do {
    // The first piece cut from .text is .text.0. Cutting that one strips it back to .text, and the
    // counter goes on to .text.1 instead of .text.0.0.
    name = base + "." + std::to_string((*counter)++);
  } while (xof_get_section_by_name(output_file, name.c_str()));
  const char *kept = statement_strdup(name.c_str());
  xof_section *piece = xof_make_section_anyway(output_file, kept);
  // The piece also gets a symbol of its own name at its start, created if it doesn't exist yet.
  xof_link_hash_entry *h =
      piece ? xof_link_hash_lookup(link_info.hash, kept, true, false, false) : nullptr;
  if (!piece || !h) report_message("%F%P: clone section failed: %E\n");
  h->type = lh_defined;
  h->u.def.value = 0;
  h->u.def.section = piece;
  piece->flags = old->flags;
  piece->vma = old->vma;
  piece->user_set_vma = old->user_set_vma;
  piece->lma = old->lma;
  piece->output_offset = old->output_offset;
  piece->alignment_power = old->alignment_power;
  piece->raw_size = piece->cooked_size = 0;
  piece->reloc_count = 0;
  piece->lineno_count = 0;
  piece->output_section = piece;
  return piece;
}

// Cuts output sections that exceed the limits on relocations, line numbers or bytes into several,
// between link orders. A link order isn't divided, so a piece may exceed a limit when one order
// alone does. With a byte limit of 0x100, three orders of 0x80 give pieces of 0x100 and 0x80.
void split_output_sections() {
  bool relocatable = xof_link_relocatable(&link_info);
  std::vector<xof_section *> originals;
  // The sections are collected first because cutting adds new ones to the output's list; walking
  // the list itself could visit the pieces again.
  for (xof_section *s = output_file->sections; s; s = s->next) originals.push_back(s);
  for (xof_section *section : originals) {
    if (unsplittable_section_name(section->name)) continue;
    int counter = 0;
    uint32_t relocs = 0, lines = 0, bytes = 0;
    xof_section *piece = section;
    xof_link_order *previous = nullptr;
    for (xof_link_order *l = section->link_order_head; l; previous = l, l = l->next) {
      uint32_t own_relocs = 0, own_lines = 0, own_bytes = 0;
      if (l->type == lo_indirect) {
        xof_section *in = l->u.indirect.section;
        if (link_info.strip == 0 || link_info.strip == 2) own_lines = in->lineno_count;
        if (relocatable) own_relocs = in->reloc_count;
        own_bytes = size_of(in);
      } else if ((l->type == lo_section_reloc || l->type == lo_symbol_reloc) && relocatable) {
        own_relocs = 1;
      }
      // A piece takes link orders while it stays within the limits.
      if (previous && (uint64_t(relocs) + own_relocs > settings.split_by_reloc ||
                       uint64_t(lines) + own_lines > settings.split_by_reloc ||
                       uint64_t(bytes) + own_bytes > settings.split_by_file)) {
        uint32_t shift = l->offset;
        xof_section *next = clone_output_section(piece, &counter);
        next->raw_size = piece->raw_size - shift;
        if (piece->cooked_size) next->cooked_size = piece->cooked_size - shift;
        piece->raw_size = shift;
        if (piece->cooked_size) piece->cooked_size = shift;
        next->vma = piece->vma + shift;
        next->lma = piece->lma + shift;
        next->link_order_head = l;
        next->link_order_tail = piece->link_order_tail;
        previous->next = nullptr;
        piece->link_order_tail = previous;
        // The moved orders count from the new piece's start, and the input sections behind them
        // are pointed at it. A later cut in the same section works on these adjusted offsets, so
        // shift is relative to the current piece.
        for (xof_link_order *m = l; m; m = m->next) {
          m->offset -= shift;
          if (m->type == lo_indirect) {
            m->u.indirect.section->output_section = next;
            m->u.indirect.section->output_offset = m->offset;
          }
        }
        relocs = own_relocs;
        lines = own_lines;
        bytes = own_bytes;
        piece = next;
      } else {
        relocs += own_relocs;
        lines += own_lines;
        bytes += own_bytes;
      }
    }
  }
}

void write_output() {
  // The error is cleared so that, after a failed final link, a recorded error can be told from
  // none. The general message is printed just in the first case; the run ends with status 1 in
  // both.
  xof_set_error(xof_error_none);
  lang_walk_statements(build_link_order, nullptr);
  if (settings.split_by_reloc != 0xffffffffu || settings.split_by_file != 0xffffffffu)
    split_output_sections();
  if (!output_file->target->final_link(output_file, &link_info)) {
    if (xof_get_error() != xof_error_none) report_message("%F%P: final link failed: %E\n");
    exit_with_cleanup(1);
  }
}

// Runs before the output is opened, so that open_output can compare identities. Searched libraries
// are left out: their names aren't paths yet.
void note_inputs(statement_header *s, void *) {
  if (s->kind != input_file_statement_kind) return;
  auto *f = reinterpret_cast<input_file_statement *>(s);
  if (f->real && f->filename && !f->search_dirs_flag) note_input_identity(f->filename);
}

// False when the copy could not be made (any partial copy is removed).
bool copy_to_exe_name() {
  const char *name = settings.output_file_name;
  size_t len = std::strlen(name);
  // A name that ends in .exe or .dll in whatever case needs no copy, and that counts as success.
  if (len >= 4 && (strcasecmp(name + len - 4, ".exe") == 0 ||
                   strcasecmp(name + len - 4, ".dll") == 0))
    return true;
  std::string dst = std::string(name) + ".exe";
  FILE *src = std::fopen(name, "rb");
  if (!src) {
    report_message("%X%P: unable to open for source of copy `%s'\n", name);
    return false;
  }
  FILE *out = std::fopen(dst.c_str(), "wb");
  if (!out) {
    std::fclose(src);
    report_message("%X%P: unable to open for destination of copy `%s'\n", dst.c_str());
    return false;
  }
  char block[4096];
  size_t n;
  bool failed = false;
  while ((n = std::fread(block, 1, sizeof block, src)) > 0) {
    if (std::fwrite(block, 1, n, out) != n) {
      report_message("%P: Error writing file `%s'\n", dst.c_str());
      failed = true;
      break;
    }
  }
  std::fclose(src);
  // Buffered data may be written as late as this, so a full disk can show up on closing. fclose is
  // called even after a failed write; the second message is then left out.
  if (std::fclose(out) != 0 && !failed) {
    report_message("%P: Error closing file `%s'\n", dst.c_str());
    failed = true;
  }
  // A partial copy is worse than none.
  if (failed) unlink(dst.c_str());
  return !failed;
}

// At exit the inputs are closed: an archive takes the members it opened
// with it, whether they joined the link or not.
void close_input_files() {
  for (input_file_statement *f = input_file_chain.head; f; f = f->input_chain_next) {
    if (!f->the_file) continue;
    xof_file *file = f->the_file;
    // Cleared before the file is closed, so the entry doesn't keep a pointer to a closed file.
    f->the_file = nullptr;
    xof_close(file);
  }
}

}  // namespace

// Runs the whole link in its fixed order: open the output, load the inputs, choose and place
// sections, lay them out, evaluate the assignments and write. It doesn't return to its caller;
// each way through ends in exit_with_cleanup.
void lang_perform_link_and_finish() {
  install_link_callbacks();
  register_exit_handler(close_input_files);
  library_input_tail = &link_info.input_files;
  while (*library_input_tail) library_input_tail = &(*library_input_tail)->link_next;
  lang_walk_statements(note_inputs, nullptr);
  bool relocatable = xof_link_relocatable(&link_info);

  // The link proper.
  input_target = settings.emulation_target;
  open_output_statements(statement_list_main.head);
  if (current_emulation->create_output_sections) current_emulation->create_output_sections();
  lang_enter_all_undefined();
  std::unordered_map<std::string, std::vector<xof_section *>> linked_table;
  linked_table.reserve(42);
  already_linked = &linked_table;
  // The walk that opened the output also followed target statements. Loading starts over from the
  // emulation's target and meets those statements again in their order.
  input_target = settings.emulation_target;
  load_list(&statement_list_main, false);
  // The roots of --gc-sections: the entry symbol in front of the -u names.
  static undefined_name entry_root;
  if (settings.entry_symbol) {
    // The entry symbol is put in front by linking a node to the existing list, which itself stays
    // unchanged. The node is static because link_info keeps a pointer to it.
    entry_root = {undefined_name_list, settings.entry_symbol};
    link_info.gc_roots = &entry_root;
  } else {
    link_info.gc_roots = undefined_name_list;
  }
  if (current_emulation->after_inputs_open) current_emulation->after_inputs_open();
  // The table is a local of this function and serves loading alone. With the pointer cleared,
  // section_already_linked no longer enters sections in it.
  already_linked = nullptr;
  check_inputs();
  if (settings.version_exports_section) lang_version_from_exports();
  ctor_build_sets();
  if (settings.remove_unreferenced_sections) gc_keep_sections();
  if (output_file->target->merge_sections)
    output_file->target->merge_sections(output_file, &link_info);
  allocate_commons();
  default_common_section = nullptr;
  map_inputs(&statement_list_main, absolute_output_section);
  place_orphans();
  if (!relocatable) {
    if (output_section_statement *text = lang_find_output_section(".text"))
      if (text->section) {
        if (settings.text_read_only)
          text->section->flags |= SEC_READONLY;
        else
          text->section->flags &= ~uint32_t(SEC_READONLY);
      }
  }
  if (current_emulation->before_address_allocation)
    current_emulation->before_address_allocation();
  // This has to come before sizing, so that removed sections get no address and take no space in
  // their region.
  if (!relocatable) strip_excluded_sections();
  lang_record_program_headers();
  size_sections(nullptr, !settings.relax);
  if (settings.relax) {
    bool again;
    do {
      // Relaxation needs addresses to judge distances, so each round evaluates the symbols for the
      // present layout, resets the regions and lays out again. Shrinking one section can bring
      // others within reach, so it goes on until a round reports no further change.
      again = false;
      do_assignments();
      reset_regions();
      size_sections(&again, false);
      // A target can ask for one more round after things have settled. The flag is cleared as the
      // round is granted, so it doesn't repeat by itself.
      if (!again && (link_info.flags & XOF_LINK_RELAX_FINAL_PASS)) {
        link_info.flags &= ~uint32_t(XOF_LINK_RELAX_FINAL_PASS);
        again = true;
      }
    } while (again);
    // The last layout runs without relaxing, on the sizes reached, and checks the regions now that
    // those sizes are final.
    do_assignments();
    reset_regions();
    size_sections(nullptr, true);
  }
  if (current_emulation->after_address_allocation) current_emulation->after_address_allocation();
  define_startof_sizeof();
  // Evaluates the script once more on the final layout and after .startof. and .sizeof. names are
  // defined, so the values written to the output are these.
  do_assignments();
  if (!relocatable && settings.check_section_addresses) check_section_addresses();
  if (current_emulation->finish_link) current_emulation->finish_link();
  set_entry();

  // Main's last steps.
  uint32_t flags = output_file->flags;
  if (relocatable)
    flags &= ~uint32_t(EXEC_P);
  else
    flags |= EXEC_P;
  xof_set_file_flags(output_file, flags);
  write_output();
  if (map_stream) lang_print_map();
  if (settings.cross_reference) print_cross_reference_table(map_stream ? map_stream : stdout);
  if (!nocrossref_lists.empty()) check_no_cross_refs();
  // Errors reported along the way may have cleared keep_output. The output is then not closed as a
  // finished file, and the run falls through to the failing exit below.
  if (settings.keep_output || settings.keep_output_on_errors) {
    xof_file *out = output_file;
    output_file = nullptr;
    if (!xof_close(out)) report_message("%F%B: final close failed: %E\n", out);
    // A failed copy fails the run; the output itself stays.
    bool copied = relocatable || !settings.force_exe_suffix || copy_to_exe_name();
    if (settings.statistics) {
      // Processor time, not elapsed time, split into seconds and millionths: 1.25 prints as
      // 1.250000.
      double t = double(std::clock()) / CLOCKS_PER_SEC;
      long sec = long(t);
      std::fprintf(stderr, "%s: total time in link: %ld.%06ld\n", program_name, sec,
                   long((t - double(sec)) * 1e6));
      std::fprintf(stderr, "%s: data size %ld\n", program_name,
                   long(static_cast<char *>(sbrk(0)) - &__data_start));
    }
    // The output is complete, so the name and the delete flag are cleared before leaving and the
    // cleanup doesn't remove it, even if the copy failed and the status is 1.
    settings.output_file_name = nullptr;
    settings.delete_output_on_failure = false;
    std::fflush(stdout);
    exit_with_cleanup(copied ? 0 : 1);
  }
  if (settings.trace_files)
    report_message("%P: link errors found, deleting executable `%s'\n",
                   settings.output_file_name);
  exit_with_cleanup(1);
}

}  // namespace vork
