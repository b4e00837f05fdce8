// The relocation pass of flatgen: every relocated field of the text and
// data images is recomputed from its relocation record; address-dependent
// fields become flat relocation words, position-independent ones are
// resolved in place.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>

#include "flatgen/flatgen.h"
#include "xof/byteorder.h"
#include "xof/nios2_elf32.h"
#include "xof/target.h"
#include "xof/xof.h"

// Mixes in the section's address, because the same name may occur in several sections. Sections
// match by identity, so a lookup must pass the image's own section object, which image_section
// provides.
size_t flat_symbol_index::key_hash::operator()(const key &k) const {
  return std::hash<std::string_view>()(k.name) ^ (std::hash<const void *>()(k.section) << 1);
}

// Indexes the symbols by section and name for the lookups made for each relocation. The index
// keeps pointers to the symbols, so they must outlive it; entries without a name are left out.
flat_symbol_index::flat_symbol_index(const std::vector<xof_symbol *> &symbols) {
  by_name_.reserve(symbols.size());
  for (const xof_symbol *sym : symbols) {
    if (!sym || !sym->name) continue;
    by_name_.emplace(key{sym->section, sym->name}, sym);  // keeps the first
    // The first _gp counts, whatever its section, since gp-relative fields need one base for the
    // whole program.
    if (!gp_ && std::strcmp(sym->name, "_gp") == 0) gp_ = sym;
  }
}

// Gives -1 when the section has no symbol of that name. A null name is looked up as an empty one.
int64_t flat_symbol_index::symbol_value_in_section(const char *name,
                                                   const xof_section *section) const {
  auto it = by_name_.find(key{section, name ? name : ""});
  return it == by_name_.end() ? -1 : int64_t(it->second->value);
}

// Gives -1 without a _gp symbol. Otherwise the sum is cut to 32 bits and so can't be negative: a
// value of 0x8000 in a section at 0x2000 gives 0xa000.
int64_t flat_symbol_index::gp_value() const {
  if (!gp_) return -1;
  // The reader gives an executable's symbol values relative to their section.
  return uint32_t(gp_->value + (gp_->section ? gp_->section->vma : 0));
}

// Gives each common symbol an address after the bss and returns the bytes added. With bss at
// 0x3000 of 0x100 bytes, commons of 8 and 0x10 bytes go to 0x3100 and 0x3108, and the result is
// 0x18.
uint64_t place_commons(const std::vector<xof_symbol *> &symbols, uint32_t bss_start,
                       uint32_t bss_length) {
  uint64_t added = 0;
  for (xof_symbol *sym : symbols) {
    if (!sym || !xof_is_com_section(sym->section)) continue;
    // Until now value holds the symbol's size, and the next line replaces it with the address. A
    // second call on the same symbols would take those addresses for sizes.
    uint32_t size = uint32_t(sym->value);
    sym->value = uint32_t(bss_start + bss_length + added);
    added += size;
  }
  return added;
}

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t get_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The 16-bit immediate of an I-type instruction (bits 6-21).
void put_imm16(uint8_t *p, uint32_t value) {
  // Clears the old immediate and sets the low 16 bits of value, leaving the opcode and register
  // bits: 0x1234 goes in as 0x48d00.
  put_le32(p, (get_le32(p) & ~(0xffffu << 6)) | (value & 0xffff) << 6);
}

// The 26-bit field of call and jmpi (bits 6-31); the opcode stays.
void put_imm26(uint8_t *p, uint32_t value) {
  put_le32(p, (get_le32(p) & 0x3f) | (value & 0x03ffffff) << 6);
}

// Lets a LO16 record recognise that the record before it is the high half that handles the pair.
bool is_hi(const xof_reloc *r) {
  return r->howto && (r->howto->type == R_NIOS2_HI16 || r->howto->type == R_NIOS2_HIADJ16);
}

