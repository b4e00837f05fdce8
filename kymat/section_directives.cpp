// .text, .data, .linkonce, .appfile/.appline/.file, .end, .err, .fail,
// .print, .abort, .mri and .func/.endfunc.
#include "kymat/section_directives.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kymat/depend.h"
#include "kymat/directives.h"
#include "kymat/expr.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/stabs.h"
#include "kymat/symbols.h"
#include "support/stdout_check.h"

namespace kymat {

namespace {

// The library's flag of a source file's symbol.
constexpr uint32_t sym_file = 0x4000;

// State shared by .func and .endfunc: s_func sets and clears the flag, and function_open() reports
// it at the end of assembly.
bool func_open = false;
std::string func_name;
std::string func_label;

// The name's length is the distance the scan moved input_pointer. The scan returns the character
// at its stopping point, which is written back so the statement is whole again and the caller can
// test for a comma there.
std::string copy_name() {
  char* start = input_pointer;
  char end = scan_symbol_name();
  std::string name(start, static_cast<size_t>(input_pointer - start));
  *input_pointer = end;
  return name;
}

}  // namespace

void s_text(int) {
  int32_t sub = read_absolute_expression();
  subsection_switch(text_section, sub);
  demand_end_of_statement();
}

// With data_into_text, data subsections land 1000 higher in the text section: .data 2 goes to text
// subsection 1002, apart from .text subsections numbered below 1000.
void s_data(int) {
  int32_t sub = read_absolute_expression();
  if (opts.data_into_text)
    subsection_switch(text_section, sub + 1000);
  else
    subsection_switch(data_section, sub);
  demand_end_of_statement();
}

// The rule word runs to the end of the statement, loses trailing blanks and is compared without
// regard to case. A missing or unrecognized word leaves plain SEC_LINK_ONCE in force.
void s_linkonce(int) {
  skip_whitespace();
  uint32_t rule = SEC_LINK_ONCE;
  if (!is_end_of_statement_char(*input_pointer)) {
    char* start = input_pointer;
    while (!is_end_of_statement_char(*input_pointer)) input_pointer++;
    std::string word(start, input_pointer);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
    if (strcasecmp(word.c_str(), "discard") == 0)
      rule |= SEC_LINK_DUPLICATES_DISCARD;
    else if (strcasecmp(word.c_str(), "one_only") == 0)
      rule |= SEC_LINK_DUPLICATES_ONE_ONLY;
    else if (strcasecmp(word.c_str(), "same_size") == 0)
      rule |= SEC_LINK_DUPLICATES_SAME_SIZE;
    else if (strcasecmp(word.c_str(), "same_contents") == 0)
      rule |= SEC_LINK_DUPLICATES_SAME_CONTENTS;
    else
      asm_warning("unrecognized .linkonce type `%s'", word.c_str());
  }
  if (now_seg != absolute_section) now_seg->flags |= rule;
  demand_end_of_statement();
}

// Works for a symbol that is already the root too: relinking is skipped then, since it would make
// the symbol its own neighbour.
void add_file_symbol(const char* name) {
  add_dependency(name);
  asm_symbol* s = symbol_new(name, absolute_section, 0, &zero_address_frag);
  s->sym_flags |= sym_file;
  // The file symbol leads the chain.
  if (symbol_root != s) {
    // Unlinking comes first because the next lines overwrite the symbol's own links, which still
    // describe its old place in the chain.
    symbol_remove(s);
    s->previous = nullptr;
    s->next = symbol_root;
    symbol_root->previous = s;
    symbol_root = s;
  }
}

// A plain .file adds a file symbol each time, while .appfile adds one only when new_logical_line
// reports a change. The name is still used after the statement end is checked.
void appfile_worker(bool appfile) {
  int length = 0;
  char* name = demand_copy_string(&length);
  if (!name) return;
  bool changed = new_logical_line(name, appfile ? -2 : -1);
  demand_end_of_statement();
  if (!appfile || changed) add_file_symbol(name);
}

void s_app_file(int appfile) { appfile_worker(appfile != 0); }
void s_file_plain(int) { appfile_worker(false); }

// Passes on one less than the number given: .appline 10 stores 9, .appline 1 stores 0, and
// .appline 0 gives -1 and is rejected with a warning.
void s_app_line(int) {
  int32_t read = read_absolute_expression();
  // In 64 bits: one less than the lowest 32-bit value is still negative.
  int64_t n = int64_t{read} - 1;
  if (n < 0)
    asm_warning("line numbers must be positive; line number %d rejected", static_cast<int>(read));
  else
    new_logical_line(nullptr, static_cast<int>(n));
  demand_end_of_statement();
}

// Has an effect only in MRI mode, where an operand draws a warning unless it begins with * or !.
// The operand is not consumed here.
void s_end(int) {
  if (opts.mri_mode) {
    skip_whitespace();
    if (!is_end_of_statement_char(*input_pointer) && *input_pointer != '*' && *input_pointer != '!')
      asm_warning("start address not supported");
  }
}

void s_err(int) {
  asm_error(".err encountered");
  demand_end_of_statement();
}

// The value picks the severity: 499 is an error, 500 a warning. The cut made by mri_statement_cut
// has to be undone by mri_statement_end before the end of statement is checked.
void s_fail(int) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  int32_t n = read_absolute_expression();
  if (n >= 500)
    asm_warning(".fail %ld encountered", static_cast<long>(n));
  else
    asm_error(".fail %ld encountered", static_cast<long>(n));
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

void s_print(int) {
  int length = 0;
  char* text = demand_copy_c_string(&length);
  if (text) {
    // Written by length rather than as a C string, so a zero byte inside the text does not cut the
    // output short.
    fwrite(text, 1, static_cast<size_t>(length), stdout);
    putchar('\n');
    flush_stdout();
  }
  demand_end_of_statement();
}

void s_abort(int) { asm_fatal(".abort detected.  Abandoning ship."); }

void s_mri(int) {
  int32_t n = read_absolute_expression();
  opts.mri_mode = n != 0;
  // Has to follow the assignment above, so that the operator ranks are set under the new mode.
  expr_set_ranks();
  demand_end_of_statement();
}

void mri_section_refusal() {
  asm_error("MRI mode not supported for this target");
  skip_rest_of_statement();
}

// A nonzero argument means .endfunc. The open flag is kept whatever the debug format, so unpaired
// directives are reported even when no stabs are written. A second .func is refused and leaves the
// first one open.
void s_func(int end) {
  if (end) {
    if (!func_open) {
      asm_error("missing .func");
      skip_rest_of_statement();
      return;
    }
    if (opts.debug_format == debug_format_stabs) stabs_emit_function_end();
    func_open = false;
    demand_end_of_statement();
    return;
  }
  if (func_open) {
    asm_error(".endfunc missing for previous .func");
    skip_rest_of_statement();
    return;
  }
  skip_whitespace();
  func_name = copy_name();
  skip_whitespace();
  // The start label is optional: ".func foo,bar" uses bar, while ".func foo" uses foo for both
  // name and label.
  if (*input_pointer == ',') {
    input_pointer++;
    skip_whitespace();
    func_label = copy_name();
  } else {
    func_label = func_name;
  }
  if (opts.debug_format == debug_format_stabs)
    stabs_emit_function_start(func_name.c_str(), func_label.c_str());
  func_open = true;
  demand_end_of_statement();
}

bool function_open() { return func_open; }

}  // namespace kymat
