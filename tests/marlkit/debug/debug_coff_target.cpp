/*
 * Lays out the caller's symbols as COFF table entries in two stages: it counts the entries and
 * sizes the vectors, then fills them and links them by address. The xof_file and the symbols point
 * into impl, which owns all of that storage, so a vector must not grow once an address in it is
 * taken. Readers reach the entries through tdata or a symbol's native pointer.
 */
#include "debug_coff_target.h"

#include <cstring>

#include "xof/coff_internal.h"
#include "xof/section.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// The cast needs the xof_symbol to sit at the start of an xof_coff_symbol, as it does for those
// from symbols(). A symbol without lines gives null.
xof_lineno *test_get_lineno(xof_file *, xof_symbol *symbol) {
  return static_cast<xof_lineno *>(reinterpret_cast<xof_coff_symbol *>(symbol)->lineno);
}

// A simple target made COFF, with the little-endian data accessors of
// the Nios II target.
const xof_target &coff_test_target() {
  static const xof_target t = [] {
    xof_target c = xof_srec_vec;
    const xof_target &le = xof_elf32_littlenios2_vec;
    c.target_name = "coff-test";
    c.flavour = xof_flavour_coff;
    c.byte_order = le.byte_order;
    c.get_16 = le.get_16;
    c.put_16 = le.put_16;
    c.get_32 = le.get_32;
    c.put_32 = le.put_32;
    c.get_lineno = test_get_lineno;
    return c;
  }();
  return t;
}

}  // namespace

struct coff_test_file::impl {
  std::vector<xof_coff_combined_entry> entries;
  xof_coff_file_data data{};
  std::vector<xof_coff_symbol> symbols;
  std::vector<std::string> names;
  std::vector<std::vector<xof_lineno>> lines;
  xof_section text{};
};

coff_test_file::coff_test_file(const std::vector<coff_test_symbol> &symbols, xof_vma text_vma)
    : impl_(std::make_unique<impl>()) {
  impl &m = *impl_;
  const xof_target &t = coff_test_target();
  m.text.name = ".text";
  m.text.vma = text_vma;
  // Auxiliary records count as entries too: a file symbol with one record takes 0 and 1, so the
  // next symbol is number 2.
  size_t total = 0;
  for (const coff_test_symbol &s : symbols) total += 1 + s.aux.size();
  m.entries.assign(total, xof_coff_combined_entry{});
  m.symbols.assign(symbols.size(), xof_coff_symbol{});
  m.lines.resize(symbols.size());
  // The names are all stored before c_str() is taken below, since growing the vector could move
  // short strings.
  for (const coff_test_symbol &s : symbols) m.names.push_back(s.name);

  file_ = _xof_new();
  file_->target = &t;
  file_->filename = "t.o";
  m.data.raw_syments = m.entries.data();
  m.data.raw_syment_count = uint32_t(total);
  file_->tdata = &m.data;

  // An index inside the table is linked to its entry, as a COFF reader
  // does; one outside it stays a number.
  auto link = [&](uint32_t index, const xof_coff_combined_entry **to) {
    if (index == 0 || index >= total) return false;
    *to = &m.entries[index];
    return true;
  };
  size_t at = 0;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const coff_test_symbol &s = symbols[i];
    xof_coff_combined_entry &native = m.entries[at];
    native.u.syment.n.name = m.names[i].c_str();
    native.u.syment.value = s.value;
    native.u.syment.type = s.type;
    native.u.syment.sclass = s.sclass;
    native.u.syment.numaux = uint8_t(s.aux.size());
    if (s.sclass == 103) native.fix_value = link(s.value, &native.value_entry);
    for (size_t k = 0; k < s.aux.size(); ++k) {
      const coff_test_aux &a = s.aux[k];
      xof_coff_combined_entry &e = m.entries[at + 1 + k];
      xof_coff_internal_auxent &x = e.u.auxent;
      x.tagndx = a.tagndx;
      x.endndx = a.endndx;
      e.fix_tag = link(a.tagndx, &e.tag_entry);
      e.fix_end = link(a.endndx, &e.end_entry);
      t.put_32(a.tagndx, x.raw);
      // A function size fills the same four bytes as lnno and size, so a record carries one or the
      // other.
      if (a.fsize) {
        t.put_32(a.fsize, x.raw + 4);
      } else {
        t.put_16(a.lnno, x.raw + 4);
        t.put_16(a.size, x.raw + 6);
      }
      for (int d = 0; d < 4; ++d) t.put_16(a.dimen[d], x.raw + 8 + 2 * d);
    }
    xof_coff_symbol &cs = m.symbols[i];
    cs.symbol.the_file = file_;
    cs.symbol.name = m.names[i].c_str();
    cs.symbol.value = s.value;
    cs.symbol.section = s.in_text ? &m.text : &xof_abs_section;
    cs.native = &native;
    if (!s.lines.empty()) {
      std::vector<xof_lineno> &l = m.lines[i];
      // Zero entries stand for the function itself and for the table's end, so two lines make four
      // entries.
      l.push_back({0, 0});
      for (const auto &[line, offset] : s.lines) l.push_back({line, offset});
      l.push_back({0, 0});
      cs.lineno = l.data();
    }
    at += 1 + s.aux.size();
  }
  for (xof_coff_symbol &cs : m.symbols) pointers_.push_back(&cs.symbol);
  pointers_.push_back(nullptr);
}

coff_test_file::~coff_test_file() {
  if (file_) {
    // tdata points into impl_, which frees it after this body, so it is detached before the file
    // is deleted.
    file_->tdata = nullptr;
    _xof_delete(file_);
  }
}