// Symbols are compared by pointer and the addends must match too; two records without a symbol
// don't count as a pair.
bool same_target(const xof_reloc *a, const xof_reloc *b) {
  const xof_symbol *sa = a->sym_ptr_ptr ? *a->sym_ptr_ptr : nullptr;
  const xof_symbol *sb = b->sym_ptr_ptr ? *b->sym_ptr_ptr : nullptr;
  return sa && sa == sb && a->addend == b->addend;
}

// Works through one section of the image file.
class section_pass {
 public:
  // Keeps references, so the context, the index and the result must outlive the pass.
  section_pass(const flat_reloc_context &c, const flat_symbol_index &index, uint32_t got_size,
               flat_reloc_result &out)
      : c_(c), opts_(*c.options), index_(index), got_size_(got_size), out_(out) {}

  void run(xof_section *sec);

 private:
  void one(xof_section *sec, xof_reloc **relocs, long count, long i);
  void keep_word(const char *sym_name, const xof_section *ssec, uint32_t P, unsigned size,
                 uint32_t S, uint32_t symval, uint32_t V, uint32_t address, uint32_t kind);
  xof_section *image_section(xof_section *sec) const;
  // Reads howto, so it may be called only after one has checked that for null.
  void unexpected(const xof_reloc *r) {
    std::fprintf(stderr, "Err: unexpected reloc type %s(%d)\n", r->howto->name,
                 int(r->howto->type));
    ++out_.bad;
  }

  const flat_reloc_context &c_;
  const flatgen_options &opts_;
  const flat_symbol_index &index_;
  uint32_t got_size_;
  flat_reloc_result &out_;
  // run sets these three for the current section before it hands any record to one.
  uint8_t *image_ = nullptr;
  uint32_t image_len_ = 0;
  uint32_t section_pos_ = 0;  // the section's first byte in the image
};

// The image file's section that a relocation file's symbol belongs to.
xof_section *section_pass::image_section(xof_section *sec) const {
  // The index knows the image's sections, so a section of the relocation file is swapped for the
  // image's section of the same name. With a single file, or for a section without an owner, there
  // is nothing to swap. If the image has no such name, the foreign section is returned and still
  // supplies the base address.
  if (!sec || c_.relfile == c_.image || !sec->owner || sec->owner == c_.image) return sec;
  xof_section *mine = xof_get_section_by_name(c_.image, sec->name);
  return mine ? mine : sec;
}

// Picks the image that holds sec, finds the section with its relocations in the relocation file,
// and passes each record on to one.
void section_pass::run(xof_section *sec) {
  const bool verbose = opts_.verbose > 0;
  if (verbose)
    std::printf("SECTION: %s [0x%" PRIxPTR "]: flags=0x%x vma=0x%x\n", sec->name,
                uintptr_t(sec), unsigned(sec->flags), unsigned(sec->vma));
  if (xof_is_und_section(sec) || xof_is_com_section(sec)) return;
  bool code = sec->flags & SEC_CODE;
  bool data = !code && (sec->flags & SEC_DATA);
  // GOT mode relocates data sections alone; otherwise both code and data are handled.
  if (opts_.got_mode ? !data : !(code || data)) return;
  image_ = code ? c_.text : c_.data;
  image_len_ = code ? c_.text_len : c_.data_len;
  // With text starting at 0x100, a code section at 0x180 has position 0x80 in the text image.
  section_pos_ = sec->vma - (code ? c_.text_start : c_.data_start);

  xof_section *rsec = c_.relfile == c_.image ? sec : xof_get_section_by_name(c_.relfile, sec->name);
  if (!rsec) return;
  if (verbose)
    std::printf(" RELOCS: %s [0x%" PRIxPTR "]: flags=0x%x vma=0x%x\n", rsec->name,
                uintptr_t(rsec), unsigned(rsec->flags), unsigned(rsec->vma));
  if (!(rsec->flags & SEC_RELOC)) return;
  long bound = xof_get_reloc_upper_bound(c_.relfile, rsec);
  if (bound <= 0) {
    if (verbose)
      std::printf("%s(%d): no relocation entries section=0x%" PRIxPTR "\n", "flatgen", 599,
                  uintptr_t(rsec));
    return;
  }
  std::vector<xof_reloc *> relocs(size_t(bound) / sizeof(xof_reloc *) + 1);
  long count = xof_read_relocs(c_.relfile, rsec, relocs.data(), c_.rel_symbols->data());
  if (count < 0) {
    // Skipping them would give a program that the loader places wrongly.
    std::fprintf(stderr, "%s: can't read the relocations of section %s: %s\n",
                 c_.relfile->filename, rsec->name, xof_error_text(xof_get_error()));
    // The pass goes on with the next section, but flat_reloc_status later refuses the result.
    out_.read_error = true;
    return;
  }
  if (count == 0) {
    if (verbose)
      std::printf("%s(%d): no relocation entries section=%s\n", "flatgen", 609, rsec->name);
    return;
  }
  // The whole array goes along with the index because HI and LO records look at their neighbours.
  for (long i = 0; i < count && relocs[size_t(i)]; ++i) one(sec, relocs.data(), count, i);
}

