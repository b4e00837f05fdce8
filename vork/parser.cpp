// Recursive descent over the script grammar.  The lookahead token is read
// lazily (peek), and only where an LALR(1) parser of the grammar needs it to
// choose, so every scanner mode switch of an action falls on the same token
// boundary as there: an action reached without lookahead affects the next
// token, one that needs it to choose does not.
#include "vork/parser.h"

#include <cstring>
#include <string>

#include "vork/expr.h"
#include "vork/messages.h"
#include "vork/scanner.h"
#include "vork/statements.h"

namespace vork {

namespace {

// Nesting of parentheses, unary operators, GROUP sections and extern
// blocks stands in for the LALR parser's 10000-entry stack.
constexpr int NESTING_LIMIT = 10000;
// Slot 19 is never written: push_context stores while the depth is below 19, and yyerror prints a
// context for depths 1 to 19, which read slots 0 to 18. Keep the two tests in step if this
// changes.
constexpr int MAX_CONTEXTS = 20;

const char *error_contexts[MAX_CONTEXTS];
int context_depth = 0;

// Keeps the pointer, not a copy, so the name must outlive the parse; file() passes literals. The
// depth still grows when the table is full, so pushes and pops stay paired; yyerror then leaves
// the context out rather than naming a wrong one.
void push_context(const char *name) {
  if (context_depth < MAX_CONTEXTS - 1) error_contexts[context_depth] = name;
  ++context_depth;
}

void pop_context() {
  if (context_depth > 0) --context_depth;
}

// One object serves one yyparse run. The grammar methods call each other recursively and talk
// through the single lookahead token plus a few fields that work as extra results or inherited
// settings, noted below.
class parser {
 public:
  explicit parser(script_actions *actions) : actions_(actions) {}
  void file();

 private:
  script_actions *actions_;
  // Negative means no token is held. Zero can't play that part, because file() treats 0 as the end
  // of input.
  int la_ = -1;
  // Copied out of yylval when the token is scanned, so it stays valid whatever the scanner stores
  // there later.
  token_value la_val_{};
  int depth_ = 0;
  // Second result of atype and opt_exp_with_type, next to the address. section() copies it before
  // it parses the body.
  output_section_type section_type_ = normal_section;
  // True just between the parentheses of KEEP; passed on with each lang_add_wildcard call.
  bool keep_ = false;
  memory_region *region_ = nullptr;
  // Language of the innermost extern block being parsed, null outside of one; goes along with each
  // version pattern.
  const char *language_ = nullptr;
  // A fill's plain 0x constant is a pattern of its digits, so its value may be
  // wider than 32 bits; the first unary of a fill expression clears this.
  bool fill_top_ = false;
  // Such a constant, refused (at its own line) once an operator takes it.
  expression_node *wide_fill_ = nullptr;
  // Text and position are saved when the constant is read, since the scanner has moved past it by
  // the time exp_rest sees an operator.
  const char *wide_fill_text_ = nullptr;
  std::string wide_fill_where_;

  // Scans under whatever mode is on top at this moment. Adding a peek before a scanner_enter or
  // scanner_pop call therefore changes how the next token is split, even if the result goes
  // unused.
  int peek() {
    if (la_ < 0) {
      la_ = yylex();
      la_val_ = yylval;
    }
    return la_;
  }
  // Empties the lookahead without reading another token, so a mode switch right after take() or
  // expect() governs the token that follows.
  token_value take() {
    peek();
    token_value v = la_val_;
    v.token = la_;
    la_ = -1;
    return v;
  }
  // Relies on yyerror not coming back: its last report is a fatal one, and returning from it would
  // run into the unreachable marker, which is undefined behaviour.
  [[noreturn]] void error() {
    yyerror("parse error");
    __builtin_unreachable();
  }
  void expect(int token) {
    if (peek() != token) error();
    take();
  }
  const char *expect_name() {
    if (peek() != NAME) error();
    return take().name;
  }
  // Counts recursion that input can drive, so deep nesting ends in a message instead of running
  // out of native stack. 9999 open levels pass and the 10000th is refused. Pair each call with
  // unnest() on the normal path; the error paths don't return.
  void nest() {
    if (++depth_ >= NESTING_LIMIT) yyerror("parser stack overflow");
  }
  void unnest() { --depth_; }
  // Expressions are 32 bits wide: a constant past them is refused, never cut.
  [[noreturn]] void refuse_wide(const char *text) {
    report_message("%P%F:%S: constant %s does not fit in 32 bits\n", text);
    __builtin_unreachable();
  }
  // For the MRI commands that take an INT token directly; constants in expressions get their width
  // test in unary().
  uint32_t integer_of(const token_value &v) {
    if (v.wide) refuse_wide(v.wide);
    return v.integer;
  }

  // Expressions
  expression_node *exp(int min_prec);
  expression_node *exp_rest(expression_node *lhs, int min_prec);
  expression_node *unary();
  expression_node *mustbe_exp();
  fill_pattern *fill_exp();

  // Linker scripts
  bool starts_ifile(int token);
  void ifile_list();
  void ifile_p1();
  void statement_anywhere();
  void assignment_after_name(const char *name);
  void assignment();
  void end();
  void input_list();
  void sec_or_group_p1();
  void section(const char *name);
  void overlay();
  void group_section();
  expression_node *opt_exp_with_type();
  void atype();
  bool is_type(int token);
  expression_node *opt_at();
  expression_node *opt_subalign();
  const char *memspec_opt();
  const char *memspec_at_opt();
  phdr_name_list *phdr_opt();
  fill_pattern *fill_opt();
  void opt_comma();
  bool starts_statement(int token);
  void statement_list_opt();
  void statement();
  void input_section_spec_no_keep();
  void wildcard_then_list(wildcard_spec *file);
  wildcard_list *file_name_list();
  bool starts_wildcard_spec(int token);
  wildcard_spec *wildcard_spec_();
  const char *wildcard_name();
  name_list *exclude_name_list();
  void memory();
  void memory_spec();
  void phdrs();
  void phdr();
  void version();

  // Version scripts
  void vers_nodes();
  void vers_node();
  version_tree *vers_tag();
  version_expr *vers_defns(bool *ended_with_semicolon);
  version_expr *vers_defns_terminated();
  version_expr *extern_block(version_expr *list);

