// flatgen's conversion: the inputs are opened through the object-file
// library, the text, data and bss ranges computed from the sections, the
// images filled and relocated, and the header set up.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "flatgen/flatgen.h"
#include "xof/xof.h"

namespace {

// Lets unique_ptr close each input on whichever return leaves flatgen_build. unique_ptr skips the
// call for a null handle, so a failed open needs no special case.
struct closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using file_ptr = std::unique_ptr<xof_file, closer>;

// Opens and recognises one input; the status to exit with on failure.
int open_object(const std::string &name, file_ptr &out) {
  out.reset(xof_openr(name.c_str(), nullptr));
  if (!out) {
    std::fprintf(stderr, "Can't open %s\n", name.c_str());
    return FLATGEN_BAD_INPUT;
  }
  // A file that opens but is no object file ends with a different status than one that can't be
  // opened.
  if (!xof_check_format(out.get(), xof_format_object)) {
    std::fprintf(stderr, "File is not an object file\n");
    return FLATGEN_USAGE;
  }
  return FLATGEN_OK;
}

// Fills out with the file's symbol pointers. A file without symbols gives an empty vector and
// true; false means that the library reported a negative bound or count, and the callers then
// print its error text.
bool read_symbols(xof_file *file, std::vector<xof_symbol *> &out) {
  out.clear();
  if (!(file->flags & HAS_SYMS)) return true;
  long storage = file->target->get_symtab_upper_bound(file);
  if (storage < 0) return false;
  if (storage == 0) return true;
  // The bound counts the bytes of a pointer array with its closing NULL.
  out.resize(size_t(storage) / sizeof(xof_symbol *) + 1);
  long count = file->target->read_symtab(file, out.data());
  if (count < 0) return false;
  // Drops the closing NULL and the unused slots. With 8-byte pointers a bound of 32 makes 5 slots;
  // a count of 3 leaves 3, and no count can leave more than 4.
  out.resize(std::min(size_t(count), out.size() - 1));
  return true;
}

// An address range; empty while start is above end.
struct range {
  uint64_t start = UINT64_MAX;
  uint64_t end = 0;
  // Looks at start alone, so a section of zero bytes still makes its range non-empty and satisfies
  // the later checks for text and data.
  bool empty() const { return start == UINT64_MAX; }
  uint64_t length() const { return empty() ? 0 : end - start; }
  // Takes in any gap between two sections: 0x0-0x100 and 0x120-0x200 give one range of 0x200
  // bytes, and the gap later reads as zeros in the image.
  void widen(uint64_t lo, uint64_t hi) {
    start = std::min(start, lo);
    end = std::max(end, hi);
  }
};

// base must be the start of the range that sec helped to widen; then sec->vma - base can't go
// negative and the bytes fit the image. With base 0x1000, a section at 0x1200 lands at image
// offset 0x200.
bool read_into(xof_file *file, xof_section *sec, std::vector<uint8_t> &image, uint64_t base) {
  uint32_t size = xof_section_size(sec);
  if (size == 0) return true;
  return xof_get_section_contents(file, sec, image.data() + (sec->vma - base), 0, size);
}

}  // namespace

// Turns the outcome of the relocation pass into an exit status. Bad relocations are reported ahead
// of a read error, and an empty word list gives a message but still counts as success.
int flat_reloc_status(const flat_reloc_result &relocs) {
  if (relocs.bad) {
    std::fprintf(stderr, "%d bad relocs\n", relocs.bad);
    return FLATGEN_BAD_INPUT;
  }
  if (relocs.read_error) return FLATGEN_USAGE;
  // Dropping the words of a program that needs them would give a file that
  // runs only where it was linked.
  if (relocs.undefined) return FLATGEN_BAD_INPUT;
  if (relocs.words.empty()) std::fprintf(stderr, "No relocations in code!\n");
  return FLATGEN_OK;
}