// Recomputes the field of one record. S is the symbol's value within its section, V that section's
// address and A the addend, so S + A + V is the target address. Absolute fields end in keep_word;
// PC- and gp-relative ones are finished here without a word.
void section_pass::one(xof_section *sec, xof_reloc **relocs, long count, long i) {
  const xof_reloc *r = relocs[i];
  const xof_symbol *sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
  if (!sym) {
    std::fprintf(stderr, "ERROR: undefined relocation entry\n");
    out_.undefined = true;
    return;
  }
  const char *sym_name = sym->name ? sym->name : "";
  // Has to come before the size and type are read from howto.
  if (!r->howto) {
    std::fprintf(stderr, "Err: relocation of unknown type at offset 0x%x in section %s\n",
                 unsigned(r->address), sec->name);
    ++out_.bad;
    return;
  }
  unsigned size = xof_get_reloc_size(r->howto);
  // Outside GOT mode the offset is one into the section; in GOT mode it is
  // moved past the table.  Either way a field is only touched once it is
  // known to lie in its image: a relocation that touches none (one refused
  // for its type) is reported for what it is wherever it points.
  uint64_t offset = uint64_t(r->address) + (opts_.got_mode ? got_size_ : 0);
  // 64-bit sums, so that a huge record address can't wrap round to a position inside the image.
  uint64_t pos = uint64_t(section_pos_) + offset;
  // Tests width bytes counted from the record's own position, against the section and against the
  // image. In GOT mode the section test is dropped because the offset has been moved past the
  // table. shown is merely the address printed.
  auto outside = [&](unsigned width, uint32_t shown) {
    if ((opts_.got_mode || uint64_t(r->address) + width <= xof_section_size(sec)) &&
        pos + width <= image_len_)
      return false;
    std::fprintf(stderr, "Err: relocation offset 0x%x lies outside section %s\n", unsigned(shown),
                 sec->name);
    ++out_.bad;
    return true;
  };
  // Null when the position is beyond the image, so a case must call outside before it uses field.
  uint8_t *const field = pos <= image_len_ ? image_ + pos : nullptr;

  xof_section *ssec = image_section(sym->section);
  int64_t found = index_.symbol_value_in_section(sym_name, ssec);
  // A name that isn't found counts as 0, which leaves the section's address plus the addend as the
  // target.
  uint32_t S = found < 0 ? 0 : uint32_t(found);
  // Kept because S is overwritten below; keep_word needs the original value to work out the addend
  // it prints.
  const uint32_t symval = S;
  const uint32_t A = uint32_t(r->addend);
  const uint32_t V = ssec ? uint32_t(ssec->vma) : 0;
  const uint32_t P = uint32_t(offset);
  const uint32_t address = uint32_t(sec->vma + offset);
  const bool verbose = opts_.verbose > 0;
  const unsigned type = r->howto->type;

  if (opts_.use_resolved) {
    // The value as linked, whatever the type or size: the loader adds the
    // load address to it as to a 32-bit word.
    if (outside(4, uint32_t(r->address))) return;
    S = uint32_t(xof_get_bits(field, 32, c_.image->target->byte_order == xof_endian_big));
    if (!opts_.got_mode && type != R_NIOS2_CALL26 && type != R_NIOS2_HI16 &&
        type != R_NIOS2_HIADJ16 && type != R_NIOS2_BFD_RELOC_32)
      xof_put_bits(S, field, 32, true);
    keep_word(sym_name, ssec, P, size, S, symval, V, address, 0);
    return;
  }
  // The cases below patch whole 32-bit words, so records of any other size are refused first.
  if (size != 4) {
    std::fprintf(stderr, "ERROR: bad reloc type %d size=%u for symbol=%s\n", int(r->howto->type),
                 size, sym_name);
    ++out_.bad;
    return;
  }
  uint32_t kind = 0;
  switch (type) {
    case R_NIOS2_NONE:
      std::fprintf(stderr, "ERROR: bad reloc type %d\n", int(type));
      ++out_.bad;
      return;
    case R_NIOS2_PCREL16: {
      if (outside(4, uint32_t(r->address))) return;
      // Both ends as addresses: the branch may leave its own section.
      uint32_t value = S + V + A - (uint32_t(sec->vma) + P) - 4;
      // Relative to the following instruction: a branch at 0x100 to 0x120 stores 0x1c, and one
      // back to 0xf0 stores 0xffec. The distance doesn't depend on the load address, so no word is
      // kept.
      put_imm16(field, value);
      if (verbose)
        std::printf("omit: offset=0x%x symbol=%s%s section=%s size=%u fixup=0x%x (reloc=0x%x) "
                    "PCREL\n",
                    P, sym_name, "", ssec ? ssec->name : "", size, value, address);
      return;
    }
    case R_NIOS2_CALL26:
      if (outside(4, uint32_t(r->address))) return;
      S = S + A + V;
      // The field counts instruction words: a target of 0x1240 is stored as 0x490. S keeps the
      // byte address for the verbose output.
      put_imm26(field, S >> 2);
      kind = FLAT_RELOC_CALL26;
      break;
    case R_NIOS2_HI16:
    case R_NIOS2_HIADJ16: {
      // One flat word stands for both halves, so the very next record must be the LO16 for the
      // same symbol and addend.
      const xof_reloc *lo = i + 1 < count ? relocs[i + 1] : nullptr;
      if (!lo || !lo->howto || lo->howto->type != R_NIOS2_LO16 || !same_target(r, lo)) {
        unexpected(r);
        return;
      }
      if (lo->address != r->address + 4) {
        // The flat kinds put the low half 4 bytes on: a pair further apart
        // would make the loader patch the wrong instruction.
        std::fprintf(stderr, "Err: HI/LO not adjacent %d\n", int(lo->address - r->address));
        ++out_.bad;
        return;
      }
      // Both instructions are checked before either is patched. The second test spans 8 bytes
      // because it also counts from the HI record: a pair at 0x20 needs the section to reach 0x28.
      if (outside(4, uint32_t(r->address)) || outside(8, uint32_t(lo->address))) return;
      S = S + A + V;
      uint32_t hi = S >> 16;
      // The low half is added as a signed number, so bit 15 must be made up for here. For
      // 0x12348000 the high half becomes 0x1235, and 0x12350000 - 0x8000 gives the target again.
      if (type == R_NIOS2_HIADJ16) hi += (S >> 15) & 1;
      put_imm16(field, hi);
      put_imm16(field + 4, S);
      kind = type == R_NIOS2_HI16 ? FLAT_RELOC_HI_LO : FLAT_RELOC_HIADJ_LO;
      break;
    }
    case R_NIOS2_LO16:
      // The HI record before it has already patched this instruction or reported the pair, so a
      // second word or message would be a duplicate.
      if (i > 0 && is_hi(relocs[i - 1]) && same_target(relocs[i - 1], r)) {
        if (verbose)
          std::printf("omit: offset=0x%x symbol=%s%s section=%s size=%u LO16\n", P, sym_name, "",
                      ssec ? ssec->name : "", size);
        return;
      }
      unexpected(r);
      return;
    case R_NIOS2_BFD_RELOC_32:
      if (outside(4, uint32_t(r->address))) return;
      S = S + A + V;
      put_le32(field, S);
      kind = FLAT_RELOC_32;
      break;
    case R_NIOS2_GPREL: {
      int64_t gp = index_.gp_value();
      if (gp < 0) {
        std::fprintf(stderr, "Err: unresolved symbol _gp when relocating %s\n", sym_name);
        unexpected(r);
        return;
      }
      if (outside(4, uint32_t(r->address))) return;
      // A signed distance in 16 bits: a target of 0x2010 with _gp at 0xa000 gives -0x7ff0, stored
      // as 0x8010. As with a branch, no word is kept.
      uint32_t value = S + A + V - uint32_t(gp);
      put_imm16(field, value);
      if (verbose)
        std::printf("omit: offset=0x%x symbol=%s%s section=%s size=%u fixup=0x%x (reloc=0x%x) "
                    "GPREL\n",
                    P, sym_name, "", ssec ? ssec->name : "", size, value, address);
      return;
    }
    default:
      unexpected(r);
      return;
  }
  keep_word(sym_name, ssec, P, size, S, symval, V, address, kind);
}

