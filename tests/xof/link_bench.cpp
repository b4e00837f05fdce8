// Driver of the generic linker benchmark (tests/xof/link_bench.py):
//   xof_link_bench object N FILE   writes an object of N global symbols
//   xof_link_bench add N FILE      adds them to a generic link table
//   xof_link_bench archive N FILE  writes an archive of N members, member i
//                                  defining f<i> and referencing f<i+1>
//   xof_link_bench scan N FILE     pulls every member from a reference to f0
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xof/archive.h"
#include "xof/link_generic.h"
#include "xof/xof.h"

namespace {

// Writes the low 16 bits of v in little-endian order: 0x1234 at 5 puts 0x34 in b[5] and 0x12 in
// b[6]. Indexing does not grow the string, so the bytes must exist beforehand.
void put16(std::string &b, size_t at, uint32_t v)
{
  b[at] = static_cast<char>(v), b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string &b, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<char>(v >> (8 * i));
}

// A Nios II object: .text, then the symbols, defined globals in .text and
// undefined ones.
std::string object(const std::vector<std::string> &defined,
                   const std::vector<std::string> &undefined)
{
  // The name offsets passed to shdr below index into this array: .text is at 1, .symtab at 7,
  // .strtab at 15 and .shstrtab at 23. A change to one name moves those after it. sizeof also
  // counts the closing NUL, which ends the last name.
  const char shstr[] = "\0.text\0.symtab\0.strtab\0.shstrtab";
  std::string strtab(1, '\0');
  std::vector<std::pair<uint32_t, bool>> syms;
  for (const auto *names : {&defined, &undefined})
    for (const std::string &name : *names) {
      // The offset is taken before the name is appended, so it points at the name's first byte.
      // Comparing list addresses records whether the name is a defined one.
      syms.emplace_back(static_cast<uint32_t>(strtab.size()), names == &defined);
      strtab += name;
      strtab += '\0';
    }
  uint32_t n = static_cast<uint32_t>(syms.size());
  // The header takes 52 bytes and .text 4, so the symbols start at 56. There is one more 16-byte
  // entry than names, because entry 0 is ELF's null symbol: two names need 48 bytes.
  uint32_t text_off = 52, sym_off = 56, sym_size = 16 * (n + 1);
  uint32_t str_off = sym_off + sym_size;
  uint32_t shs_off = str_off + static_cast<uint32_t>(strtab.size());
  // Rounds the section header table up to a multiple of 4: a names table ending at 143 puts it at
  // 144.
  uint32_t sh_off = (shs_off + sizeof shstr + 3) & ~3u;
  // Everything not written below stays zero, which supplies the text bytes, the null symbol and
  // section header 0.
  std::string b(sh_off + 5 * 40, '\0');
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  std::memcpy(&b[0], "\x7f" "ELF\1\1\1\xff", 8);
  put16(b, 16, 1), put16(b, 18, 113), put32(b, 20, 1), put32(b, 32, sh_off);
  put16(b, 40, 52), put16(b, 46, 40), put16(b, 48, 5), put16(b, 50, 4);
  for (uint32_t i = 0; i < n; ++i) {
    size_t s = sym_off + 16 * (i + 1);
    put32(b, s, syms[i].first);
    b[s + 12] = 0x10;  // global, no type
    // The section index is 1, .text, for a defined name and 0 for an undefined one. Values stay 0,
    // so all the defined names share the start of .text.
    put16(b, s + 14, syms[i].second ? 1 : 0);
  }
  std::memcpy(&b[str_off], strtab.data(), strtab.size());
  std::memcpy(&b[shs_off], shstr, sizeof shstr);
  auto shdr = [&](int i, uint32_t name, uint32_t type, uint32_t flags, uint32_t off,
                  uint32_t size, uint32_t link, uint32_t info, uint32_t entsize) {
    size_t h = sh_off + 40 * i;
    put32(b, h, name), put32(b, h + 4, type), put32(b, h + 8, flags), put32(b, h + 16, off);
    put32(b, h + 20, size), put32(b, h + 24, link), put32(b, h + 28, info);
    put32(b, h + 32, 4), put32(b, h + 36, entsize);
  };
  shdr(1, 1, 1, 6, text_off, 4, 0, 0, 0);
  // Link 3 names the string table the symbols use. Info 1 is the index of the first global, since
  // only the null symbol comes before it.
  shdr(2, 7, 2, 0, sym_off, sym_size, 3, 1, 16);
  shdr(3, 15, 3, 0, str_off, static_cast<uint32_t>(strtab.size()), 0, 0, 0);
  shdr(4, 23, 3, 0, shs_off, sizeof shstr, 0, 0, 0);
  return b;
}

bool write(const std::string &path, const std::string &bytes)
{
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  // The stream is flushed before its state is tested, so that an error in writing buffered bytes
  // is reported too.
  return static_cast<bool>(out.flush());
}

std::string name(uint32_t i) { return "f" + std::to_string(i); }

uint32_t pulled = 0;

bool accept_member(xof_link_info *, xof_file *, const char *)
{
  ++pulled;
  return true;
}

// The result is false on every path, so a caller can return it directly or write `ok ||
// fail(...)`.
bool fail(const char *what, const char *path)
{
  std::fprintf(stderr, "xof_link_bench: %s: %s: %s\n", path, what,
               xof_error_text(xof_get_error()));
  return false;
}

bool add(const char *path, uint32_t n)
{
  xof_file *f = xof_openr(path, nullptr);
  if (!f || !xof_check_format(f, xof_format_object))
    return fail("not read as an object", path);
  // This output is never opened on a path; it only gives the link table a file and a target to
  // belong to.
  xof_file *out = _xof_new();
  out->target = &xof_elf32_little_vec;
  xof_link_callbacks callbacks{};
  xof_link_info info{};
  info.callbacks = &callbacks;
  info.hash = _xof_generic_link_hash_table_new(out);
  bool ok = _xof_generic_link_add_symbols(f, &info);
  ok = ok && f->symcount == n;
  // The && chain keeps this lookup from running after a failed add. The last name, f<n-1>, stands
  // for the rest.
  ok = ok && xof_link_hash_lookup(info.hash, name(n - 1).c_str(), false, false, true)->type ==
                 lh_defined;
  _xof_link_hash_table_free(info.hash);
  _xof_delete(out);
  xof_close(f);
  return ok || fail("symbols not added", path);
}

bool archive(const char *path, uint32_t n)
{
  std::string dir = std::string(path) + ".d";
  std::filesystem::create_directories(dir);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < n; ++i) {
    names.push_back(dir + "/m" + std::to_string(i) + ".o");
    std::vector<std::string> undefined;
    // The last member references nothing, which ends the chain: with n = 3, f0 leads to m0, m1 and
    // m2 and no name is left undefined.
    if (i + 1 < n)
      undefined.push_back(name(i + 1));
    if (!write(names.back(), object({name(i)}, undefined)))
      return fail("cannot write a member", names.back().c_str());
  }
  xof_file *out = xof_openw(path, "elf32-littlenios2");
  if (!out || !xof_set_format(out, xof_format_archive))
    return fail("cannot write", path);
  // The scan mode depends on this, since the generic linker refuses a non-empty archive that has
  // no index.
  out->has_index = true;
  std::vector<xof_file *> members;
  for (const std::string &m : names)
    members.push_back(xof_openr(m.c_str(), nullptr));
  for (size_t i = 0; i + 1 < members.size(); ++i)
    members[i]->next_member = members[i + 1];
  xof_archive_set_members(out, members[0]);
  // The members stay open, and their files on disk, until the output has been closed and the
  // archive written.
  bool ok = xof_close(out);
  for (xof_file *m : members)
    xof_close(m);
  std::filesystem::remove_all(dir);
  return ok || fail("cannot write", path);
}

