// Choosing and opening the output, building the link orders, writing the
// output, and main's last steps.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/alloc.h"
#include "support/named_output.h"
#include "support/stdout_check.h"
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

// The C run-time's mark of the start of the program's data (--stats).
extern "C" char __data_start;

namespace vork {

namespace {

// Files read so far (inputs, scripts of every kind, symbol lists), by
// device and inode, so no output replaces one of them.
std::set<std::pair<dev_t, ino_t>> input_identities;

}  // namespace

// Works on the file behind the name, since stat follows symbolic links. A null name or one that
// cannot be examined is passed over.
void note_input_identity(const char *name) {
  struct stat st;
  if (name && stat(name, &st) == 0) input_identities.insert({st.st_dev, st.st_ino});
}

namespace {

bool same_as(const struct stat &st, const char *name) {
  struct stat other;
  return name && stat(name, &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

}  // namespace

// A library found by searching is opened after the outputs: the outputs are
// only temporaries then, so refusing here leaves the library whole.
void check_read_not_output(const char *name) {
  // `name` is compared with the output and the map, but only while they are open; a map on stdout
  // has no file to protect. On a hit both are dropped unfinished before the fatal message, so the
  // files that were there before stay.
  struct stat st;
  if (stat(name, &st) != 0) return;
  const char *output = settings.output_file_name;
  const char *map = map_stream && map_stream != stdout ? settings.map_file_name : nullptr;
  const char *hit = output && output_file && same_as(st, output) ? output
                    : same_as(st, map)                          ? map
                                                                : nullptr;
  if (!hit) return;
  std::string shown = hit;
  // The output is discarded right here, so the failure cleanup must not delete the file of that
  // name, which is the library itself.
  settings.delete_output_on_failure = false;
  if (output_file) named_output_discard(output);
  if (map) {
    FILE *stream = map_stream;
    // Cleared before the close, so that close_map_on_exit finds no stream and does not close it a
    // second time.
    map_stream = nullptr;
    named_output_fclose(stream, map, false);
  }
  report_message("%P%F: %s: input file is also the output file\n", shown.c_str());
}

namespace {

// Refuses an output that is one of the inputs, before it is opened.
void check_not_input(const char *name) {
  // A name that does not exist yet cannot be an input, so a failed stat passes. The inputs must
  // have been noted before this is called.
  struct stat st;
  if (stat(name, &st) == 0 && input_identities.count({st.st_dev, st.st_ino}))
    report_message("%P%F: %s: input file is also the output file\n", name);
}

// Scores how alike two target names are once case and the first "big" and "little" are taken out.
// The score is the length of the common prefix, times ten when the rest is equal: "elf32-bigarm"
// and "elf32-littlearm" both become "elf32-arm" and score 90, while names sharing just "elf32-"
// score 6.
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

// What the endian search carries from target to target: the target to replace, the byte order
// wanted, the name to resemble and the best match so far, null until one fits.
struct endian_search {
  const xof_target *original;
  xof_endian wanted;
  const char *name;
  const xof_target *best;
};

// Returns false even for a match, because the answer is gathered in `best` and later targets may
// score higher. On equal scores the target met first stays.
bool closest_target_by_endian(const xof_target *t, void *data) {
  auto *s = static_cast<endian_search *>(data);
  if (t->byte_order != s->wanted || t->flavour != s->original->flavour) return false;
  if (!s->best || names_match_score(t->target_name, s->name) > names_match_score(s->best->target_name, s->name))
    s->best = t;
  return false;
}

// An explicit output target wins. Next comes the current input target, but only when it differs
// from the emulation's default; otherwise the default is used.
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

// Settles settings.output_target and returns it. When the byte order asked for differs from the
// target's, its declared alternative is tried first, then the closest name of the same flavour. If
// neither exists, a warning is given and the name stays as it was, as it also does when no target
// has that name.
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

// The name --force-exe-suffix copies the output to, or empty for none.
std::string exe_copy_name(const char *name) {
  // Relocatable output and names that already end in .exe or .dll, in any case, get no copy:
  // "prog" gives "prog.exe", "prog.EXE" gives the empty string.
  size_t len = std::strlen(name);
  if (!settings.force_exe_suffix || xof_link_relocatable(&link_info) ||
      (len >= 4 && (strcasecmp(name + len - 4, ".exe") == 0 ||
                    strcasecmp(name + len - 4, ".dll") == 0)))
    return "";
  return std::string(name) + ".exe";
}

// Opens the output and gives it format, architecture and the link hash table. The failure messages
// hold %F and end the program, so the code after each check can rely on its result.
void open_output(const char *name) {
  choose_output_target();
  check_not_input(name);
  // The copy is refused before anything is written.
  std::string copy = exe_copy_name(name);
  if (!copy.empty()) check_not_input(copy.c_str());
  output_file = xof_openw(name, settings.output_target);
  if (!output_file) {
    if (xof_get_error() == xof_error_invalid_target)
      report_message("%P%F: target %s not found\n", settings.output_target);
    report_message("%P%F: cannot open output file %s: %E\n", name);
  }
  // Set only once the output is open: a failure before this point must not delete an older file of
  // that name.
  settings.delete_output_on_failure = true;
  if (!xof_set_format(output_file, xof_format_object))
    report_message("%P%F:%s: can not make object file: %E\n", name);
  if (!output_file->target->set_arch_mach(output_file, settings.output_architecture,
                                          settings.output_machine))
    report_message("%P%F:%s: can not set architecture: %E\n", name);
  link_info.hash = output_file->target->link_hash_table_create(output_file);
  if (!link_info.hash) report_message("%P%F: can not create link hash table: %E\n");
  xof_set_gp_size(output_file, settings.small_data_size);
}

// Walks one statement list in order. A target statement changes input_target, which
// choose_output_target may use, so it affects an output statement only when it comes before it. A
// second output statement is an internal error.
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
      // Both bits are set or cleared explicitly, so the result does not depend on what the new
      // file or the emulation hook left in the flags.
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

}  // namespace

namespace {

uint8_t *fill_bytes(fill_pattern *fill) { return fill->data; }

// For outputs without a byte order (S-records, binary): the order of the
// first input, big-endian when there is none.
bool first_loaded_is_little() {
  for (input_file_statement *f = file_chain.head; f; f = f->file_chain_next)
    if (f->the_file) return f->the_file->target->byte_order == xof_endian_little;
  return false;
}

// Turns one statement into a link order, the record of what goes where in an output section. Input
// sections, data, relocations and padding yield orders; other kinds yield nothing. Sizes and
// offsets must be final by now, as they are copied here.
void build_link_order(statement_header *s, void *) {
  switch (s->kind) {
    case input_section_statement_kind: {
      auto *is = reinterpret_cast<input_section_statement *>(s);
      xof_section *sec = is->section;
      xof_section *out = sec->output_section;
      // Sections without an output section, absolute ones and those of files read only for their
      // symbols put no bytes in the output.
      if (!out || out == &xof_abs_section || (is->ifile && is->ifile->just_syms_flag)) break;
      // An output section without contents needs no orders, except a loaded thread-local one,
      // which gets them all the same.
      if (!(out->flags & SEC_HAS_CONTENTS) &&
          !((out->flags & SEC_LOAD) && (out->flags & SEC_THREAD_LOCAL)))
        break;
      if (out->owner != output_file) VORK_INTERNAL_ERROR();
      xof_link_order *l = xof_new_link_order(output_file, out);
      if (!l) report_message("%P%F: xof_new_link_order failed\n");
      l->offset = uint32_t(sec->output_offset);
      l->size = size_of(sec);
      // The order spans the section's full size but carries a single zero byte as data, the same
      // shape padding uses for its fill pattern. The byte is static because the order keeps only a
      // pointer to it.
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
      // The order keeps a pointer to this buffer until the final link, so it cannot be a local
      // array. Eight bytes hold the widest item, a quad.
      auto *buffer = static_cast<uint8_t *>(statement_alloc(8));
      std::memset(buffer, 0, 8);
      bool big;
      // The output's own byte order decides. Only when it has none does the endian setting count,
      // and after that the first opened input.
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
      // Writes the low `bytes` bytes of `v` in the chosen order: 0x1234 in two bytes becomes 12 34
      // when big and 34 12 when little. `bytes` may be at most 4, since the shift must stay below
      // 32.
      auto put = [&](uint8_t *at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
          at[big ? bytes - 1 - i : i] = uint8_t(v >> (8 * i));
      };
      // Values are held in 32 bits, so the upper half of a quad is made up here: zero for QUAD,
      // copies of the sign bit for SQUAD. An SQUAD of 0xfffffffe gets 0xffffffff as its high word,
      // which goes first when big and last when little.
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
      // A named relocation refers to the symbol, any other to a section. The final link needs a
      // section of the output, so an input section is replaced by its output section and its
      // offset there joins the addend: addend 4 in a section placed at 0x20 becomes 0x24.
      if (r->name) {
        l->type = lo_symbol_reloc;
        p->u.name = r->name;
      } else {
        l->type = lo_section_reloc;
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
      // Empty padding, and padding in a section without contents, writes nothing.
      auto *p = reinterpret_cast<padding_statement *>(s);
      if (!p->output_section || !(p->output_section->flags & SEC_HAS_CONTENTS) || !p->size)
        break;
      xof_link_order *l = xof_new_link_order(output_file, p->output_section);
      if (!l) report_message("%P%F: xof_new_link_order failed\n");
      l->type = lo_data;
      l->offset = p->output_offset;
      // The size to cover and the size of the pattern are separate: 16 bytes of padding may carry
      // a 4-byte fill.
      l->size = p->size;
      l->u.data.size = p->fill->size;
      l->u.data.contents = fill_bytes(p->fill);
      break;
    }
    default:
      break;
  }
}

// True for names that start with .stab and end in "str", such as .stabstr, and for $TRZ_STRINGS$.
// split_output_sections leaves these whole.
bool unsplittable_section_name(const char *name) {
  size_t n = std::strlen(name);
  if (std::strncmp(name, ".stab", 5) == 0 && n >= 3 && std::strcmp(name + n - 3, "str") == 0)
    return true;
  return std::strcmp(name, "$TRZ_STRINGS$") == 0;
}

// A new piece of a section being split: the name without its trailing
// digits (and dot), then "." and the first number not in use.
xof_section *clone_output_section(xof_section *old, int *counter) {
  // Because old digits are cut first, splitting a piece again does not pile up suffixes: .text
  // gives .text.0, and splitting .text.0 gives .text.1. The caller keeps one counter for all
  // pieces of a section, and names already in the output are skipped.
  std::string base = old->name;
  while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
  if (base.size() > 1 && base.back() == '.') base.pop_back();
  std::string name;
  do {
    name = base + "." + std::to_string((*counter)++);
  } while (xof_get_section_by_name(output_file, name.c_str()));
  const char *kept = statement_strdup(name.c_str());
  xof_section *piece = xof_make_section_anyway(output_file, kept);
  // A symbol with the piece's name is defined at its start. The lookup must yield an entry, as the
  // lines below write to it.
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
  // Sizes start at zero; the caller sets them along with the addresses and link orders, once it
  // knows where the cut falls.
  piece->raw_size = piece->cooked_size = 0;
  piece->reloc_count = 0;
  piece->lineno_count = 0;
  piece->output_section = piece;
  return piece;
}

// Cuts output sections into pieces that keep to the relocation, line number and byte limits. Cuts
// fall between link orders only. It needs the orders from build_link_order and must run before the
// final link, which works from the regrouped lists.
void split_output_sections() {
  bool relocatable = xof_link_relocatable(&link_info);
  // The sections are listed first, because cloning adds sections to the output and the new pieces
  // must not be visited as originals.
  std::vector<xof_section *> originals;
  for (xof_section *s = output_file->sections; s; s = s->next) originals.push_back(s);
  std::vector<std::pair<xof_section *, xof_section *>> pieces;  // (section split, piece)
  for (xof_section *section : originals) {
    if (unsplittable_section_name(section->name)) continue;
    int counter = 0;
    uint32_t relocs = 0, lines = 0, bytes = 0;
    xof_section *piece = section;
    xof_link_order *previous = nullptr;
    for (xof_link_order *l = section->link_order_head; l; previous = l, l = l->next) {
      // What this order adds to the counts. Relocations matter only in relocatable output, and
      // only input sections count towards the bytes; data and padding add nothing.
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
        // Offsets are relative to the current piece, so this is both its new size and the distance
        // to the next one. A piece of 0x3000 at 0x8000 cut at 0x1000 keeps 0x1000, and the next
        // takes 0x2000 at 0x9000. The cut needs a previous order, so one order over the limit
        // still gets a piece to itself.
        uint32_t shift = l->offset;
        xof_section *next = clone_output_section(piece, &counter);
        pieces.emplace_back(section, next);
        next->raw_size = piece->raw_size - shift;
        if (piece->cooked_size) next->cooked_size = piece->cooked_size - shift;
        piece->raw_size = shift;
        if (piece->cooked_size) piece->cooked_size = shift;
        next->vma = piece->vma + shift;
        next->lma = piece->lma + shift;
        next->link_order_head = l;
        next->link_order_tail = piece->link_order_tail;
        // The list is parted in two: the old piece ends at `previous`, and `l` and what follows
        // belong to the new one.
        previous->next = nullptr;
        piece->link_order_tail = previous;
        // The whole remainder moves, not just `l`; a later cut moves its own remainder again. The
        // input sections are updated as well, so that addresses worked out from their output
        // section and offset stay right.
        for (xof_link_order *m = l; m; m = m->next) {
          m->offset -= shift;
          if (m->type == lo_indirect) {
            m->u.indirect.section->output_section = next;
            m->u.indirect.section->output_offset = m->offset;
          }
        }
        // The new piece already holds `l`, so its counts start from that order and not from zero.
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
  lang_add_split_pieces(pieces);
}

bool close_map_file();

// Builds the link orders, splits sections if a limit is set (0xffffffff means none) and runs the
// final link. It returns only on success.
void write_output() {
  // Cleared so that a failed final link can be told apart: an error set since then still needs a
  // message, while none means that the errors were already reported.
  xof_set_error(xof_error_none);
  lang_walk_statements(build_link_order, nullptr);
  if (settings.split_by_reloc != 0xffffffffu || settings.split_by_file != 0xffffffffu)
    split_output_sections();
  if (!output_file->target->final_link(output_file, &link_info)) {
    if (xof_get_error() != xof_error_none) report_message("%F%P: final link failed: %E\n");
    // The errors were reported as they were met (undefined symbols): the
    // layout is whole, and its map tells the user where everything went.
    if (map_stream) {
      // Written and closed here, before the exit, because close_map_on_exit would throw the map
      // away.
      lang_print_map();
      close_map_file();
    }
    exit_with_cleanup(1);
  }
}

// Collects the named input files for check_not_input. Files to be looked for in the search
// directories have no settled path yet; check_read_not_output deals with those.
void note_inputs(statement_header *s, void *) {
  if (s->kind != input_file_statement_kind) return;
  auto *f = reinterpret_cast<input_file_statement *>(s);
  if (f->real && f->filename && !f->search_dirs_flag) note_input_identity(f->filename);
}

// Two outputs of one run in one file would lose one of them: the same name,
// or one file reached by a link or a hard link.
void refuse_shared_name(const char *map, const char *output) {
  // The names are compared first because stat cannot tell when neither file exists yet.
  if (!output) return;
  struct stat a, b;
  bool same = std::strcmp(map, output) == 0 ||
              (stat(map, &a) == 0 && stat(output, &b) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino);
  if (same) report_message("%P%F: %s: map file is also the output file\n", map);
}

// Run after the inputs are noted and before the output is opened. The checks against the inputs,
// the output and its .exe copy come before the open, so a clash is refused with the files
// untouched.
void open_map_file() {
  if (!settings.map_file_name) return;
  if (std::strcmp(settings.map_file_name, "-") == 0) {
    map_stream = stdout;
    return;
  }
  check_not_input(settings.map_file_name);
  refuse_shared_name(settings.map_file_name, settings.output_file_name);
  if (settings.force_exe_suffix && settings.output_file_name)
    refuse_shared_name(settings.map_file_name,
                       (std::string(settings.output_file_name) + ".exe").c_str());
  map_stream = named_output_fopen(settings.map_file_name);
  if (!map_stream) {
    xof_set_error(xof_error_system_call);
    report_message("%P%F: cannot open map file %s: %E\n", settings.map_file_name);
  }
}

// The map of a link that finished, even with errors kept; false when it
// could not be written.
bool close_map_file() {
  // The standard streams are left open and count as success, as does having no map at all.
  if (!map_stream || map_stream == stdout || map_stream == stderr) return true;
  FILE *stream = map_stream;
  // Cleared first, so that neither the exit handler nor a second call closes the stream again.
  map_stream = nullptr;
  if (named_output_fclose(stream, settings.map_file_name, true) == 0) return true;
  xof_set_error(xof_error_system_call);
  report_message("%X%P: cannot write map file %s: %E\n", settings.map_file_name);
  return false;
}

// A link that ends any other way has no map: an old map file stays as it was.
void close_map_on_exit() {
  // Acts only when close_map_file has not run, since that clears map_stream. The last argument,
  // false, is what drops the unfinished map.
  if (!map_stream || map_stream == stdout || map_stream == stderr) return;
  FILE *stream = map_stream;
  map_stream = nullptr;
  named_output_fclose(stream, settings.map_file_name, false);
}

// False when the copy could not be made (any partial copy is removed).
bool copy_to_exe_name() {
  // Returns true as well when the name needs no copy. It must run after the output is closed,
  // because it reads the file back by name.
  const char *name = settings.output_file_name;
  std::string dst = exe_copy_name(name);
  if (dst.empty()) return true;
  int src = open(name, O_RDONLY);
  if (src < 0) {
    report_message("%X%P: unable to open for source of copy `%s'\n", name);
    return false;
  }
  // The copy is a named output like any other: a device is written through,
  // and an old file is replaced only when the copy is whole.
  int out = named_output_open(dst.c_str(), O_WRONLY);
  if (out < 0) {
    close(src);
    report_message("%X%P: unable to open for destination of copy `%s'\n", dst.c_str());
    return false;
  }
  bool copied = copy_descriptor(src, out);
  // The closes that follow may overwrite errno, so the copy's own error is kept and put back.
  int saved = errno;
  close(src);
  if (!copied) {
    named_output_close(out, dst.c_str(), false);
    errno = saved;
    xof_set_error(xof_error_system_call);
    report_message("%P: Error writing file `%s'\n", dst.c_str());
    return false;
  }
  if (named_output_close(out, dst.c_str(), true, true) != 0) {
    xof_set_error(xof_error_system_call);
    report_message("%P: Error closing file `%s'\n", dst.c_str());
    return false;
  }
  return true;
}

// At exit the inputs are closed: an archive takes the members it opened
// with it, whether they joined the link or not.
void close_input_files() {
  // The pointer is cleared before the close, so a statement is not left holding a file that is
  // gone.
  for (input_file_statement *f = input_file_chain.head; f; f = f->input_chain_next) {
    if (!f->the_file) continue;
    xof_file *file = f->the_file;
    f->the_file = nullptr;
    xof_close(file);
  }
}

}  // namespace

// Runs the whole link, from opening the map and output to the exit status. The steps build on each
// other: files are loaded, sections mapped, sizes and addresses settled, and only then is anything
// written. Both ways out end in exit_with_cleanup.
void lang_perform_link_and_finish() {
  install_link_callbacks();
  register_exit_handler(close_input_files);
  // Moves to the end of the input list, so that library_input_tail points at the null link where
  // the next file can be hooked in.
  library_input_tail = &link_info.input_files;
  while (*library_input_tail) library_input_tail = &(*library_input_tail)->link_next;
  // Must come before the map and the output are opened, as both are checked against the set filled
  // here.
  lang_walk_statements(note_inputs, nullptr);
  open_map_file();
  register_exit_handler(close_map_on_exit);
  bool relocatable = xof_link_relocatable(&link_info);

  // The link proper.
  input_target = settings.emulation_target;
  open_output_statements(statement_list_main.head);
  if (current_emulation->create_output_sections) current_emulation->create_output_sections();
  lang_enter_all_undefined();
  std::unordered_map<std::string, std::vector<xof_section *>> linked_table;
  linked_table.reserve(42);
  // The table is local and reached through this pointer while files load. The pointer is reset
  // after loading, so nothing uses it once the function's frame is gone.
  already_linked = &linked_table;
  // Set again because target statements changed it during open_output_statements; loading has to
  // start from the default and meet them in order once more.
  input_target = settings.emulation_target;
  load_list(&statement_list_main, false);
  // The roots of --gc-sections: the entry symbol in front of the -u names.
  static undefined_name entry_root;
  if (settings.entry_symbol) {
    // The entry symbol is put in front by linking a node to the existing list, which itself stays
    // unchanged. The node is static because link_info keeps its address.
    entry_root = {undefined_name_list, settings.entry_symbol};
    link_info.gc_roots = &entry_root;
  } else {
    link_info.gc_roots = undefined_name_list;
  }
  if (current_emulation->after_inputs_open) current_emulation->after_inputs_open();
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
  // Orphans are what map_inputs left without an output section, so this has to follow it.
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
  if (!relocatable) strip_excluded_sections();
  lang_record_program_headers();
  // Without relaxation this one sizing is enough. With it, the second argument is false here and
  // true only for the sizing after the loop.
  size_sections(nullptr, !settings.relax);
  if (settings.relax) {
    bool again;
    // A pass can change sizes, which moves addresses and symbol values, so assignments and region
    // use are worked out afresh before each sizing. The loop ends when a pass asks for no other.
    do {
      again = false;
      do_assignments();
      reset_regions();
      size_sections(&again, false);
      // A requested final pass gives one more round after things have settled. The flag is cleared
      // as it is honoured, or the loop would not end.
      if (!again && (link_info.flags & XOF_LINK_RELAX_FINAL_PASS)) {
        link_info.flags &= ~uint32_t(XOF_LINK_RELAX_FINAL_PASS);
        again = true;
      }
    } while (again);
    do_assignments();
    reset_regions();
    size_sections(nullptr, true);
  }
  if (current_emulation->after_address_allocation) current_emulation->after_address_allocation();
  define_startof_sizeof();
  // Evaluated again now that addresses are final and the start and size symbols have been defined.
  do_assignments();
  if (!relocatable && settings.check_section_addresses) check_section_addresses();
  if (current_emulation->finish_link) current_emulation->finish_link();
  lang_update_program_headers();
  set_entry();

  // Main's last steps.
  uint32_t flags = output_file->flags;
  // Relocatable output is not runnable, so the executable bit is cleared there and set otherwise.
  if (relocatable)
    flags &= ~uint32_t(EXEC_P);
  else
    flags |= EXEC_P;
  xof_set_file_flags(output_file, flags);
  write_output();
  if (map_stream) lang_print_map();
  if (settings.cross_reference) print_cross_reference_table(map_stream ? map_stream : stdout);
  if (!nocrossref_lists.empty()) check_no_cross_refs();
  // A library assertion met on the way: the program it made cannot be
  // trusted, so it does not replace the old one.
  if (run_failed_flag()) settings.keep_output = false;
  // An output with errors is kept only when the user asked for that. In this branch the files are
  // closed and finished; otherwise the output goes away at exit.
  if (settings.keep_output || settings.keep_output_on_errors) {
    xof_file *out = output_file;
    // Cleared before the close, which may free the file, so that the cleanup does not reach it
    // through this pointer.
    output_file = nullptr;
    // Formats other than ELF write at close, which frees the file: its
    // name is kept for the message.
    std::string name = out->filename ? out->filename : "";
    if (!xof_close(out)) report_message("%F%s: final close failed: %E\n", name.c_str());
    // A failed copy fails the run; the output itself stays.
    bool copied = relocatable || !settings.force_exe_suffix || copy_to_exe_name();
    // The call stands on the left so that the map is closed even when the copy failed.
    copied = close_map_file() && copied;
    if (settings.statistics) {
      // Processor time, split into seconds and microseconds: 1.25 prints as 1.250000.
      double t = double(std::clock()) / CLOCKS_PER_SEC;
      long sec = long(t);
      std::fprintf(stderr, "%s: total time in link: %ld.%06ld\n", program_name, sec,
                   long((t - double(sec)) * 1e6));
      // The distance from the start of the program's data to the current end of the heap.
      std::fprintf(stderr, "%s: data size %ld\n", program_name,
                   long(static_cast<char *>(sbrk(0)) - &__data_start));
    }
    // The output is complete, so the exit cleanup must not take it for a failed one and delete it.
    settings.output_file_name = nullptr;
    settings.delete_output_on_failure = false;
    flush_stdout();
    // A failed copy or map still gives status 1, though the output itself is kept.
    exit_with_cleanup(copied ? 0 : 1);
  }
  // The map of a link that went on past its errors is complete: it is
  // what tells the user why (an undefined symbol, a full region).
  close_map_file();
  if (settings.trace_files)
    report_message("%P: link errors found, deleting executable `%s'\n",
                   settings.output_file_name);
  // delete_output_on_failure is still set here, so the cleanup removes the output.
  exit_with_cleanup(1);
}

}  // namespace vork