// Records one address for the loader to adjust. The field may already have been patched when an
// address is refused, but the raised bad count stops the build.
void section_pass::keep_word(const char *sym_name, const xof_section *ssec, uint32_t P,
                             unsigned size, uint32_t S, uint32_t symval, uint32_t V,
                             uint32_t address, uint32_t kind) {
  const bool verbose = opts_.verbose > 0;
  // The kind is or'ed into the same word, so an address above the mask would run into its bits.
  if (address > FLAT_RELOC_ADDRESS_MASK) {
    std::fprintf(stderr, "Err: relocation at 0x%x is beyond the reach of a flat relocation\n",
                 address);
    ++out_.bad;
    return;
  }
  if (verbose) {
    char extra[32] = "";
    // Recovers the addend from the sum: S 0x2014 with a symbol value of 0x10 and a section at
    // 0x2000 prints +0x4.
    std::snprintf(extra, sizeof extra, "+0x%x", S - symval - V);
    std::printf("  RELOC[%d]: offset=0x%x symbol=%s%s section=%s size=%u fixup=0x%x (reloc=0x%x)\n",
                int(out_.words.size()), P, sym_name, extra, ssec ? ssec->name : "", size, S,
                address);
    std::printf("reloc[%d] = 0x%x\n", int(out_.words.size()), address | kind);
  }
  out_.words.push_back(address | kind);
}

}  // namespace

