// The uartload executable: ELF32 little-endian ARM, OS/ABI 0x61, e_flags 2
// (has entry point, EABI version 0, which goes with that OS/ABI).  Program
// headers, padding to 0x8000, .text there, then the section names, the
// symbol table, its strings and the section headers.  The empty read-write
// segment and .data, .sbss, .bss sit right after the text.
#include "loader/uartload.h"
#include "support/named_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a complete ELF executable in memory, then writes it out in one go. uartload_image appends
// each part to a single growing byte vector, so the order of the appends is the file layout, and
// the offsets of the later parts are read from the vector's size as they are reached. The one
// forward reference, the offset of the section headers, is written as zero and patched once known.
// uartload_write takes the finished bytes and turns a failure into error text from errno.
constexpr uint32_t kTextOffset = 0x8000;
// 17 words of 4 bytes are 68 (0x44), so the text ends at file offset 0x8044 and at address
// 0xf00044.
constexpr uint32_t kTextSize = uartload_word_count * 4;
constexpr uint32_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;

enum : uint32_t {
  SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_NOBITS = 8,
  SHF_WRITE = 1, SHF_ALLOC = 2, SHF_EXECINSTR = 4,
  PT_LOAD = 1, PF_X = 1, PF_W = 2, PF_R = 4,
};

// Splits values by hand, low byte first, so the output does not depend on the host's byte order:
// u32(0xf00000) appends 00 00 f0 00.
struct writer {
  std::vector<uint8_t> bytes;
  void u8(uint8_t v) { bytes.push_back(v); }
  void u16(uint16_t v) { u8(v & 0xff); u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xffff); u16(v >> 16); }
  // An offset below the current size would cut bytes off; callers pass one at or past the end.
  void pad_to(size_t offset) { bytes.resize(offset, 0); }
  // Rounds the size up to a multiple of a: with a = 4, 0x807d becomes 0x8080, and a size already
  // aligned stays.
  void align(size_t a) { pad_to((bytes.size() + a - 1) / a * a); }
  void text(const char *s) { bytes.insert(bytes.end(), s, s + strlen(s) + 1); }
  // Overwrites bytes already appended, so at + 4 must not pass the end.
  void put32(size_t at, uint32_t v)
  {
    for (int k = 0; k < 4; ++k)
      bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
  }
};

// The initialisers below are positional, so the field order here matters.
struct section {
  uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

}  // namespace

std::vector<uint8_t> uartload_image()
{
  const uint32_t end_addr = uartload_entry + kTextSize;
  const uint32_t end_offset = kTextOffset + kTextSize;
  writer w;

  // ELF header; e_shoff is filled in at the end.
  const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1, 0x61};
  w.bytes.assign(ident, ident + 16);
  w.u16(2);            // ET_EXEC
  w.u16(40);           // EM_ARM
  w.u32(1);
  w.u32(uartload_entry);
  w.u32(kEhdrSize);    // e_phoff
  size_t shoff_at = w.bytes.size();
  w.u32(0);
  w.u32(2);            // e_flags
  w.u16(kEhdrSize);
  w.u16(kPhdrSize);
  w.u16(2);
  w.u16(kShdrSize);
  w.u16(8);            // sections
  w.u16(5);            // .shstrtab

  const uint32_t phdrs[2][8] = {
      {PT_LOAD, kTextOffset, uartload_entry, uartload_entry, kTextSize, kTextSize, PF_R | PF_X,
       0x8000},
      {PT_LOAD, end_offset, end_addr, end_addr, 0, 0, PF_R | PF_W, 0x8000},
  };
  for (const auto &ph : phdrs)
    for (uint32_t field : ph)
      w.u32(field);

  // The headers end at 52 + 2 * 32 = 116. Text offset and load address are both multiples of
  // 0x8000, the alignment the segment declares.
  w.pad_to(kTextOffset);
  for (uint32_t word : uartload_program)
    w.u32(word);

  uint32_t shstr_off = static_cast<uint32_t>(w.bytes.size());
  // The leading NUL makes offset 0 the empty name, which the null section uses; ".text" is then at
  // 1 and ".data" at 7.
  w.u8(0);
  const char *names[] = {".text", ".data", ".sbss", ".bss", ".shstrtab", ".symtab", ".strtab"};
  uint32_t name_at[7];
  for (int k = 0; k < 7; ++k) {
    name_at[k] = static_cast<uint32_t>(w.bytes.size()) - shstr_off;
    w.text(names[k]);
  }
  uint32_t shstr_size = static_cast<uint32_t>(w.bytes.size()) - shstr_off;

  w.align(4);
  uint32_t sym_off = static_cast<uint32_t>(w.bytes.size());
  w.pad_to(sym_off + kSymSize);   // the null symbol
  w.u32(1);                       // "uart_load_loop"
  w.u32(uartload_entry);
  w.u32(kTextSize);
  w.u8(0x12);                     // STB_GLOBAL, STT_FUNC
  w.u8(0);
  w.u16(1);                       // .text
  uint32_t sym_size = static_cast<uint32_t>(w.bytes.size()) - sym_off;

  uint32_t str_off = static_cast<uint32_t>(w.bytes.size());
  w.u8(0);
  w.text("uart_load_loop");
  uint32_t str_size = static_cast<uint32_t>(w.bytes.size()) - str_off;

  w.align(4);
  w.put32(shoff_at, static_cast<uint32_t>(w.bytes.size()));
  // The position in this array is the section number used elsewhere: .symtab's link 7 is .strtab,
  // its info 1 is the first global symbol, and the header's 5 is .shstrtab.
  const section sections[8] = {
      {},
      {name_at[0], SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, uartload_entry, kTextOffset,
       kTextSize, 0, 0, 4, 0},
      {name_at[1], SHT_PROGBITS, SHF_WRITE | SHF_ALLOC, end_addr, end_offset, 0, 0, 0, 1, 0},
      {name_at[2], SHT_NOBITS, SHF_WRITE | SHF_ALLOC, end_addr, end_offset, 0, 0, 0, 1, 0},
      {name_at[3], SHT_NOBITS, SHF_WRITE | SHF_ALLOC, end_addr, end_offset, 0, 0, 0, 1, 0},
      {name_at[4], SHT_STRTAB, 0, 0, shstr_off, shstr_size, 0, 0, 1, 0},
      {name_at[5], SHT_SYMTAB, 0, 0, sym_off, sym_size, 7, 1, 4, kSymSize},
      {name_at[6], SHT_STRTAB, 0, 0, str_off, str_size, 0, 0, 1, 0},
  };
  for (const section &s : sections)
    for (uint32_t field : {s.name, s.type, s.flags, s.addr, s.offset, s.size, s.link, s.info,
                           s.align, s.entsize})
      w.u32(field);
  return w.bytes;
}

bool uartload_write(const std::string &path, std::string &error)
{
  std::vector<uint8_t> image = uartload_image();
  int fd = named_output_open(path.c_str(), O_WRONLY);
  if (fd < 0) {
    error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  bool ok = true;
  size_t done = 0;
  while (ok && done < image.size()) {
    ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A write of zero bytes sets no errno; giving it one ends the loop with a reason to print.
    if (n == 0)
      errno = ENOSPC;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  // The close may change errno, so the write's reason is kept first. A close error replaces it
  // only when every write succeeded.
  int saved = errno;
  if (named_output_close(fd, path.c_str(), ok, true) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  if (!ok)
    error = "cannot write " + path + ": " + strerror(saved);
  return ok;
}
