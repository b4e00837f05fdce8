#include "kymat/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/elf_directives.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "support/named_output.h"
#include "xof/reloc.h"
#include "xof/xof.h"

namespace kymat {

namespace {

xof_file* output_xof = nullptr;

// The assembler's section flags in the library's values.
uint32_t library_section_flags(uint32_t flags) {
  static const struct {
    uint32_t ours;
    uint32_t library;
  } map[] = {
      {kymat::SEC_ALLOC, ::SEC_ALLOC},
      {kymat::SEC_LOAD, ::SEC_LOAD},
      {kymat::SEC_RELOC, ::SEC_RELOC},
      {kymat::SEC_READONLY, ::SEC_READONLY},
      {kymat::SEC_CODE, ::SEC_CODE},
      {kymat::SEC_DATA, ::SEC_DATA},
      {kymat::SEC_HAS_CONTENTS, ::SEC_HAS_CONTENTS},
      {kymat::SEC_IS_COMMON, ::SEC_IS_COMMON},
      {kymat::SEC_DEBUGGING, ::SEC_DEBUGGING},
      {kymat::SEC_LINK_ONCE, ::SEC_LINK_ONCE},
      // Same-contents is both bits, in either set of values.
      {kymat::SEC_LINK_DUPLICATES_ONE_ONLY, ::SEC_LINK_DUPLICATES_ONE_ONLY},
      {kymat::SEC_LINK_DUPLICATES_SAME_SIZE, ::SEC_LINK_DUPLICATES_SAME_SIZE},
      {kymat::SEC_MERGE, ::SEC_MERGE},
      {kymat::SEC_THREAD_LOCAL, ::SEC_THREAD_LOCAL},
      {kymat::SEC_SMALL_DATA, ::SEC_SMALL_DATA},
  };
  uint32_t out = 0;
  for (const auto& m : map)
    if (flags & m.ours) out |= m.library;
  return out;
}

xof_section* library_section(asm_section* s) {
  if (s == absolute_section) return &xof_abs_section;
  if (s == undefined_section) return &xof_und_section;
  if (s == common_section) return &xof_com_section;
  return s->output;
}

// Where the section's bytes from `*start` on are kept, for the bytes at
// `offset`: contents less the fill runs before them.
unsigned char* bytes_holding(asm_section* s, uint64_t offset, uint64_t* start) {
  const std::vector<fill_run>& runs = s->fill_runs;
  auto after = std::upper_bound(runs.begin(), runs.end(), offset,
                                [](uint64_t o, const fill_run& r) { return o < r.offset + r.size; });
  if (after == runs.begin()) {
    *start = 0;
    return s->contents.data();
  }
  --after;
  *start = after->offset + after->size;
  return s->contents.data() + after->at;
}

bool write_piece(xof_file* out, xof_section* sec, const unsigned char* data, uint64_t offset, uint64_t count) {
#ifdef KYMAT_FUZZING
  kymat_fuzz_spend(kymat_fuzz_output, count);
#endif
  return count == 0 || xof_set_section_contents(out, sec, data, static_cast<xof_file_ptr>(offset), count);
}

bool write_run(xof_file* out, xof_section* sec, const fill_run& run, uint64_t count) {
  if (count == 0) return true;
  bool zeros = std::all_of(run.pattern, run.pattern + run.pattern_size, [](unsigned char b) { return b == 0; });
  if (zeros) {
    // A fresh file reads as zeros where nothing was written: only the last
    // byte is, so that the file reaches past the run.
    static const unsigned char zero = 0;
    return write_piece(out, sec, &zero, run.offset + count - 1, 1);
  }
  unsigned char chunk[64 * 1024];
  size_t chunk_size = sizeof chunk - sizeof chunk % run.pattern_size;
  for (size_t i = 0; i < chunk_size; i++) chunk[i] = run.pattern[i % run.pattern_size];
  for (uint64_t done = 0; done < count;) {
    uint64_t n = std::min<uint64_t>(chunk_size, count - done);
    if (!write_piece(out, sec, chunk, run.offset + done, n)) return false;
    done += n;
  }
  return true;
}

// Writes the section's first `size` bytes: contents with the fill runs
// between its pieces.
bool write_section_bytes(xof_file* out, xof_section* sec, asm_section* s, uint64_t size) {
  uint64_t position = 0;
  size_t at = 0;
  for (const fill_run& run : s->fill_runs) {
    if (position >= size) return true;
    uint64_t piece = std::min(run.offset, size) - position;
    if (!write_piece(out, sec, s->contents.data() + at, position, piece)) return false;
    position += piece;
    if (position >= size) return true;
    if (!write_run(out, sec, run, std::min(run.size, size - position))) return false;
    position = run.offset + run.size;
    at = run.at;
  }
  if (position >= size) return true;
  return write_piece(out, sec, s->contents.data() + at, position, std::min<uint64_t>(size - position, s->contents.size() - at));
}

}  // namespace

bool output_file_is_open() { return output_xof != nullptr; }

xof_file* output_file_library() { return output_xof; }

void output_file_open(const char* name) {
  if (strcmp(name, "-") == 0) asm_fatal("can't open a xof on stdout %s", name);
  output_xof = xof_openw(name, "elf32-littlenios2");
  if (!output_xof) {
    asm_perror("FATAL: can't create %s", name);
    as_exit(1);
  }
  messages_set_created_output(name);
  xof_set_format(output_xof, xof_format_object);
  output_xof->target->set_arch_mach(output_xof, xof_arch_nios2, 0);
  if (opts.traditional_format) output_xof->flags |= XOF_TRADITIONAL_FORMAT;
}

// The library's entry for each relocation code, looked up once per code:
// a program holds a handful of codes over many relocations.
class howto_cache {
 public:
  const xof_reloc_howto* of(xof_file* out, int code) {
    for (const entry& e : recent_)
      if (e.code == code && e.howto != unknown) return e.howto;
    const xof_reloc_howto* h = xof_reloc_howto_for_code(out, static_cast<xof_reloc_code>(code));
    recent_[next_] = entry{code, h};
    next_ = (next_ + 1) % 4;
    return h;
  }