bool scan(const char *path, uint32_t n)
{
  xof_file *a = xof_openr(path, nullptr);
  if (!a || !xof_check_format(a, xof_format_archive))
    return fail("not read as an archive", path);
  xof_file *out = _xof_new();
  out->target = &xof_elf32_little_vec;
  xof_link_callbacks callbacks{};
  callbacks.archive_member_needed = accept_member;
  xof_link_info info{};
  info.callbacks = &callbacks;
  info.hash = _xof_generic_link_hash_table_new(out);
  xof_link_hash_entry *h = nullptr;
  // Enters f0 as an undefined name with no file behind it. This is the scan's first wanted name;
  // each member taken then asks for the next.
  bool ok = _xof_generic_link_add_one_symbol(&info, nullptr, "f0", 0, &xof_und_section, 0,
                                             nullptr, false, false, &h) &&
            _xof_generic_link_add_symbols(a, &info);
  _xof_link_hash_table_free(info.hash);
  _xof_delete(out);
  xof_close(a);
  // Too few members can be pulled without any call failing, so the count is compared only once the
  // link itself has succeeded.
  if (ok && pulled != n) {
    std::fprintf(stderr, "xof_link_bench: %s: %u members pulled, expected %u\n", path, pulled, n);
    return false;
  }
  return ok || fail("scan failed", path);
}

}  // namespace

int main(int argc, char **argv)
{
  // Exit status 2 means wrong usage and 1 a failed mode, so a script can tell them apart.
  if (argc != 4) {
    std::fprintf(stderr, "usage: xof_link_bench object|add|archive|scan N FILE\n");
    return 2;
  }
  uint32_t n = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const char *what = argv[1], *path = argv[3];
  if (!std::strcmp(what, "object")) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; ++i)
      names.push_back(name(i));
    return write(path, object(names, {})) ? 0 : 1;
  }
  if (!std::strcmp(what, "add"))
    return add(path, n) ? 0 : 1;
  if (!std::strcmp(what, "archive"))
    return archive(path, n) ? 0 : 1;
  if (!std::strcmp(what, "scan"))
    return scan(path, n) ? 0 : 1;
  std::fprintf(stderr, "usage: xof_link_bench object|add|archive|scan N FILE\n");
  return 2;
}
