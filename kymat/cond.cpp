// .if/.ifdef/.ifc/.ifeqs and their negations, .elseif, .else and .endif.
#include "kymat/cond.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/directives.h"
#include "kymat/expr.h"
#include "kymat/input.h"
#include "kymat/listing.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"

namespace kymat {

namespace {

// One open conditional, from its .if to its .endif. The frame outlives branch changes; .elseif and
// .else only update it.
struct cond_frame {
  const char* if_file = nullptr;
  unsigned if_line = 0;
  // Set by .elseif as well as .else, so it names the latest branch line.
  const char* else_file = nullptr;
  unsigned else_line = 0;
  bool else_seen = false;
  // The current branch is being skipped.
  bool ignoring = false;
  // No later branch may be read either, because the enclosing conditional is skipped or an earlier
  // branch was taken.
  bool dead_tree = false;
  int macro_nesting = 0;
};

std::vector<cond_frame> cond_stack;

cond_frame* current_frame() { return cond_stack.empty() ? nullptr : &cond_stack.back(); }

// The innermost frame is enough: one opened inside skipped text has dead_tree set and so ignores
// as well.
bool now_ignoring() { return !cond_stack.empty() && cond_stack.back().ignoring; }

// dead_tree must be worked out before the push, while the enclosing frame is still on top. The
// caller then sets `ignoring`; the reference holds only until the stack next changes.
cond_frame& open_frame() {
  cond_frame f;
  asm_where(&f.if_file, &f.if_line);
  f.dead_tree = now_ignoring();
  f.macro_nesting = macro_nesting_level();
  cond_stack.push_back(f);
  return cond_stack.back();
}

// With -ac the listing leaves out what a false conditional skips: it stops
// where a frame starts ignoring and lists again where the frame stops.
// Listing is counted, so a frame that lists tells nothing when it opens.
void tell_listing(const cond_frame& f, bool opening = false) {
  if (!(opts.listing_flags & LISTING_NOCOND)) return;
  bool enclosing_ignoring = cond_stack.size() > 1 && cond_stack[cond_stack.size() - 2].ignoring;
  if (enclosing_ignoring || (opening && !f.ignoring)) return;
  listing_list(f.ignoring ? 2 : 1);
}

// Compares the value with zero: for -1, O_lt and O_le hold and O_ge does not. An unknown kind
// counts as false.
bool test_by_kind(int kind, int32_t value) {
  switch (kind) {
    case O_eq: return value == 0;
    case O_ne: return value != 0;
    case O_lt: return value < 0;
    case O_le: return value <= 0;
    case O_ge: return value >= 0;
    case O_gt: return value > 0;
    default: return false;
  }
}

// A string for .ifc: quoted with single quotes (kept, doubled quotes
// compacted) or up to the terminator without trailing blanks.
std::string read_compare_string(char terminator) {
  skip_whitespace();
  std::string out;
  if (*input_pointer == '\'') {
    out.push_back(*input_pointer++);
    while (!is_end_of_statement_char(*input_pointer)) {
      // 'it''s' is read as 'it's' with its outer quotes, so a quoted string never equals the same
      // text written bare.
      if (*input_pointer == '\'') {
        if (input_pointer[1] == '\'') {
          out.push_back('\'');
          input_pointer += 2;
          continue;
        }
        out.push_back(*input_pointer++);
        break;
      }
      out.push_back(*input_pointer++);
    }
    // Blanks after the closing quote are passed over so that the caller finds the comma.
    skip_whitespace();
    return out;
  }
  while (!is_end_of_statement_char(*input_pointer) && *input_pointer != terminator)
    out.push_back(*input_pointer++);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

void previous_notes(const cond_frame& f) {
  asm_error_at(f.else_file, f.else_line, "here is the previous \"else\"");
  asm_error_at(f.if_file, f.if_line, "here is the previous \"if\"");
}

void skip_operand() {
  while (!is_end_of_statement_char(*input_pointer)) input_pointer++;
}

}  // namespace

// Tells whether to skip a statement beginning with c. Conditionals get through even in skipped
// text, because a nested .if needs its own frame for its .endif to close. Only prefixes are
// compared, in either case, so "if" covers .ifdef and "else" covers .elseif.
bool ignore_input(int c) {
  if (!now_ignoring()) return false;
  if (c == '.') {
    const char* s = input_pointer;
    if (strncasecmp(s, "if", 2) == 0 || strncasecmp(s, "else", 4) == 0 ||
        strncasecmp(s, "endif", 5) == 0 || strncasecmp(s, "endc", 4) == 0)
      return false;
  }
  return true;
}

void s_if(int kind) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  skip_whitespace();
  int32_t value = 0;
  // In skipped text the operand is passed over unevaluated, so it can raise no errors, yet the
  // frame below is still opened.
  if (now_ignoring()) {
    skip_operand();
  } else {
    expression e;
    expr(0, &e);
    if (e.kind != O_constant) asm_error("non-constant expression in \".if\" statement");
    value = e.add_number;
  }
  cond_frame& f = open_frame();
  f.ignoring = f.dead_tree || !test_by_kind(kind, value);
  tell_listing(f, true);
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

void s_ifdef(int negated) {
  skip_whitespace();
  if (!is_name_beginner(*input_pointer)) {
    asm_error("invalid identifier for \".ifdef\"");
    skip_rest_of_statement();
    return;
  }
  char* start = input_pointer;
  char end = scan_symbol_name();
  std::string name(start, static_cast<size_t>(input_pointer - start));
  *input_pointer = end;
  asm_symbol* s = symbol_lookup(name.c_str());
  // An equate counts by where its chain ends.
  bool defined = s && symbol_section_now(s) != undefined_section && s->section != register_section;
  cond_frame& f = open_frame();
  // For a defined symbol, .ifdef compares false with true and reads the block, while the negated
  // form compares true with true and skips it.
  f.ignoring = f.dead_tree || ((negated != 0) == defined);
  tell_listing(f, true);
  demand_end_of_statement();
}

// Compares text, not values: 1+1 and 2 are different here.
void s_ifc(int negated) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  std::string one = read_compare_string(',');
  // After a missing comma the work goes on, so the frame is still opened and the .endif has its
  // partner.
  if (*input_pointer != ',')
    asm_error("bad format for ifc or ifnc");
  else
    input_pointer++;
  std::string two = read_compare_string(';');
  bool equal = one == two;
  cond_frame& f = open_frame();
  f.ignoring = f.dead_tree || ((negated != 0) == equal);
  tell_listing(f, true);
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

void s_ifeqs(int negated) {
  // A missing string (reported) equals nothing; the conditional still
  // opens, so its block and its .endif pair up.
  int len1 = 0;
  char* one = demand_copy_c_string(&len1);
  char* two = nullptr;
  int len2 = 0;
  if (one) {
    skip_whitespace();
    if (*input_pointer != ',') {
      asm_error(".ifeqs syntax error");
      skip_rest_of_statement();
      return;
    }
    input_pointer++;
    two = demand_copy_c_string(&len2);
  }
  // Lengths are compared first, which keeps memcmp within both strings and lets them hold zero
  // bytes.
  bool equal = one && two && len1 == len2 && memcmp(one, two, static_cast<size_t>(len1)) == 0;
  cond_frame& f = open_frame();
  f.ignoring = f.dead_tree || ((negated != 0) == equal);
  tell_listing(f, true);
  if (one && two) demand_end_of_statement();
}

void s_elseif(int kind) {
  cond_frame* f = current_frame();
  if (!f) {
    asm_error("\".elseif\" without matching \".if\"");
    skip_operand();
    return;
  }
  if (f->else_seen) {
    asm_error("\".elseif\" after \".else\"");
    previous_notes(*f);
  } else {
    asm_where(&f->else_file, &f->else_line);
    // A branch that was being read ends here and rules out the rest. For .if 0, .elseif 1, .elseif
    // 1, the first .elseif leaves dead_tree false and is read; the second finds `ignoring` false,
    // sets dead_tree and is skipped.
    f->dead_tree = f->dead_tree || !f->ignoring;
    f->ignoring = f->dead_tree;
  }
  // The condition is evaluated only when it can matter, with `ignoring` already cleared.
  if (f->ignoring) {
    skip_operand();
  } else {
    skip_whitespace();
    expression e;
    expr(0, &e);
    if (e.kind != O_constant) asm_error("non-constant expression in \".elseif\" statement");
    f->ignoring = f->dead_tree || !test_by_kind(kind, e.add_number);
  }
  tell_listing(*f);
  demand_end_of_statement();
}

void s_else(int) {
  cond_frame* f = current_frame();
  if (!f) {
    asm_error("\".else\" without matching \".if\"");
  } else if (f->else_seen) {
    asm_error("duplicate \"else\"");
    previous_notes(*f);
  } else {
    asm_where(&f->else_file, &f->else_line);
    // Reads the block only if the branch before it was skipped and dead_tree rules nothing out.
    // After a taken .if, `ignoring` was false and becomes true.
    f->ignoring = f->dead_tree || !f->ignoring;
    f->else_seen = true;
    tell_listing(*f);
  }
  if (opts.mri_mode) skip_operand();
  demand_end_of_statement();
}

void s_endif(int) {
  if (cond_stack.empty())
    asm_error("\".endif\" without \".if\"");
  else {
    // The listing must be told before the pop, since tell_listing takes the frame below the top as
    // the enclosing one.
    if (cond_stack.back().ignoring) {
      cond_stack.back().ignoring = false;
      tell_listing(cond_stack.back());
    }
    cond_stack.pop_back();
  }
  if (opts.mri_mode) skip_operand();
  demand_end_of_statement();
}

// Reports without closing anything, and only for the innermost frame. A negative nesting stands
// for the end of the file and matches a frame of whatever level; otherwise a frame opened at level
// 1 is left alone when level 2 ends.
void cond_finish_check(int nesting) {
  cond_frame* f = current_frame();
  if (!f || f->macro_nesting < nesting) return;
  if (nesting < 0)
    asm_error("end of file inside conditional");
  else
    asm_error("end of macro inside conditional");
  asm_error_at(f->if_file, f->if_line, "here is the start of the unterminated conditional");
  if (f->else_seen)
    asm_error_at(f->else_file, f->else_line, "here is the \"else\" of the unterminated conditional");
}

// Drops frames silently, without telling the listing. With levels 0, 1, 2, 2 on the stack, leaving
// level 2 keeps the first two.
void cond_exit_macro(int nesting) {
  while (!cond_stack.empty() && cond_stack.back().macro_nesting >= nesting) cond_stack.pop_back();
}

}  // namespace kymat
