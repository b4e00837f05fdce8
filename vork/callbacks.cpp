// The link-event callbacks through which the object-file library reports to
// vork: members pulled from archives, multiple definitions, undefined
// references, relocation overflows and the rest.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/alloc.h"
#include "vork/constructor_sets.h"
#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/parser.h"
#include "vork/stages.h"
#include "vork/statements.h"
#include "xof/hash.h"
#include "xof/reloc.h"

namespace vork {

namespace {

// Turns link events into messages and, for some, into changes to the settings, the symbol table or
// the constructor sets. install_link_callbacks puts the handlers into link_callbacks and hangs
// that table on link_info, through which the library reaches them. The handlers that return bool
// return true on every path, so trouble is signalled through the message codes and the settings
// instead. The variables here last from call to call and keep repeated reports short.
std::string last_undefined;
// Repeats of last_undefined in a row: 0 at its first reference, 5 at its sixth.
int undefined_count = 0;
std::unordered_set<std::string> warned_once;
std::unordered_set<std::string> coded_error_names;
// Changed by coded_error with code -1; decides whether an error with code 1 also gives up the
// output file.
bool coded_error_fails_link = true;

// A dropped input section is recognised by an output section that is the absolute section. One
// that is absolute itself does not count, nor does null or a section with no output section set.
bool in_discarded_section(xof_section *section) {
  return section && !xof_is_abs_section(section) && section->output_section &&
         xof_is_abs_section(section->output_section);
}

bool archive_header_printed = false;

// The map's line for a member pulled in: the member, the file that needed
// it and the symbol.
void map_archive_member(xof_file *member, const char *name) {
  xof_link_hash_entry *h = xof_link_hash_lookup(link_info.hash, name, false, false, true);
  xof_file *cause = nullptr;
  if (h) {
    // While the symbol is undefined, the cause is the file recorded with the reference; once it is
    // defined or common, it is the owner of the symbol's section. Other states leave cause null,
    // and the map line then names no file.
    switch (h->type) {
      case lh_undefined:
      case lh_weak_undefined:
        cause = h->u.undef.file;
        break;
      case lh_defined:
      case lh_weak_defined:
        cause = h->u.def.section ? h->u.def.section->owner : nullptr;
        break;
      case lh_common:
        cause = h->u.c.p && h->u.c.p->section ? h->u.c.p->section->owner : nullptr;
        break;
      default:
        break;
    }
  }
  if (!archive_header_printed) {
    std::fputs("Archive member included because of file (symbol)\n\n", map_stream);
    archive_header_printed = true;
  }
  size_t length;
  if (member->my_archive) {
    std::fprintf(map_stream, "%s(%s)", member->my_archive->filename, member->filename);
    length = std::strlen(member->my_archive->filename) + std::strlen(member->filename) + 2;
  } else {
    std::fputs(member->filename, map_stream);
    length = std::strlen(member->filename);
  }
  // libc.a(printf.o) takes 6 + 8 + 2 = 16 columns and gets 14 spaces. A name longer than 28 has
  // its line to itself and the next begins with 30 spaces, so the second column stays aligned.
  if (length > 28) {
    std::fputc('\n', map_stream);
    length = 0;
  }
  for (; length < 30; ++length) std::fputc(' ', map_stream);
  if (cause) file_message(map_stream, "%B ", cause);
  if (h)
    file_message(map_stream, "(%T)\n", h->root.string);
  else
    file_message(map_stream, "(%s)\n", name);
}

// Wraps the member in a file statement so that it joins the loaded files. Both names are the
// member's own pointers, not copies, so the member's name has to outlive the entry.
bool archive_member_needed(xof_link_info *, xof_file *member, const char *name) {
  auto *entry = static_cast<input_file_statement *>(statement_alloc(sizeof(input_file_statement)));
  std::memset(static_cast<void *>(entry), 0, sizeof *entry);
  entry->header.kind = input_file_statement_kind;
  entry->filename = member->filename;
  entry->local_sym_name = member->filename;
  entry->the_file = member;
  entry->real = true;
  lang_add_loaded_file(entry);
  if (map_stream) map_archive_member(member, name);
  if (settings.trace_files || settings.verbose) info_message("%I\n", entry);
  return true;
}

bool duplicate_definition(xof_link_info *, const char *name, xof_file *first_file,
                          xof_section *first_section, xof_vma first_value, xof_file *new_file,
                          xof_section *new_section, xof_vma new_value) {
  // When either copy is discarded, the two definitions do not meet in the output, so there is no
  // conflict to report.
  if (in_discarded_section(first_section) || in_discarded_section(new_section)) return true;
  report_message("%X%C: multiple definition of `%T'\n", new_file, new_section,
                 uint32_t(new_value), name);
  if (first_file)
    report_message("%D: first defined here\n", first_file, first_section, uint32_t(first_value));
  if (settings.relax) {
    report_message("%P: Disabling relaxation: it will not work with multiple definitions\n");
    settings.relax = false;
  }
  return true;
}

// The order of the tests matters: sizes are compared only when neither side is a definition. A
// common of 4 bytes followed by one of 8 gives "overriding smaller common"; 16 followed by 4 gives
// "overridden by larger common".
bool common_conflict(xof_link_info *, const char *name, xof_file *first_file,
                     xof_link_hash_type first_type, uint32_t first_size, xof_file *new_file,
                     xof_link_hash_type new_type, uint32_t new_size) {
  if (!settings.warn_common) return true;
  auto defined = [](xof_link_hash_type t) {
    return t == lh_defined || t == lh_weak_defined || t == lh_indirect;
  };
  const char *first_text, *second_text;
  if (defined(new_type)) {
    first_text = "%B: warning: definition of `%T' overriding common\n";
    second_text = "%B: warning: common is here\n";
  } else if (defined(first_type)) {
    first_text = "%B: warning: common of `%T' overridden by definition\n";
    second_text = "%B: warning: defined here\n";
  } else if (first_size > new_size) {
    first_text = "%B: warning: common of `%T' overridden by larger common\n";
    second_text = "%B: warning: larger common is here\n";
  } else if (new_size > first_size) {
    first_text = "%B: warning: common of `%T' overriding smaller common\n";
    second_text = "%B: warning: smaller common is here\n";
  } else {
    first_text = "%B: warning: multiple common of `%T'\n";
    second_text = "%B: warning: previous common is here\n";
  }
  report_message(first_text, new_file, name);
  if (first_file) report_message(second_text, first_file);
  return true;
}

bool set_element(xof_link_info *, xof_link_hash_entry *entry, xof_reloc_code reloc,
                 xof_file *file, xof_section *section, xof_vma value) {
  if (settings.warn_constructors)
    report_message("%P: warning: global constructor %s used\n", entry->root.string);
  if (!settings.build_constructors) return true;
  ctor_set_add_element(entry, reloc, nullptr, section, value);
  // The linker defines the set itself: no undefined-list entry.
  if (entry->type == lh_new) {
    entry->type = lh_undefined;
    entry->u.undef.file = file;
  }
  return true;
}

bool ctor_dtor_seen(xof_link_info *, bool constructor, const char *name, xof_file *file,
                    xof_section *section, xof_vma value) {
  if (settings.warn_constructors)
    report_message("%P: warning: global constructor %s used\n", name);
  if (!settings.build_constructors) return true;
  // Support in the output format is enough by itself. Support in the input file's format helps
  // only in a final link, where the relocation need not be written out.
  if (!xof_reloc_howto_for_code(output_file, XOF_RELOC_CTOR) &&
      (xof_link_relocatable(&link_info) || !xof_reloc_howto_for_code(file, XOF_RELOC_CTOR)))
    report_message("%P%F: XOF backend error: XOF_RELOC_CTOR unsupported\n");
  std::string set_name;
  // A leading character of '_' makes the name ___CTOR_LIST__; a zero adds nothing.
  if (char leading = output_file->target->leading_char) set_name += leading;
  set_name += constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  // set_name is gone when this function returns, so the table has to hold its own copy of the
  // text.
  xof_link_hash_entry *entry =
      xof_link_hash_lookup(link_info.hash, set_name.c_str(), true, true, false);
  // The next lines dereference entry, so they rely on %F not returning.
  if (!entry) report_message("%P%F: xof_link_hash_lookup failed: %E\n");
  if (entry->type == lh_new) {
    entry->type = lh_undefined;
    entry->u.undef.file = file;
  }
  ctor_set_add_element(entry, XOF_RELOC_CTOR, name, section, value);
  return true;
}

// The first relocation of the file against the named symbol, to say where
// the warned symbol is used; false when there is none.
bool report_at_first_reference(xof_file *file, const char *name, const char *warning) {
  std::vector<xof_symbol *> own;
  xof_symbol **symbols = input_file_symbols(file, own, "%B%F: could not read symbols: %E\n");
  for (xof_section *s = file->sections; s; s = s->next) {
    long bound = xof_get_reloc_upper_bound(file, s);
    if (bound < 0) report_message("%B%F: could not read relocs: %E\n", file);
    if (bound == 0) continue;
    // The bound is in bytes: with 8-byte pointers, 24 bytes make 3 entries, plus one for a closing
    // null.
    std::vector<xof_reloc *> relocs(size_t(bound) / sizeof(xof_reloc *) + 1);
    long count = xof_read_relocs(file, s, relocs.data(), symbols);
    if (count < 0) report_message("%B%F: could not read relocs: %E\n", file);
    for (long i = 0; i < count && relocs[size_t(i)]; ++i) {
      xof_reloc *r = relocs[size_t(i)];
      // A relocation may have no symbol. Names are compared as text, so a local symbol with the
      // same name matches too.
      if (r->sym_ptr_ptr && *r->sym_ptr_ptr && (*r->sym_ptr_ptr)->name &&
          std::strcmp((*r->sym_ptr_ptr)->name, name) == 0) {
        report_message("%C: %s\n", file, s, uint32_t(r->address), warning);
        return true;
      }
    }
  }
  return false;
}

// Gives the most exact place it can: the section and address if known, else the first relocation
// in the file that uses the name, else the file alone. The multiple gp warning is recognised by
// its full text, so that text must stay equal to the library's.
bool symbol_warning(xof_link_info *, const char *warning, const char *name, xof_file *file,
                    xof_section *section, xof_vma address) {
  if (!settings.warn_multiple_gp && std::strcmp(warning, "using multiple gp values") == 0)
    return true;
  if (section)
    report_message("%C: %s\n", file, section, uint32_t(address), warning);
  else if (!file)
    report_message("%P: %s\n", warning);
  else if (!name || !report_at_first_reference(file, name, warning))
    report_message("%B: %s\n", file, warning);
  return true;
}

// Limits the reports for one name in a row. References one to five are printed in full (count 0 to
// 4), the sixth says that more follow, and from the seventh on nothing is printed. A reference to
// another name in between starts the count again.
bool undefined_reference(xof_link_info *, const char *name, xof_file *file,
                         xof_section *section, xof_vma address, bool error) {
  if (settings.warn_once && !warned_once.insert(name).second) return true;
  if (last_undefined == name) {
    ++undefined_count;
  } else {
    undefined_count = 0;
    last_undefined = name;
  }
  if (undefined_count > 5) {
    // Sent without text: the reference is not printed, but an error still passes on the %X that
    // the printed errors carry.
    if (error) report_message("%X");
    return true;
  }
  bool more = undefined_count == 5;
  if (section) {
    if (more)
      report_message(error ? "%X%D: more undefined references to `%T' follow\n"
                           : "%D: warning: more undefined references to `%T' follow\n",
                     file, section, uint32_t(address), name);
    else
      report_message(error ? "%X%C: undefined reference to `%T'\n"
                           : "%C: warning: undefined reference to `%T'\n",
                     file, section, uint32_t(address), name);
  } else {
    if (more)
      report_message(error ? "%X%B: more undefined references to `%T' follow\n"
                           : "%B: warning: more undefined references to `%T' follow\n",
                     file, name);
    else
      report_message(error ? "%X%B: undefined reference to `%T'\n"
                           : "%B: warning: undefined reference to `%T'\n",
                     file, name);
  }
  return true;
}

// Starts a message line and leaves it open, so the caller must add the rest and the newline.
// Without a file the place is given as "generated".
void location_prefix(xof_file *file, xof_section *section, xof_vma address) {
  if (file)
    report_message("%X%C:", file, section, uint32_t(address));
  else
    report_message("%P%X: generated");
}

// overflow_counter counts down the full reports. Starting at 2, two overflows are printed in full,
// the third prints the "omitted" line and leaves -1, and later ones return at once. A value below
// -1 passes both tests and sets no limit.
bool field_overflow(xof_link_info *, const char *name, const char *howto, int32_t addend,
                    xof_file *file, xof_section *section, xof_vma address) {
  if (settings.overflow_counter == -1) return true;
  location_prefix(file, section, address);
  if (settings.overflow_counter >= 0) {
    int was = settings.overflow_counter--;
    if (was == 0) {
      report_message(" additional relocation overflows omitted from the output\n");
      return true;
    }
  }
  report_message(" relocation truncated to fit: %s %T", howto, name);
  if (addend != 0) report_message("+%v", uint32_t(addend));
  report_message("\n");
  return true;
}

bool dangerous_reloc(xof_link_info *, const char *message, xof_file *file, xof_section *section,
                     xof_vma address) {
  location_prefix(file, section, address);
  report_message("dangerous relocation: %s\n", message);
  return true;
}

bool reloc_to_unoutput_symbol(xof_link_info *, const char *name, xof_file *file,
                              xof_section *section, xof_vma address) {
  location_prefix(file, section, address);
  report_message(" reloc refers to symbol `%T' which is not being output\n", name);
  return true;
}

bool symbol_notice(xof_link_info *info, const char *name, xof_file *file, xof_section *section,
                   xof_vma value) {
  // Without XOF_LINK_NOTICE_ALL every symbol passed in is printed. With it, only names in
  // notice_hash are, and a null table prints none. The cross-reference entry below does not depend
  // on this choice.
  if (!(info->flags & XOF_LINK_NOTICE_ALL) ||
      (info->notice_hash && xof_hash_lookup(info->notice_hash, name, false, false)))
    report_message(xof_is_und_section(section) ? "%B: reference to %s\n"
                                               : "%B: definition of %s\n",
                   file, name);
  if (settings.cross_reference || !nocrossref_lists.empty())
    cref_add(name, file, section, uint32_t(value));
  return true;
}

// The code decides how the arguments are read. With -1 the next one is an int that sets
// coded_error_fails_link, and nothing is printed. With 1 it is a name, taken off before printing,
// so format describes only what follows it; each name is reported once, and null counts as the
// empty name. Other codes are just printed.
void coded_error(int code, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (code == -1) {
    coded_error_fails_link = va_arg(args, int) != 0;
    va_end(args);
    return;
  }
  if (code == 1) {
    const char *name = va_arg(args, const char *);
    if (!coded_error_names.insert(name ? name : "").second) {
      va_end(args);
      return;
    }
    if (coded_error_fails_link) settings.keep_output = false;
  }
  print_message(stderr, format, args);
  va_end(args);
}

}  // namespace

// Has to run before the library works with link_info, since the handlers are reached only through
// the pointer set at the end.
void install_link_callbacks() {
  link_callbacks.archive_member_needed = archive_member_needed;
  link_callbacks.duplicate_definition = duplicate_definition;
  link_callbacks.common_conflict = common_conflict;
  link_callbacks.set_element = set_element;
  link_callbacks.ctor_dtor_seen = ctor_dtor_seen;
  link_callbacks.symbol_warning = symbol_warning;
  link_callbacks.undefined_reference = undefined_reference;
  link_callbacks.field_overflow = field_overflow;
  link_callbacks.dangerous_reloc = dangerous_reloc;
  link_callbacks.reloc_to_unoutput_symbol = reloc_to_unoutput_symbol;
  link_callbacks.symbol_notice = symbol_notice;
  link_callbacks.coded_error = coded_error;
  link_info.callbacks = &link_callbacks;
}

}  // namespace vork