// The first step that fails prints its reason and returns its status, leaving prog incomplete. On
// success text reaches up to data and data up to bss, so the writer can put the images out back to
// back, and an address plus the header size is its offset in the uncompressed file.
int flatgen_build(const flatgen_options &o, flat_program &prog) {
  const std::string &rel_name = o.reloc_file.empty() ? o.input : o.reloc_file;
  file_ptr relfile, imagefile;
  if (int st = open_object(rel_name, relfile)) return st;
  // With -p the images come from the PIC file, and the input serves for its relocations unless -R
  // names another file for them.
  const std::string &image_name = o.got_mode ? o.pic_file : o.input;
  // Outside GOT mode equal names share one handle. The relocation pass compares the two pointers
  // to decide whether sections must be matched by name.
  if (image_name != rel_name || o.got_mode) {
    if (int st = open_object(image_name, imagefile)) return st;
  }
  xof_file *rel = relfile.get();
  xof_file *image = imagefile ? imagefile.get() : rel;

  if (!(rel->flags & HAS_RELOC)) {
    std::fprintf(stderr, "%s: Input file contains no relocation info\n", rel_name.c_str());
    return FLATGEN_USAGE;
  }
  // -a takes the field values already in the image, so they must have been resolved by a full
  // link.
  if (o.use_resolved && !(image->flags & EXEC_P)) {
    std::fprintf(stderr, "%s: `-a' option specified with non-fully-resolved input file\n",
                 image_name.c_str());
    return FLATGEN_USAGE;
  }

  std::vector<xof_symbol *> symbols, rel_symbols_own;
  if (!read_symbols(image, symbols)) {
    std::fprintf(stderr, "%s: can't read the symbol table: %s\n", image_name.c_str(),
                 xof_error_text(xof_get_error()));
    return FLATGEN_USAGE;
  }
  // Relocations are read against the symbol table of their own file, while symbol values are
  // looked up in the image's. Both vectors must outlive output_relocs.
  std::vector<xof_symbol *> *rel_symbols = &symbols;
  if (rel != image) {
    if (!read_symbols(rel, rel_symbols_own)) {
      std::fprintf(stderr, "%s: can't read the symbol table: %s\n", rel_name.c_str(),
                   xof_error_text(xof_get_error()));
      return FLATGEN_USAGE;
    }
    rel_symbols = &rel_symbols_own;
  }

  range text, data, bss;
  for (xof_section *s = image->sections; s; s = s->next) {
    range *r;
    // The order of the tests decides: a section flagged as both code and data counts as text. The
    // fill loop below and section_pass::run test in the same order and must keep to it, or a
    // section would be placed by the wrong base.
    if (s->flags & SEC_CODE)
      r = &text;
    else if (s->flags & SEC_DATA)
      r = &data;
    else if (s->flags & SEC_ALLOC)
      r = &bss;
    else
      continue;
    // Summed in 64 bits so that a wrap shows: 0xfffff000 + 0x2000 gives 0x100001000 here, but
    // would give 0x1000 in 32 bits and pass the check.
    uint64_t end = uint64_t(s->vma) + xof_section_size(s);
    if (end > UINT32_MAX) {
      std::fprintf(stderr, "ERROR: section %s at 0x%x of 0x%x bytes runs past the address space\n",
                   s->name, unsigned(s->vma), unsigned(xof_section_size(s)));
      return FLATGEN_BAD_INPUT;
    }
    r->widen(s->vma, end);
  }

  const bool verbose = o.verbose > 0;
  if (text.empty()) {
    std::fprintf(stderr, "%s: no .text section", image_name.c_str());
    return FLATGEN_USAGE;
  }
  if (verbose)
    std::printf("TEXT -> vma=0x%x len=0x%x\n", unsigned(text.start), unsigned(text.length()));
  if (data.empty()) {
    std::fprintf(stderr, "%s: no .data section", image_name.c_str());
    return FLATGEN_USAGE;
  }
  if (verbose)
    std::printf("DATA -> vma=0x%x len=0x%x\n", unsigned(data.start), unsigned(data.length()));
  // The layout needs text wholly below data. This also makes the subtraction in the text length
  // safe to extend up to data.start.
  if (text.end > data.start) {
    std::fprintf(stderr, "ERROR: text=0x%x overlaps data=0x%x ?\n", unsigned(text.length()),
                 unsigned(data.start));
    return FLATGEN_BAD_INPUT;
  }
  // The gap becomes part of text: with text ending at 0x1234 and data at 0x2000, text grows by
  // 0xdcc zero bytes.
  if (text.end < data.start) {
    if (verbose)
      std::printf("WARNING: data=0x%x does not directly follow text=0x%x\n",
                  unsigned(data.start), unsigned(text.start + text.length()));
    text.end = data.start;
  }

  // Without any bss section the zero-initialised area starts where the data
  // ends; taking the empty range's start would stretch the data to 4 GB.
  uint64_t bss_start = bss.empty() ? data.end : bss.start;
  // Commons go after the bss; its start stays.
  uint64_t bss_len =
      bss.length() + place_commons(symbols, uint32_t(bss_start), uint32_t(bss.length()));
  if (verbose) std::printf("BSS  -> vma=0x%x len=0x%x\n", unsigned(bss_start), unsigned(bss_len));
  if (data.end > bss_start) {
    std::fprintf(stderr, "ERROR: text=0x%x + data=0x%x overlaps bss=0x%x ?\n",
                 unsigned(data.start), unsigned(data.length()), unsigned(bss_start));
    return FLATGEN_BAD_INPUT;
  }
  // The same padding for data: an end of 0x3004 and a bss at 0x3010 add 12 zero bytes, so the
  // header can let bss begin where data ends.
  if (data.end < bss_start) {
    if (verbose)
      std::printf("WARNING: bss=0x%x does not directly follow text=0x%x + data=0x%x(0x%x)\n",
                  unsigned(bss_start), unsigned(data.start), unsigned(data.length()),
                  unsigned(data.end));
    data.end = bss_start;
  }
  // Checked before the images are allocated. The 64-bit sum keeps the header's 32-bit addresses
  // from wrapping, and image_limit bounds the memory taken for text and data together.
  if (uint64_t(FLAT_HEADER_SIZE) + data.end + bss_len > UINT32_MAX ||
      text.length() + data.length() > o.image_limit) {
    std::fprintf(stderr, "ERROR: the program is too large for a flat executable\n");
    return FLATGEN_BAD_INPUT;
  }

  prog.text_start = uint32_t(text.start);
  // The zeros stay wherever no section's contents are read: in gaps between sections and in the
  // padding added above.
  prog.text.assign(text.length(), 0);
  prog.data.assign(data.length(), 0);
  for (xof_section *s = image->sections; s; s = s->next) {
    bool ok = true;
    if (s->flags & SEC_CODE)
      ok = read_into(image, s, prog.text, text.start);
    else if (s->flags & SEC_DATA)
      ok = read_into(image, s, prog.data, data.start);
    if (!ok) {
      std::fprintf(stderr, "read error section %s\n", s->name);
      return FLATGEN_USAGE;
    }
  }

  // The context borrows pointers into prog's vectors and the symbol vectors, so none of them may
  // be resized before output_relocs returns. That call patches the two images in place.
  flat_reloc_context ctx;
  ctx.image = image;
  ctx.relfile = rel;
  ctx.symbols = &symbols;
  ctx.rel_symbols = rel_symbols;
  ctx.text = prog.text.data();
  ctx.text_len = uint32_t(prog.text.size());
  ctx.text_start = uint32_t(text.start);
  ctx.data = prog.data.data();
  ctx.data_len = uint32_t(prog.data.size());
  ctx.data_start = uint32_t(data.start);
  ctx.options = &o;
  flat_reloc_result relocs = output_relocs(ctx);
  if (int st = flat_reloc_status(relocs)) return st;
  uint64_t data_end = FLAT_HEADER_SIZE + data.end;
  // The size check above could not count the relocation words, four bytes each, because their
  // number is known only now.
  if (data_end + uint64_t(relocs.words.size()) * 4 > UINT32_MAX) {
    std::fprintf(stderr, "ERROR: the program is too large for a flat executable\n");
    return FLATGEN_BAD_INPUT;
  }
  prog.relocs = std::move(relocs.words);

  flat_header &h = prog.header;
  h = flat_header{};
  std::copy(FLAT_MAGIC, FLAT_MAGIC + 4, h.magic);
  h.rev = FLAT_VERSION;
  // Header addresses count from the start of the header: with its 64 bytes, a start address of
  // 0x100 is stored as 0x140.
  h.entry = uint32_t(image->start_address + FLAT_HEADER_SIZE);
  h.data_start = uint32_t(FLAT_HEADER_SIZE + data.start);
  h.data_end = uint32_t(data_end);
  // Bss takes no room in the file, so the relocation words start at the offset where data ends,
  // although bss begins at that same address in memory.
  h.reloc_start = h.data_end;
  h.bss_end = h.data_end + uint32_t(bss_len);
  h.stack_size = o.stack_size;
  h.reloc_count = uint32_t(prog.relocs.size());
  // ram and ktrace are counters; any non-zero count sets its flag once.
  h.flags = (o.ram ? FLAT_FLAG_RAM : 0) | (o.ktrace ? FLAT_FLAG_KTRACE : 0);
  if (o.got_mode) h.flags |= FLAT_FLAG_GOTPIC;
  // One field holds the compression choice, so at most one of the two gzip flags is set.
  // flatgen_write tests the same values to decide where gzip starts.
  if (o.compress == 1) h.flags |= FLAT_FLAG_GZIP;
  if (o.compress == 2) h.flags |= FLAT_FLAG_GZDATA;
  // Makes the header depend on the time of the run, so converting the same input twice can give
  // different bytes.
  h.build_date = uint32_t(std::time(nullptr));
  if (verbose) {
    std::printf("SIZE: .text=0x%04x, .data=0x%04x, .bss=0x%04x", h.data_start - 64u,
                h.data_end - h.data_start, h.bss_end - h.data_end);
    if (h.reloc_count) std::printf(", relocs=0x%04x", h.reloc_count);
    std::printf("\n");
  }
  return FLATGEN_OK;
}