// Relocates the images in place and collects the flat words in section order. place_commons must
// have run before, since the index takes symbol values as they stand. Errors are counted rather
// than stopping the pass, so one run can report several.
flat_reloc_result output_relocs(const flat_reloc_context &c) {
  flat_reloc_result out;
  const flatgen_options &opts = *c.options;
  uint32_t got_size = 0;
  if (opts.got_mode) {
    // The table ends at the first all-ones word; it must end inside the data.
    uint32_t n = 0;
    bool marked = false;
    // The bound is computed in 64 bits and leaves out a tail of fewer than four bytes, so the scan
    // stays inside the data.
    for (; uint64_t(n) * 4 + 4 <= c.data_len; ++n)
      if (get_le32(c.data + size_t(n) * 4) == 0xffffffff) {
        marked = true;
        break;
      }
    if (!marked) {
      std::fprintf(stderr, "ERROR: the global offset table has no end marker (0xffffffff)\n");
      ++out.bad;
      return out;
    }
    // The marker itself isn't counted: found as the fourth word, it gives 3 entries and 12 bytes,
    // and each record's offset is then moved on by 12.
    got_size = n * 4;
    if (opts.verbose) std::printf("GOT table contains %u entries (%u bytes)\n", n, got_size);
  }
  flat_symbol_index index(*c.symbols);
  section_pass pass(c, index, got_size, out);
  for (xof_section *sec = c.image->sections; sec; sec = sec->next) pass.run(sec);
  return out;
}