  // MRI scripts
  void mri_script_lines();
  void mri_script_command();
  void defsym_expr();
};

// ---------------------------------------------------------------------------
// Expressions

int binary_precedence(int token) {
  switch (token) {
    case '?': return 1;
    case OROR: return 2;
    case ANDAND: return 3;
    case '|': return 4;
    case '^': return 5;
    case '&': return 6;
    case EQ: case NE: return 7;
    case '<': case '>': case LE: case GE: return 8;
    case LSHIFT: case RSHIFT: return 9;
    case '+': case '-': return 10;
    case '*': case '/': case '%': return 11;
    default: return 0;
  }
}

// One above the strongest binary operator, so exp() at this level reads a single operand: `-a * b`
// becomes `(-a) * b`.
constexpr int UNARY_PRECEDENCE = 12;

expression_node *parser::exp(int min_prec) { return exp_rest(unary(), min_prec); }

// Precedence climbing: extends lhs for as long as the next operator has at least min_prec. For `1
// + 2 * 3`, `+` has 10 and the right side is read with 11; there `*` has 11 and qualifies, giving
// `1 + (2 * 3)`. Taking lhs as an argument lets opt_exp_with_type go on from an operand it has
// already read.
expression_node *parser::exp_rest(expression_node *lhs, int min_prec) {
  for (;;) {
    int op = peek();
    int prec = binary_precedence(op);
    if (prec == 0 || prec < min_prec) return lhs;
    // Compares node addresses: is this the very constant that unary() let through? Parentheses and
    // unary plus hand back the same node, so `(0x1122334455) + 1` is caught too. The test stands
    // after the precedence check, since a constant that just ends an inner expression has not been
    // taken by an operator.
    if (lhs == wide_fill_)
      report_message("%P%F:%s: constant %s does not fit in 32 bits\n", wide_fill_where_.c_str(),
                     wide_fill_text_);
    take();
    // Reached with min_prec 1 alone. Both arms are read at level 1, which makes the operator group
    // to the right: `a ? b : c ? d : e` is `a ? b : (c ? d : e)`.
    if (op == '?') {
      nest();
      expression_node *then_tree = exp(1);
      expect(':');
      expression_node *else_tree = exp(1);
      unnest();
      lhs = expr_ternary('?', lhs, then_tree, else_tree);
      continue;
    }
    nest();
    // One level up makes equal operators group to the left. In `8 - 4 - 2` the right side is read
    // with 11, stops at the second `-` (10) and yields 4; the loop then builds `(8 - 4) - 2`.
    expression_node *rhs = exp(prec + 1);
    unnest();
    lhs = expr_binary(op, lhs, rhs);
  }
}

// Reads one operand with its prefix operators. The fill flag is fetched and cleared first, so
// operands further in are held to 32 bits unless a case below sets it again.
expression_node *parser::unary() {
  bool fill_top = fill_top_;
  fill_top_ = false;
  int t = peek();
  switch (t) {
    case '-':
    case '!':
    case '~':
    case '+': {
      take();
      nest();
      // A unary plus leaves its operand as it is.
      fill_top_ = fill_top && t == '+';
      expression_node *operand = exp(UNARY_PRECEDENCE);
      unnest();
      return t == '+' ? operand : expr_unary(t, operand);
    }
    case '(': {
      take();
      nest();
      // Parentheses don't change the value, so a wide constant directly inside them is still a
      // fill pattern.
      fill_top_ = fill_top;
      expression_node *inner = exp(1);
      unnest();
      expect(')');
      return inner;
    }
    case INT: {
      token_value v = take();
      expression_node *node = expr_bigint(v.integer, v.digits);
      if (v.wide) {
        // Wide constants pass just as the leading operand of a fill, and then only if the scanner
        // supplied their digits.
        if (!fill_top || !v.digits) refuse_wide(v.wide);
        wide_fill_ = node;
        wide_fill_text_ = v.wide;
        // The token after the constant has not been read yet, so the position is still the
        // constant's own. A string copy keeps it for a report made later.
        wide_fill_where_ = script_position();
      }
      return node;
    }
    case NAME:
      return expr_name(NAME, take().name);
    case SIZEOF_HEADERS:
      take();
      return expr_name(SIZEOF_HEADERS, nullptr);
    case DEFINED:
    case SIZEOF:
    case ADDR:
    case LOADADDR: {
      take();
      expect('(');
      const char *name = expect_name();
      expect(')');
      return expr_name(t, name);
    }
    case NEXT:
    case ABSOLUTE:
    case DATA_SEGMENT_END:
    case BLOCK:
    case ALIGN_K:
    case DATA_SEGMENT_ALIGN:
    case MAX_K:
    case MIN_K:
    case ASSERT_K: {
      take();
      expect('(');
      nest();
      expression_node *first = exp(1);
      expression_node *result;
      // The second argument of ASSERT is a message, which arrives as a NAME token and not as an
      // expression.
      if (t == ASSERT_K) {
        expect(',');
        result = expr_assert(first, expect_name());
      } else if (t == DATA_SEGMENT_ALIGN || t == MAX_K || t == MIN_K ||
                 (t == ALIGN_K && peek() == ',')) {
        // ALIGN comes in two forms, told apart by the comma: `ALIGN(8)` gives a unary node,
        // `ALIGN(., 8)` a binary one. The other functions in this branch need both arguments.
        expect(',');
        result = expr_binary(t, first, exp(1));
      } else {
        // BLOCK(x) is stored as a one-argument ALIGN, so later stages see a single node kind for
        // both.
        result = expr_unary(t == BLOCK ? ALIGN_K : t, first);
      }
      unnest();
      expect(')');
      return result;
    }
    default:
      error();
  }
}

// Pushes the mode before the first token is read, so the caller must not have peeked past the `=`
// or `(` in front. The loop in exp_rest has to see a token that is no operator before it stops, so
// the one after the expression, such as `;` or `)`, is already held and was scanned in expression
// mode.
expression_node *parser::mustbe_exp() {
  scanner_enter_expression();
  expression_node *e = exp(1);
  scanner_pop_mode();
  return e;
}

fill_pattern *parser::fill_exp() {
  scanner_enter_expression();
  // Set right before exp() so that it reaches the first unary() call and no later one.
  fill_top_ = true;
  expression_node *e = exp(1);
  // Dropped once the expression is complete, so that no node of a later expression is compared
  // with this one.
  wide_fill_ = nullptr;
  scanner_pop_mode();
  return expr_get_fill(e, nullptr, "fill value", phase_parsing);
}

// ---------------------------------------------------------------------------
// Linker scripts

bool parser::starts_ifile(int t) {
  switch (t) {
    case MEMORY: case SECTIONS: case PHDRS: case STARTUP: case HLL: case SYSLIB: case FLOAT:
    case NOFLOAT: case ENTRY: case NAME: case PROVIDE: case ASSERT_K: case VERSIONK: case ';':
    case TARGET_K: case SEARCH_DIR: case OUTPUT: case OUTPUT_FORMAT: case OUTPUT_ARCH:
    case FORCE_COMMON_ALLOCATION: case INHIBIT_COMMON_ALLOCATION: case INPUT: case GROUP:
    case MAP: case INCLUDE: case NOCROSSREFS: case EXTERN:
      return true;
    default:
      return false;
  }
}

void parser::ifile_list() {
  while (starts_ifile(peek())) ifile_p1();
}

// Carries out one top-level command while parsing it, so commands take effect in script order and
// those before a syntax error have already been applied.
void parser::ifile_p1() {
  int t = peek();
  switch (t) {
    case MEMORY:
      memory();
      return;
    case SECTIONS:
      take();
      expect('{');
      sec_or_group_p1();
      expect('}');
      return;
    case PHDRS:
      phdrs();
      return;
    case STARTUP: {
      take();
      expect('(');
      const char *name = expect_name();
      expect(')');
      lang_set_startup_file(name);
      return;
    }
    case HLL:
      take();
      expect('(');
      // `HLL()` is valid and makes one call with null, unlike `SYSLIB()`, which makes no call at
      // all.
      if (peek() == ')') {
        take();
        emulation_hll_command(nullptr);
        return;
      }
      emulation_hll_command(expect_name());
      // Commas between names are optional, but a comma must be followed by a name: `a b, c` passes
      // and `a,` is an error.
      while (peek() == ',' || peek() == NAME) {
        if (peek() == ',') take();
        emulation_hll_command(expect_name());
      }
      expect(')');
      return;
    case SYSLIB:
      take();
      expect('(');
      while (peek() == ',' || peek() == NAME) {
        if (peek() == ',') take();
        emulation_syslib_command(expect_name());
      }
      expect(')');
      return;
    case FLOAT:
    case NOFLOAT:
      take();
      lang_set_float_mode(t == FLOAT);
      return;
    case VERSIONK:
      version();
      return;
    case ';':
      take();
      return;
    case TARGET_K:
    case SEARCH_DIR:
    case OUTPUT:
    case OUTPUT_ARCH:
    case MAP: {
      take();
      expect('(');
      const char *name = expect_name();
      expect(')');
      if (t == TARGET_K) lang_set_input_target(name);
      else if (t == SEARCH_DIR) add_library_directory(name, false);
      else if (t == OUTPUT) lang_set_output_file_name(name, true);
      else if (t == OUTPUT_ARCH) set_output_architecture_by_name(name, 0);
      else lang_set_map_flags(name);
      return;
    }
    case OUTPUT_FORMAT: {
      take();
      expect('(');
      const char *name = expect_name();
      // Takes one name or three; two names fail at the second comma.
      if (peek() == ',') {
        take();
        const char *big = expect_name();
        expect(',');
        const char *little = expect_name();
        expect(')');
        lang_set_output_target(name, big, little, true);
        return;
      }
      expect(')');
      lang_set_output_target(name, nullptr, nullptr, true);
      return;
    }
    case FORCE_COMMON_ALLOCATION:
      take();
      settings.force_common_definition = true;
      return;
    case INHIBIT_COMMON_ALLOCATION:
      take();
      settings.inhibit_common_definition = true;
      return;
    case INPUT:
      take();
      expect('(');
      input_list();
      expect(')');
      return;
    case GROUP:
      take();
      // The group is opened before the list is parsed because input_list adds each file as soon as
      // it is read; files added between begin and end belong to the group.
      lang_begin_group();
      expect('(');
      input_list();
      expect(')');
      lang_end_group();
      return;
    case INCLUDE: {
      take();
      const char *name = expect_name();
      // The name was taken without looking further, so the next token is the first one of the new
      // file, read in script mode. The nested list must stop on END, which is distinct from the 0
      // that file() expects after the outermost input.
      scanner_enter_script();
      open_script_file(name);
      ifile_list();
      expect(END);
      scanner_pop_mode();
      return;
    }
    case NOCROSSREFS: {
      take();
      expect('(');
      // Appends through a pointer to the last link, which keeps the names in written order. An
      // empty `NOCROSSREFS()` passes on a null list.
      nocrossref_list *head = nullptr, **tail = &head;
      while (peek() == NAME) {
        auto *n = static_cast<nocrossref_list *>(statement_alloc(sizeof(nocrossref_list)));
        n->next = nullptr;
        n->name = take().name;
        *tail = n;
        tail = &n->next;
        if (peek() == ',') take();
      }
      expect(')');
      actions_->add_no_cross_refs(head);
      return;
    }
    case EXTERN:
      take();
      expect('(');
      lang_add_undefined_symbol(expect_name());
      while (peek() == NAME || peek() == ',') {
        if (peek() == ',') take();
        lang_add_undefined_symbol(expect_name());
      }
      expect(')');
      return;
    default:
      statement_anywhere();
  }
}

// Needs at least one file, so `INPUT()` is an error. Commas may be left out, but after one another
// file must follow; without a comma, a token that is no file ends the list and is left to the
// caller.
void parser::input_list() {
  bool first = true;
  for (;;) {
    int t = peek();
    if (!first && t == ',') {
      take();
      t = peek();
      if (t != NAME && t != LNAME) error();
    }
    if (t == NAME)
      lang_new_input_file(take().name, input_searched_file, nullptr, true);
    else if (t == LNAME)
      lang_new_input_file(take().name, input_library_by_name, nullptr, true);
    else if (first)
      error();
    else
      return;
    first = false;
  }
}

void parser::statement_anywhere() {
  switch (peek()) {
    case ENTRY: {
      take();
      expect('(');
      const char *name = expect_name();
      expect(')');
      lang_set_entry_symbol(name, false);
      return;
    }
    case ASSERT_K: {
      take();
      // Entered while `(` is still unread, so the whole parenthesised part is scanned in
      // expression mode. Nothing is read past the `)`, so the token after it falls under the
      // restored mode.
      scanner_enter_expression();
      expect('(');
      expression_node *e = exp(1);
      expect(',');
      const char *message = expect_name();
      expect(')');
      scanner_pop_mode();
      lang_add_assignment(expr_assert(e, message));
      return;
    }
    case NAME:
    case PROVIDE:
      assignment();
      end();
      return;
    default:
      error();
  }
}

void parser::end() {
  if (peek() != ';' && peek() != ',') error();
  take();
}

// Maps a compound assignment to its binary operator. Plain `=` also gives 0, which is why callers
// test for it separately.
int assign_operator(int token) {
  switch (token) {
    case PLUSEQ: return '+';
    case MINUSEQ: return '-';
    case MULTEQ: return '*';
    case DIVEQ: return '/';
    case LSHIFTEQ: return LSHIFT;
    case RSHIFTEQ: return RSHIFT;
    case ANDEQ: return '&';
    case OREQ: return '|';
    default: return 0;
  }
}

// Leaves the closing `;` or `,` to the caller, which must call end() next.
void parser::assignment() {
  if (peek() == PROVIDE) {
    take();
    expect('(');
    const char *name = expect_name();
    expect('=');
    expression_node *e = mustbe_exp();
    expect(')');
    lang_add_assignment(expr_provide(name, e));
    return;
  }
  assignment_after_name(expect_name());
}

// For callers that had to take the name before they could tell an assignment from a section or
// file name.
void parser::assignment_after_name(const char *name) {
  int t = peek();
  if (t == '=') {
    take();
    lang_add_assignment(expr_assign('=', name, mustbe_exp()));
    return;
  }
  int op = assign_operator(t);
  if (!op) error();
  take();
  expression_node *e = mustbe_exp();
  // `x += 4` is stored as `x = x + 4`, with the old value read through a name node of its own.
  lang_add_assignment(expr_assign('=', name, expr_binary(op, expr_name(NAME, name), e)));
}

// Body of SECTIONS and of GROUP. It returns at the first token it doesn't know, and the caller's
// check for `}` turns a stray one into an error.
void parser::sec_or_group_p1() {
  for (;;) {
    switch (peek()) {
      case NAME: {
        const char *name = take().name;
        // One more token decides: an assignment operator makes this `name = ...`, anything else
        // starts an output section. That token is scanned before section() switches modes, so the
        // first token after a section name is read in the outer mode.
        int t = peek();
        if (t == '=' || assign_operator(t)) {
          assignment_after_name(name);
          end();
        } else {
          section(name);
        }
        break;
      }
      case OVERLAY:
        overlay();
        break;
      case GROUP:
        group_section();
        break;
      case ENTRY:
      case PROVIDE:
      case ASSERT_K:
        statement_anywhere();
        break;
      default:
        return;
    }
  }
}

bool parser::is_type(int t) {
  return t == NOLOAD || t == DSECT || t == COPY || t == INFO || t == OVERLAY;
}

// Accepts nothing, `()` or `(TYPE)`. The reset comes first so that the type of an earlier section
// can't carry over.
void parser::atype() {
  section_type_ = normal_section;
  if (peek() != '(') return;
  take();
  int t = peek();
  if (t == ')') {
    take();
    return;
  }
  if (!is_type(t)) error();
  take();
  section_type_ = t == NOLOAD ? noload_section : t == DSECT ? dsect_section
                  : t == COPY ? copy_section : t == INFO ? info_section : overlay_section;
  expect(')');
}

// Parses what stands between a section name and its colon, the colon included. Returns the
// address, or null if there is none, and leaves the type in section_type_.
expression_node *parser::opt_exp_with_type() {
  int t = peek();
  expression_node *e = nullptr;
  if (t == BIND) {
    take();
    expect('(');
    e = exp(1);
    expect(')');
    if (peek() == BLOCK) {
      take();
      expect('(');
      // The BLOCK argument is checked for syntax and its tree is dropped.
      exp(1);
      expect(')');
    }
  } else if (t == '(') {
    // "(" starts either the type or a parenthesised address.
    take();
    // With `(` already taken there is no way back, so this token settles the choice: `)` or a type
    // word means the type, anything else an address. The type branch can't use atype(), which
    // expects to see the `(` itself.
    int next = peek();
    if (next == ')' || is_type(next)) {
      section_type_ = normal_section;
      take();
      if (next != ')') {
        section_type_ = next == NOLOAD ? noload_section : next == DSECT ? dsect_section
                        : next == COPY ? copy_section : next == INFO ? info_section
                        : overlay_section;
        expect(')');
      }
      expect(':');
      return nullptr;
    }
    nest();
    expression_node *inner = exp(1);
    unnest();
    expect(')');
    // The parentheses may be just the first operand. For `(0x1000) + 0x20 :` inner holds 0x1000
    // and the rest is added here; calling exp() instead would look for a new operand at the `+`.
    e = exp_rest(inner, 1);
  } else if (t != ':') {
    e = exp(1);
  }
  atype();
  expect(':');
  return e;
}

expression_node *parser::opt_at() {
  if (peek() != AT) return nullptr;
  take();
  expect('(');
  expression_node *e = exp(1);
  expect(')');
  return e;
}

expression_node *parser::opt_subalign() {
  if (peek() != SUBALIGN) return nullptr;
  take();
  expect('(');
  expression_node *e = exp(1);
  expect(')');
  return e;
}

// Without `>` the result is a fixed region name and not null, unlike memspec_at_opt.
const char *parser::memspec_opt() {
  if (peek() != '>') return "*default*";
  take();
  return expect_name();
}

// AT also introduces a load address, `AT ( expression )`. That form is read by opt_at before the
// body and this one after it, so the two don't compete.
const char *parser::memspec_at_opt() {
  if (peek() != AT) return nullptr;
  take();
  expect('>');
  return expect_name();
}

// Builds the list by prepending, so `:text :data` comes out as data, then text.
phdr_name_list *parser::phdr_opt() {
  phdr_name_list *list = nullptr;
  while (peek() == ':') {
    take();
    auto *n = static_cast<phdr_name_list *>(statement_alloc(sizeof(phdr_name_list)));
    n->name = expect_name();
    n->used = false;
    n->next = list;
    list = n;
  }
  return list;
}

fill_pattern *parser::fill_opt() {
  if (peek() != '=') return nullptr;
  take();
  return fill_exp();
}

void parser::opt_comma() {
  if (peek() == ',') take();
}

// The order of mode switches matters here. Looking for AT and SUBALIGN already reads the `{` in
// expression mode, so script mode starts with the first token of the body. The section is opened
// before its statements are parsed, and closed after the trailing region, header and fill clauses
// are known.
void parser::section(const char *name) {
  scanner_enter_expression();
  expression_node *address = opt_exp_with_type();
  output_section_type type = section_type_;
  expression_node *at = opt_at();
  expression_node *subalign = opt_subalign();
  scanner_pop_mode();
  scanner_enter_script();
  expect('{');
  lang_begin_output_section(name, address, type, nullptr, subalign, at);
  statement_list_opt();
  expect('}');
  scanner_pop_mode();
  // Entered before anything after `}` is read, so `>` and `=` are scanned as expression tokens.
  // The optional clauses have to look ahead to find their end, so without a trailing comma the
  // first token after the section is also read in this mode.
  scanner_enter_expression();
  const char *region = memspec_opt();
  const char *load_region = memspec_at_opt();
  phdr_name_list *phdrs = phdr_opt();
  fill_pattern *fill = fill_opt();
  scanner_pop_mode();
  lang_end_output_section(fill, region, phdrs, load_region);
  opt_comma();
}

// Same pattern of mode switches as section(), with an inner round for each member. Members take
// just headers and a fill; address, region and load region belong to the overlay as a whole. The
// load address and the NOCROSSREFS flag are held back until end_overlay.
void parser::overlay() {
  take();
  scanner_enter_expression();
  expression_node *start = nullptr;
  if (peek() == ':') {
    take();
  } else {
    start = exp(1);
    expect(':');
  }
  bool nocrossrefs = false;
  if (peek() == NOCROSSREFS) {
    take();
    nocrossrefs = true;
  }
  expression_node *at = opt_at();
  expression_node *subalign = opt_subalign();
  scanner_pop_mode();
  scanner_enter_script();
  expect('{');
  actions_->begin_overlay(start, subalign);
  while (peek() == NAME) {
    const char *name = take().name;
    scanner_enter_script();
    actions_->begin_overlay_section(name);
    expect('{');
    statement_list_opt();
    expect('}');
    scanner_pop_mode();
    scanner_enter_expression();
    phdr_name_list *phdrs = phdr_opt();
    fill_pattern *fill = fill_opt();
    scanner_pop_mode();
    actions_->end_overlay_section(fill, phdrs);
    opt_comma();
  }
  expect('}');
  scanner_pop_mode();
  scanner_enter_expression();
  const char *region = memspec_opt();
  const char *load_region = memspec_at_opt();
  phdr_name_list *phdrs = phdr_opt();
  fill_pattern *fill = fill_opt();
  scanner_pop_mode();
  actions_->end_overlay(at, nocrossrefs, fill, region, phdrs, load_region);
  opt_comma();
}

// The group gets no statement of its own: its address becomes an assignment to `.`, and its
// members are then parsed like those of SECTIONS. Since groups may contain groups, the recursion
// is counted by nest().
void parser::group_section() {
  take();
  scanner_enter_expression();
  expression_node *address = opt_exp_with_type();
  scanner_pop_mode();
  lang_add_assignment(expr_assign('=', ".", address));
  expect('{');
  nest();
  sec_or_group_p1();
  unnest();
  expect('}');
}

// Must cover the tokens statement() can handle, those reaching its default case included;
// otherwise the body ends early and the caller fails on its `}`.
bool parser::starts_statement(int t) {
  switch (t) {
    case NAME: case PROVIDE: case CREATE_OBJECT_SYMBOLS: case ';': case CONSTRUCTORS:
    case SORT: case KEEP: case '[': case '*': case '?': case EXCLUDE_FILE: case QUAD:
    case SQUAD: case LONG: case SHORT: case BYTE: case FILL:
      return true;
    default:
      return false;
  }
}

void parser::statement_list_opt() {
  while (starts_statement(peek())) statement();
}

// Stores the pointers it is given, so the name and the exclude list must live as long as the spec.
wildcard_spec *new_wildcard_spec(const char *name, name_list *exclude, bool sorted) {
  auto *spec = static_cast<wildcard_spec *>(statement_alloc(sizeof(wildcard_spec)));
  spec->name = name;
  spec->exclude_name_list = exclude;
  spec->sorted = sorted;
  return spec;
}

void parser::statement() {
  int t = peek();
  switch (t) {
    case NAME: {
      const char *name = take().name;
      // The token after the name picks among three forms: `x = 1;` assigns, `a.o(.text)` names
      // sections of a file, and `a.o` alone passes a null section list.
      int next = peek();
      if (next == '=' || assign_operator(next)) {
        assignment_after_name(name);
        end();
      } else if (next == '(') {
        wildcard_then_list(new_wildcard_spec(name, nullptr, false));
      } else {
        lang_add_wildcard(new_wildcard_spec(name, nullptr, false), nullptr, keep_);
      }
      return;
    }
    case PROVIDE:
      assignment();
      end();
      return;
    case CREATE_OBJECT_SYMBOLS:
      take();
      lang_add_keyword_statement(object_symbols_statement_kind);
      return;
    case CONSTRUCTORS:
      take();
      lang_add_keyword_statement(constructors_statement_kind);
      return;
    case ';':
      take();
      return;
    case SORT:
      take();
      expect('(');
      // SORT has two uses. `SORT(CONSTRUCTORS)` sets a global setting that is not reset here;
      // `SORT(name)` makes a sorted file spec and must be followed by a section list.
      if (peek() == CONSTRUCTORS) {
        take();
        expect(')');
        settings.sort_constructors = true;
        lang_add_keyword_statement(constructors_statement_kind);
        return;
      }
      {
        name_list *exclude = nullptr;
        if (peek() == EXCLUDE_FILE) {
          take();
          expect('(');
          exclude = exclude_name_list();
          expect(')');
        }
        const char *name = wildcard_name();
        expect(')');
        wildcard_then_list(new_wildcard_spec(name, exclude, true));
      }
      return;
    case KEEP:
      take();
      expect('(');
      // Must be set before the spec is parsed, because the wildcard is added from inside that
      // call, and cleared afterwards so that later statements are not kept as well.
      keep_ = true;
      input_section_spec_no_keep();
      expect(')');
      keep_ = false;
      return;
    case QUAD:
    case SQUAD:
    case LONG:
    case SHORT:
    case BYTE: {
      take();
      expect('(');
      expression_node *e = mustbe_exp();
      expect(')');
      lang_add_data_statement(t, e);
      return;
    }
    case FILL: {
      take();
      expect('(');
      fill_pattern *fill = fill_exp();
      expect(')');
      lang_add_fill_statement(fill);
      return;
    }
    default:
      input_section_spec_no_keep();
  }
}

// Parses what may stand inside KEEP, as well as the specs that statement() doesn't handle itself.
// The NAME branch is there for KEEP, since statement() deals with a bare name first.
void parser::input_section_spec_no_keep() {
  int t = peek();
  if (t == NAME) {
    const char *name = take().name;
    if (peek() == '(')
      wildcard_then_list(new_wildcard_spec(name, nullptr, false));
    else
      lang_add_wildcard(new_wildcard_spec(name, nullptr, false), nullptr, keep_);
    return;
  }
  if (t == '[') {
    take();
    wildcard_list *list = file_name_list();
    expect(']');
    lang_add_wildcard(nullptr, list, keep_);
    return;
  }
  if (!starts_wildcard_spec(t)) error();
  wildcard_then_list(wildcard_spec_());
}

void parser::wildcard_then_list(wildcard_spec *file) {
  expect('(');
  wildcard_list *list = file_name_list();
  expect(')');
  lang_add_wildcard(file, list, keep_);
}

bool parser::starts_wildcard_spec(int t) {
  return t == NAME || t == '*' || t == '?' || t == EXCLUDE_FILE || t == SORT;
}

// Prepends, so `(.text .rodata, .data)` gives .data, .rodata, .text; code that walks the list must
// expect the reverse of the written order. Commas are optional, at least one spec is needed, and
// one must follow each comma.
wildcard_list *parser::file_name_list() {
  wildcard_list *list = nullptr;
  for (bool first = true;; first = false) {
    if (!first) {
      if (peek() == ',')
        take();
      else if (!starts_wildcard_spec(peek()))
        return list;
    }
    auto *node = static_cast<wildcard_list *>(statement_alloc(sizeof(wildcard_list)));
    node->spec = *wildcard_spec_();
    node->next = list;
    list = node;
  }
}

// An EXCLUDE_FILE list stands in front of the name it restricts and covers that one spec. With
// SORT it goes inside the parentheses: `SORT(EXCLUDE_FILE(a.o) *)`.
wildcard_spec *parser::wildcard_spec_() {
  int t = peek();
  if (t == EXCLUDE_FILE) {
    take();
    expect('(');
    name_list *exclude = exclude_name_list();
    expect(')');
    return new_wildcard_spec(wildcard_name(), exclude, false);
  }
  if (t == SORT) {
    take();
    expect('(');
    name_list *exclude = nullptr;
    if (peek() == EXCLUDE_FILE) {
      take();
      expect('(');
      exclude = exclude_name_list();
      expect(')');
    }
    const char *name = wildcard_name();
    expect(')');
    return new_wildcard_spec(name, exclude, true);
  }
  return new_wildcard_spec(wildcard_name(), nullptr, false);
}

const char *parser::wildcard_name() {
  int t = peek();
  if (t == NAME) return take().name;
  if (t == '*') {
    take();
    return "*";
  }
  if (t == '?') {
    take();
    return "?";
  }
  error();
}

// Names are separated by blanks alone, at least one is required, and the list comes out in reverse
// order.
name_list *parser::exclude_name_list() {
  name_list *list = nullptr;
  do {
    auto *n = static_cast<name_list *>(statement_alloc(sizeof(name_list)));
    n->name = wildcard_name();
    n->next = list;
    list = n;
  } while (peek() == NAME || peek() == '*' || peek() == '?');
  return list;
}

// Needs at least one region. Commas between regions are optional, but one before the closing brace
// is an error.
void parser::memory() {
  take();
  expect('{');
  memory_spec();
  for (;;) {
    if (peek() == ',') {
      take();
      memory_spec();
    } else if (peek() == NAME) {
      memory_spec();
    } else {
      break;
    }
  }
  expect('}');
}

void parser::memory_spec() {
  region_ = lang_find_region(expect_name(), true);
  if (peek() == '(') {
    take();
    do {
      // Reset for each name, so a `!` negates just the attribute name right behind it.
      bool negated = false;
      if (peek() == '!') {
        take();
        negated = true;
      }
      lang_set_region_attributes(region_, expect_name(), negated);
    } while (peek() == NAME || peek() == '!');
    expect(')');
  }
  expect(':');
  expect(ORIGIN);
  expect('=');
  // Evaluated right here in the parsing phase, not stored as a tree, so it can't depend on values
  // that are settled later in the link.
  uint32_t origin = expr_get_vma(mustbe_exp(), 0, "origin", phase_parsing);
  // The current address starts out at the region's origin.
  region_->origin = region_->current = origin;
  opt_comma();
  expect(LENGTH);
  expect('=');
  region_->length = expr_get_vma(mustbe_exp(), 0xffffffff, "length", phase_parsing);
}

void parser::phdrs() {
  take();
  expect('{');
  while (peek() == NAME) phdr();
  expect('}');
}

struct phdr_type_name {
  const char *name;
  uint32_t value;
};

// ELF p_type codes for the names a script may use; other types have to be written as numbers.
constexpr phdr_type_name phdr_types[] = {
    {"PT_NULL", 0}, {"PT_LOAD", 1}, {"PT_DYNAMIC", 2}, {"PT_INTERP", 3},
    {"PT_NOTE", 4}, {"PT_SHLIB", 5}, {"PT_PHDR", 6}, {"PT_TLS", 7},
    {"PT_GNU_EH_FRAME", 0x6474e550}, {"PT_GNU_STACK", 0x6474e551},
};

void parser::phdr() {
  const char *name = take().name;
  scanner_enter_expression();
  expression_node *type = exp(1);
  // The type is read as an ordinary expression, so `PT_LOAD` comes back as a name node and is
  // replaced by its number, 1. A literal such as `1` skips this step.
  if (type->cls == etree_name && type->code == NAME) {
    const char *word = type->u.assign.dst;
    type = nullptr;
    for (const phdr_type_name &row : phdr_types)
      if (std::strcmp(row.name, word) == 0) type = expr_int(row.value);
    if (!type) {
      // Goes on with type 0 after the report, so the rest of the script is still parsed and its
      // errors are found too.
      report_message("%X%P:%S: unknown phdr type `%s' (try integer literal)\n", word);
      type = expr_int(0);
    }
  }
  // The qualifiers' actions run innermost (last written) first.
  struct qualifier {
    const char *name;  // none for AT
    expression_node *value;
  };
  std::vector<qualifier> qualifiers;
  for (;;) {
    if (peek() == NAME) {
      const char *word = take().name;
      expression_node *value = nullptr;
      if (peek() == '(') {
        take();
        value = exp(1);
        expect(')');
      }
      qualifiers.push_back({word, value});
    } else if (peek() == AT) {
      take();
      expect('(');
      expression_node *at = exp(1);
      expect(')');
      qualifiers.push_back({nullptr, at});
    } else {
      break;
    }
  }
  bool filehdr = false, has_phdrs = false;
  expression_node *at = nullptr, *flags = nullptr;
  // Walking backwards means that the first one written wins when a qualifier is repeated: for
  // `FLAGS(4) FLAGS(5)` the loop stores 5, then 4, and 4 remains. Reports about unknown words also
  // come out last one first.
  for (auto it = qualifiers.rbegin(); it != qualifiers.rend(); ++it) {
    if (!it->name)
      at = it->value;
    else if (std::strcmp(it->name, "FILEHDR") == 0 && !it->value)
      filehdr = true;
    else if (std::strcmp(it->name, "PHDRS") == 0 && !it->value)
      has_phdrs = true;
    else if (std::strcmp(it->name, "FLAGS") == 0 && it->value)
      flags = it->value;
    else
      report_message("%X%P:%S: PHDRS syntax error at `%s'\n", it->name);
  }
  scanner_pop_mode();
  expect(';');
  actions_->add_program_header(name, type, filehdr, has_phdrs, at, flags);
}

void parser::version() {
  // VERSION was read as lookahead before the mode changes.
  scanner_enter_version_start();
  take();
  expect('{');
  vers_nodes();
  expect('}');
  scanner_pop_mode();
}

// ---------------------------------------------------------------------------
// Version scripts

void parser::vers_nodes() {
  do {
    vers_node();
  } while (peek() == '{' || peek() == VERS_TAG);
}

// Handles both `{ ... };`, registered with a null name and no dependencies, and `V2 { ... } V1;`,
// where the tags after the brace are the versions it depends on.
void parser::vers_node() {
  int t = peek();
  if (t == '{') {
    take();
    version_tree *node = vers_tag();
    expect('}');
    expect(';');
    actions_->register_version(nullptr, node, nullptr);
    return;
  }
  if (t != VERS_TAG) error();
  const char *name = take().name;
  expect('{');
  version_tree *node = vers_tag();
  expect('}');
  version_deps *deps = nullptr;
  bool any = false;
  while (peek() == VERS_TAG) {
    // Takes the list so far and returns the one to continue with, so the result must be stored
    // each time.
    deps = actions_->add_version_dependency(deps, take().name);
    any = true;
  }
  expect(';');
  actions_->register_version(name, node, any ? deps : nullptr);
}

// Bare patterns count as global. A local part may follow a global part but not the other way
// round, because the callers expect `}` next. The brace is left for them, which is how the empty
// `{ }` gets a node with two null lists.
version_tree *parser::vers_tag() {
  int t = peek();
  if (t == '}') return actions_->new_version_node(nullptr, nullptr);
  if (t == GLOBAL) {
    take();
    expect(':');
    version_expr *globals = vers_defns_terminated();
    if (peek() == LOCAL) {
      take();
      expect(':');
      version_expr *locals = vers_defns_terminated();
      return actions_->new_version_node(globals, locals);
    }
    return actions_->new_version_node(globals, nullptr);
  }
  if (t == LOCAL) {
    take();
    expect(':');
    return actions_->new_version_node(nullptr, vers_defns_terminated());
  }
  if (t == VERS_IDENTIFIER || t == EXTERN)
    return actions_->new_version_node(vers_defns_terminated(), nullptr);
  error();
}

// Directly under a version tag the last pattern needs its `;` too; extern blocks call vers_defns
// themselves and let it be missing.
version_expr *parser::vers_defns_terminated() {
  bool semicolon = false;
  version_expr *list = vers_defns(&semicolon);
  if (!semicolon) error();
  return list;
}

// Reads one or more patterns or extern blocks separated by `;`. The flag tells whether the list
// ended on a `;`: `foo; bar;` sets it to true, because the token after the second `;` starts no
// new pattern, while `foo; bar` leaves it false.
version_expr *parser::vers_defns(bool *ended_with_semicolon) {
  version_expr *list;
  if (peek() == VERS_IDENTIFIER)
    list = actions_->add_version_pattern(nullptr, take().name, language_);
  else if (peek() == EXTERN)
    list = extern_block(nullptr);
  else
    error();
  for (;;) {
    if (peek() != ';') {
      *ended_with_semicolon = false;
      return list;
    }
    take();
    int t = peek();
    if (t == VERS_IDENTIFIER) {
      list = actions_->add_version_pattern(list, take().name, language_);
    } else if (t == EXTERN) {
      list = extern_block(list);
    } else {
      *ended_with_semicolon = true;
      return list;
    }
  }
}

// Parses the inner patterns with language_ switched, then restores the old value, so blocks can
// nest and patterns after the block get the outer language again.
version_expr *parser::extern_block(version_expr *list) {
  take();
  const char *language = expect_name();
  expect('{');
  const char *saved = language_;
  language_ = language;
  nest();
  bool semicolon = false;
  version_expr *inner = vers_defns(&semicolon);
  unnest();
  expect('}');
  language_ = saved;
  if (!list) return inner;
  // Hangs the patterns found so far behind the inner ones. The walk needs a non-empty inner list,
  // which vers_defns ensures by refusing to start without a pattern.
  version_expr *tail = inner;
  while (tail->next) tail = tail->next;
  tail->next = list;
  return inner;
}

// ---------------------------------------------------------------------------
// MRI scripts

void parser::mri_script_lines() {
  while (peek() != 0 && peek() != END) {
    mri_script_command();
    expect(NEWLINE);
  }
}

void parser::mri_script_command() {
  int t = peek();
  switch (t) {
    case NEWLINE:
      return;
    case CHIP:
      take();
      // CHIP's arguments are parsed for syntax and then dropped.
      exp(1);
      if (peek() == ',') {
        take();
        exp(1);
      }
      return;
    case NAME:
      // A NAME in command position means the scanner did not recognise the word as a keyword.
      report_message("%P%F: unrecognised keyword in MRI style script '%s'\n", take().name);
      return;
    case LIST:
      take();
      settings.map_file_name = "-";
      return;
    case ORDER:
      take();
      for (;;) {
        if (peek() == ',') {
          take();
          actions_->mri_order(expect_name());
        } else if (peek() == NAME) {
          actions_->mri_order(take().name);
        } else {
          return;
        }
      }
    case ENDWORD:
      take();
      return;
    case PUBLIC: {
      take();
      const char *name = expect_name();
      // The separator may be missing here and in SECT, whereas ALIGN and ALIGNMOD insist on `=` or
      // `,`.
      if (peek() == '=' || peek() == ',') take();
      actions_->mri_public(name, exp(1));
      return;
    }
    case FORMAT:
      take();
      actions_->mri_format(expect_name());
      return;
    case SECT: {
      take();
      const char *name = expect_name();
      if (peek() == ',' || peek() == '=') take();
      actions_->mri_output_section(name, exp(1));
      return;
    }
    case ALIGN_K:
    case ALIGNMOD: {
      take();
      const char *name = expect_name();
      if (peek() != '=' && peek() != ',') error();
      take();
      expression_node *e = exp(1);
      if (t == ALIGN_K)
        actions_->mri_align(name, e);
      else
        actions_->mri_alignmod(name, e);
      return;
    }
    case ABSOLUTE:
    case LOAD:
      take();
      // Needs at least one name, and here the comma is required between names, unlike in ORDER and
      // EXTERN.
      for (;;) {
        const char *name = expect_name();
        if (t == LOAD)
          actions_->mri_load(name);
        else
          actions_->mri_only_load(name);
        if (peek() != ',') return;
        take();
      }
    case NAMEWORD:
      take();
      actions_->mri_name(expect_name());
      return;
    case ALIAS: {
      take();
      const char *want = expect_name();
      expect(',');
      // The second operand is a plain number or a name. A null name tells mri_alias that the
      // number counts; with a name, the number passed is 0.
      if (peek() == INT) {
        actions_->mri_alias(want, nullptr, integer_of(take()));
        return;
      }
      actions_->mri_alias(want, expect_name(), 0);
      return;
    }
    case BASE:
      take();
      actions_->mri_base(exp(1));
      return;
    case TRUNCATE:
      take();
      if (peek() != INT) error();
      actions_->mri_truncate(integer_of(take()));
      return;
    case CASE:
      take();
      // The names after CASE are read and ignored.
      if (peek() != NAME) return;
      take();
      while (peek() == ',') {
        take();
        expect_name();
      }
      return;
    case EXTERN:
      take();
      lang_add_undefined_symbol(expect_name());
      while (peek() == NAME || peek() == ',') {
        if (peek() == ',') take();
        lang_add_undefined_symbol(expect_name());
      }
      return;
    case INCLUDE: {
      take();
      const char *name = expect_name();
      // Works like the script INCLUDE: the mode is pushed before a token of the new file is read.
      // The newline that ends the INCLUDE line is still unread and is taken by the calling
      // mri_script_lines after the pop.
      scanner_enter_mri();
      open_script_file(name);
      mri_script_lines();
      expect(END);
      scanner_pop_mode();
      return;
    }
    case START:
      take();
      lang_set_entry_symbol(expect_name(), false);
      return;
    default:
      error();
  }
}

// Pushes its mode before the name is read; file() has taken just the start token by then.
void parser::defsym_expr() {
  scanner_enter_defsym();
  const char *name = expect_name();
  expect('=');
  expression_node *e = exp(1);
  scanner_pop_mode();
  lang_add_assignment(expr_assign('=', name, e));
}

// The first token says which kind of input follows. Since take() reads no further, the mode pushed
// in each case already applies to the first real token. The list parsers stop at tokens they don't
// know, so the test for 0 is what rejects trailing text.
void parser::file() {
  switch (take().token) {
    case INPUT_SCRIPT:
      scanner_enter_script_or_expression();
      ifile_list();
      if (peek() != 0) error();
      scanner_pop_mode();
      break;
    case INPUT_MRI_SCRIPT:
      scanner_enter_mri();
      push_context("MRI style script");
      mri_script_lines();
      if (peek() != 0) error();
      scanner_pop_mode();
      // Runs after the whole script has been read without a fatal error, when the MRI commands
      // have all been recorded.
      actions_->mri_draw_tree();
      pop_context();
      break;
    case INPUT_VERSION_SCRIPT:
      scanner_enter_version_script();
      push_context("VERSION script");
      vers_nodes();
      if (peek() != 0) error();
      scanner_pop_mode();
      pop_context();
      break;
    case INPUT_DEFSYM:
      defsym_expr();
      if (peek() != 0) error();
      break;
    default:
      error();
  }
}

// Number of yyparse calls now active; above one when a parse is started from within another.
int parse_nesting = 0;

}  // namespace

// Ends in a fatal report in both forms, and error() depends on that. The report without a context
// is meant for a depth of zero or one beyond the table, as the report with a context does not
// return.
void yyerror(const char *message) {
  if (settings.assumed_script)
    report_message("%P:%s: file format not recognized; treating as linker script\n",
                   scanner_file_name ? scanner_file_name : "");
  if (context_depth >= 1 && context_depth <= MAX_CONTEXTS - 1)
    report_message("%P%F:%S: %s in %s\n", message, error_contexts[context_depth - 1]);
  report_message("%P%F:%S: %s\n", message);
}

int yyparse() {
  // A fatal message may have left a run unfinished (tests, the fuzzer).
  if (parse_nesting == 0) context_depth = 0;
  ++parse_nesting;
  // A destructor does the count, so it is also corrected when an exception from a fatal report
  // unwinds this frame. A nested run skips the reset above and keeps the outer contexts for its
  // messages.
  struct leave {
    ~leave() { --parse_nesting; }
  } guard;
  parser p(get_script_actions());
  p.file();
  return 0;
}

// The input kind has to be set before yyparse, since file() branches on the first token. For a
// version script the previous script_stream is put back, so the setting goes on naming the stream
// it had before; other kinds leave it as opening the file set it.
void parse_script_file(const char *name, parser_input_kind kind) {
  FILE *kept = settings.script_stream;
  open_script_file(name);
  if (kind == input_version_script) settings.script_stream = kept;
  settings.parser_input = kind;
  yyparse();
}

// The text is kept by pointer in the settings during the parse, so it must stay valid until this
// returns. Both markers are cleared afterwards, while parser_input keeps its value, so each entry
// point must set it anew.
void parse_defsym(const char *text) {
  scan_script_string(text);
  settings.current_script_text = text;
  settings.parser_input = input_defsym;
  settings.parsing_defsym = true;
  yyparse();
  settings.parsing_defsym = false;
  settings.current_script_text = nullptr;
}

}  // namespace vork
