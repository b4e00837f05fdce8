// Helpers of the assembler's unit tests.
#pragma once

#include <string>

#include "kymat/assembler.h"
#include "kymat/driver.h"
#include "kymat/expr.h"
#include "kymat/frags.h"
#include "kymat/read.h"
#include "kymat/symbols.h"

namespace kymat_test {

// The assembler's modules started as at the beginning of a run, with the
// standard sections entered and .text current (once per process).
inline void start_assembler() {
  static bool started = false;
  if (started) return;
  started = true;
  kymat::startup_modules();
  kymat::startup_reader();
  using namespace kymat;
  text_section = section_enter(".text", 0);
  data_section = section_enter(".data", 0);
  bss_section = section_enter(".bss", 0);
  text_section->flags = SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_CODE | SEC_READONLY;
  data_section->flags = SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_DATA;
  bss_section->flags = SEC_ALLOC;
  section_info_of(bss_section)->bss = true;
  subsection_switch(text_section, 0);
}

// Points the statement reader at a copy of text (ended by a newline).
struct reader_text {
  std::string buffer;
  explicit reader_text(const std::string& text) : buffer("\n" + text + "\n") {
    buffer.push_back('\0');
    kymat::input_pointer = buffer.data() + 1;
    kymat::buffer_end = buffer.data() + buffer.size() - 1;
  }
};

}  // namespace kymat_test