 private:
  static inline const xof_reloc_howto* const unknown = reinterpret_cast<const xof_reloc_howto*>(1);
  struct entry {
    int code;
    const xof_reloc_howto* howto;
  };
  entry recent_[4] = {{0, unknown}, {0, unknown}, {0, unknown}, {0, unknown}};
  unsigned next_ = 0;
};

void output_file_fill() {
  xof_file* out = output_xof;
  howto_cache howtos;
  for (asm_section* s : all_sections()) {
    xof_section* sec = xof_make_section_anyway(out, s->name.c_str());
    if (!sec) asm_fatal("can't make section %s: %s", s->name.c_str(), xof_error_text(xof_get_error()));
    s->output = sec;
    asm_assert(xof_set_section_flags(out, sec, library_section_flags(s->flags)));
    asm_assert(xof_set_section_size(out, sec, s->size));
    sec->alignment_power = s->alignment_power;
    sec->entsize = s->entsize;
    elf_output_section(s, out, sec);
  }

  // The symbol table, in chain order.
  const std::vector<asm_symbol*>& symbols = object_symbols();
  auto** table = static_cast<xof_symbol**>(xof_alloc(out, (symbols.size() + 1) * sizeof(xof_symbol*)));
  for (size_t i = 0; i < symbols.size(); i++) {
    asm_symbol* s = symbols[i];
    xof_section* sec = library_section(s->section);
    xof_symbol* sym;
    if (s->sym_flags & SYM_SECTION_SYM && sec) {
      sym = sec->symbol;
    } else {
      sym = out->target->make_empty_symbol(out);
      if (!sym) asm_fatal("xof_make_empty_symbol: %s", xof_error_text(xof_get_error()));
      sym->name = s->name;
      sym->flags = s->sym_flags & (::SYM_LOCAL | ::SYM_GLOBAL | ::SYM_DEBUGGING | ::SYM_FUNCTION |
                                   ::SYM_WEAK | ::SYM_SECTION_SYM | ::SYM_OBJECT);
      sym->section = sec ? sec : &xof_abs_section;
      sym->value = s->final_value;
      elf_output_symbol(s, sym);
    }
    table[i] = sym;
    s->out_index = static_cast<uint32_t>(i);
  }
  table[symbols.size()] = nullptr;
  asm_assert(xof_set_symtab(out, table, static_cast<uint32_t>(symbols.size())));

  for (asm_section* s : all_sections()) {
    xof_section* sec = s->output;
    const std::vector<out_reloc>& list = section_relocs(s);
    if (!list.empty()) {
      auto** relocs = static_cast<xof_reloc**>(xof_alloc(out, list.size() * sizeof(xof_reloc*)));
      // The entries in one block: hundreds of thousands of them are one
      // allocation, not one each.
      auto* entries = static_cast<xof_reloc*>(xof_zalloc(out, list.size() * sizeof(xof_reloc)));
      uint32_t n = 0;
      for (const out_reloc& r : list) {
        xof_reloc* rel = &entries[n];
        rel->address = r.offset;
        rel->addend = r.addend;
        rel->howto = howtos.of(out, r.code);
        if (!rel->howto) {
          asm_error_at(r.file, r.line, "cannot represent relocation type %s",
                       xof_reloc_code_name(static_cast<uint32_t>(r.code))
                           ? xof_reloc_code_name(static_cast<uint32_t>(r.code))
                           : "(unknown)");
          continue;
        }
        if (r.symbol && !r.symbol->mini && (r.symbol->flags & SF_WRITTEN)) {
          rel->sym_ptr_ptr = &table[r.symbol->out_index];
        } else {
          xof_section* target_sec = r.symbol ? library_section(r.symbol->section) : nullptr;
          rel->sym_ptr_ptr = target_sec ? target_sec->symbol_ptr_ptr
                                        : xof_abs_section.symbol_ptr_ptr;
        }
        const char* message = nullptr;
        uint64_t start = 0;
        unsigned char* bytes = bytes_holding(s, r.offset, &start);
        xof_reloc_status status = xof_install_relocation(
            out, rel, bytes, static_cast<uint32_t>(start), sec, &message);
        if (status == reloc_overflow)
          asm_error_at(r.file, r.line, "relocation overflow");
        else if (status == reloc_outofrange)
          asm_error_at(r.file, r.line, "relocation out of range");
        else if (status != reloc_ok)
          asm_fatal("%s:%u: bad return from xof_install_relocation: %x", r.file ? r.file : "",
                    r.line, static_cast<unsigned>(status));
        relocs[n++] = rel;
      }
      xof_set_reloc(out, sec, relocs, n);
    }
    // A layout error (.org backwards) leaves contents that do not match the
    // section's size; the error is reported and the object is not kept
    // (with -Z it is written as far as it goes).
    uint64_t size = s->contents.size();
    for (const fill_run& run : s->fill_runs) size += run.size;
    if (size > s->size && error_count() > 0) size = s->size;
    if (s->size_too_big) xof_set_error(xof_error_bad_value);
    if (s->size_too_big || ((s->flags & kymat::SEC_HAS_CONTENTS) && size > 0)) {
      if (s->size_too_big || !write_section_bytes(out, sec, s, size)) {
        // The report below clears the library's error: keep its text.
        std::string reason = xof_get_error() == xof_error_system_call ? strerror(errno)
                                                                       : xof_error_text(xof_get_error());
        xof_perror(opts.output_file_name.c_str());
        fprintf(stderr, "FATAL: Can't write %s: %s\n", opts.output_file_name.c_str(), reason.c_str());
        as_exit(1);
      }
    }
  }
  // The object holds its own copies now: the memory goes to writing it.
  section_relocs_release();
  for (asm_section* s : all_sections()) {
    std::vector<unsigned char>().swap(s->contents);
    s->fill_runs.clear();
  }
}

void output_file_finish(const char* name, bool keep) {
  if (!output_xof) return;
  xof_file* out = output_xof;
  output_xof = nullptr;
  // An object that is not kept is not written: it is removed right after.
  if (!keep) {
    // The format's private records (the ELF name table) are freed all the
    // same.
    out->target->close_and_cleanup(out);
    named_output_discard(name);  // the file it was to replace stays as it was
    xof_close_all_done(out);
    return;
  }
  if (!xof_close(out)) {
    int saved = errno;
    xof_perror(name);
    errno = saved;
    asm_perror("FATAL: can't close %s\n", name);
    as_exit(1);
  }
}

}  // namespace kymat
