// A COFF target for the tests of the COFF debugging reader.  No configured
// target is COFF, so this one makes, in memory, the file a COFF target
// would: its private data is an xof_coff_file_data over combined entries,
// its symbols are xof_coff_symbol records pointing at their native entries,
// and its get_lineno slot hands out each function symbol's line table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xof/types.h"

struct xof_file;
struct xof_symbol;

struct coff_test_aux {
  uint32_t tagndx = 0;  // symbol numbers inside the table become entry links
  uint32_t endndx = 0;
  uint16_t lnno = 0;
  uint16_t size = 0;
  uint32_t fsize = 0;  // when not 0, stored over lnno and size
  uint16_t dimen[4] = {};
};

struct coff_test_symbol {
  std::string name;
  uint8_t sclass = 0;
  uint16_t type = 0;
  uint32_t value = 0;  // a file symbol's value inside the table becomes an entry link
  bool in_text = false;  // else absolute
  std::vector<coff_test_aux> aux;
  // Line table after the function's own entry: (line, offset in .text).
  std::vector<std::pair<uint32_t, uint32_t>> lines;
};

class coff_test_file {
 public:
  explicit coff_test_file(const std::vector<coff_test_symbol> &symbols,
                          xof_vma text_vma = 0x1000);
  ~coff_test_file();
  coff_test_file(const coff_test_file &) = delete;
  coff_test_file &operator=(const coff_test_file &) = delete;

  xof_file *file() const { return file_; }
  xof_symbol **symbols() { return pointers_.data(); }
  long count() const { return long(pointers_.size()) - 1; }

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  xof_file *file_ = nullptr;
  std::vector<xof_symbol *> pointers_;  // null-terminated
};
