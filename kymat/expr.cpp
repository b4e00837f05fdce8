/*
 * Reads an expression from the text at input_pointer into an expression record and returns the
 * section its value belongs to. expr reads one operand with parse_operand, and expr_operators then
 * folds in the operators that bind tighter than the caller's rank, calling expr again for each
 * right side. Constants are folded at once in wrapping 32-bit arithmetic; what cannot be folded
 * stays as an operator node over symbols, made where needed by expr_make_symbol. Big literals live
 * in shared buffers, not in the record, so the next one read overwrites them. expr_begin fills the
 * operator table and has to run before any expression is read.
 */
#include "kymat/expr.h"

#include <array>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "kymat/float_literal.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"

namespace kymat {

// 16-bit littlenums, the least significant first. An O_big with a positive add_number has that
// many of them here, so a caller must use them before another long integer literal is read.
uint16_t bignum_buffer[bignum_littlenums];
// Set by expr at rank 0, which includes the inside of each parenthesis, to the current frag
// offset.
int32_t expr_start_offset = 0;

namespace {

expr_kind operator_char_table[256];

// Indexed by expr_kind, so the rows must follow the order of that enum. A higher rank binds
// tighter, and rank 0 never exceeds a caller's rank. For 2+3*4 the right side of + is read at rank
// 5, takes in * because 8 > 5, and gives 12 before the addition.
uint8_t operator_rank_table[O_max + 1] = {
    0,  // illegal
    0,  // absent
    0,  // constant
    0,  // symbol
    0,  // rva_symbol
    0,  // register
    0,  // big
    9,  // uminus
    9,  // bit_not
    9,  // logical_not
    8,  // multiply
    8,  // divide
    8,  // modulus
    8,  // lshift
    8,  // rshift
    7,  // bit_ior
    7,  // bit_ior_not
    7,  // bit_xor
    7,  // bit_and
    5,  // add
    5,  // subtract
    4,  // eq
    4,  // ne
    4,  // lt
    4,  // le
    4,  // ge
    4,  // gt
    3,  // logical_and
    2,  // logical_or
    1,  // index
    0,
};

struct location {
  const char* file;
  unsigned line;
};
// Holds the file name pointer itself, not a copy, so the name must stay valid as long as the
// entry.
std::unordered_map<const asm_symbol*, location> expr_symbol_locations;

bool is_normal(const asm_section* s) { return !s->special; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The value of each byte as a digit; 99 for a byte that is none.
constexpr auto digit_values = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; c++) {
    if (c >= '0' && c <= '9')
      t[c] = static_cast<unsigned char>(c - '0');
    else if (c >= 'a' && c <= 'f')
      t[c] = static_cast<unsigned char>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      t[c] = static_cast<unsigned char>(c - 'A' + 10);
    else
      t[c] = 99;
  }
  return t;
}();

// A byte that is no digit gives 99, above every radix, so a test against the radix also ends a
// digit loop, at the NUL too. The cast keeps a negative char within the table.
int hex_value(int c) { return digit_values[static_cast<unsigned char>(c)]; }

// A floating literal at the input pointer, read into the shared floating
// value; letter is the kind written after "0" ('f', 'd', ...).
void floating_literal(expression* e, int letter) {
  int code = atof_generic(&input_pointer, ".", "eE", &generic_float_value);
  if (code == FLOAT_EXPONENT_OVERFLOW)
    asm_error("bad floating-point constant: exponent overflow");
  else if (code != FLOAT_OK)
    asm_error("bad floating-point constant: unknown error code=%d", code);
  e->kind = O_big;
  // A negative add_number marks a float, where a bignum has a positive count. The letter is made
  // lower case first: both 'F' and 'f' give -102.
  e->add_number = -(letter | 0x20);
}

// Multiplies the whole number by the radix and adds the next digit, carrying from littlenum to
// littlenum. For "65536", 6553 * 10 + 6 leaves 0 in the first littlenum and carries 1 into a
// second. The input pointer stays where it is, since the caller has already passed the digits.
void read_bignum(const char* start, int radix) {
  memset(bignum_buffer, 0, sizeof bignum_buffer);
  int used = 1;
  for (const char* p = start; hex_value(*p) < radix; p++) {
    uint32_t carry = static_cast<uint32_t>(hex_value(*p));
    for (int i = 0; i < used; i++) {
      uint32_t w = bignum_buffer[i] * static_cast<uint32_t>(radix) + carry;
      bignum_buffer[i] = static_cast<uint16_t>(w);
      carry = w >> 16;
    }
    if (carry && used < bignum_littlenums) bignum_buffer[used++] = static_cast<uint16_t>(carry);
  }
}

// Counts the littlenums without leading zeros; a value of zero gives 0.
int bignum_used() {
  int used = bignum_littlenums;
  while (used > 0 && bignum_buffer[used - 1] == 0) used--;
  return used;
}

// Reads the digits after any prefix, then looks for a suffix that makes the number a local label.
// The thresholds, indexed by radix, are the digit counts from which the number is read again as a
// bignum. In decimal that is 10, as 4294967296 is the first value beyond 32 bits.
void integer_constant(int radix, expression* e) {
  static const int thresholds[17] = {0, 0, 33, 0, 0, 0, 0, 0, 12, 0, 10, 0, 0, 0, 0, 0, 9};
  char* start = input_pointer;
  uint32_t number = 0;
  int digits = 0;
  for (int d; (d = hex_value(*input_pointer)) < radix; input_pointer++, digits++)
    number = number * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);

  if (radix == 16 && *input_pointer == '_') {
    // Grouped form: groups of hex digits separated by "_".
    memset(bignum_buffer, 0, sizeof bignum_buffer);
    int count = 0;
    // The scan above stopped at the first "_", so the groups are read again from the start.
    input_pointer = start;
    for (;;) {
      uint32_t group = 0;
      int n = 0;
      while (hex_value(*input_pointer) < 16) {
        group = (group << 4) | static_cast<uint32_t>(hex_value(*input_pointer));
        input_pointer++;
        n++;
      }
      if (n > 8)
        asm_error("a bignum with underscores may not have more than 8 hex digits in any word");
      // Shift up by two littlenums, never past the buffer.
      memmove(bignum_buffer + 2, bignum_buffer, (bignum_littlenums - 2) * sizeof bignum_buffer[0]);
      // Each group is one 32-bit word, and the groups already read were moved up, so the first one
      // written ends as the most significant.
      bignum_buffer[0] = static_cast<uint16_t>(group);
      bignum_buffer[1] = static_cast<uint16_t>(group >> 16);
      count += 2;
      if (count > 19) count = 19;
      // An underscore with no hex digit after it is left unread.
      if (*input_pointer != '_' || hex_value(input_pointer[1]) >= 16) break;
      input_pointer++;
    }
    // Four words of two littlenums make 8. The check comes before the leading zeros are trimmed,
    // so 0x0_0_0_5 passes, then trims to one littlenum and becomes the constant 5.
    if (count != 8) asm_error("a bignum with underscores must have exactly 4 words");
    while (count > 0 && bignum_buffer[count - 1] == 0) count--;
    if (count <= 2) {
      e->kind = O_constant;
      e->add_number = static_cast<int32_t>(bignum_buffer[0] | (bignum_buffer[1] << 16));
    } else {
      e->kind = O_big;
      e->add_number = count;
    }
    return;
  }

  if (digits >= thresholds[radix]) {
    read_bignum(start, radix);
    int used = bignum_used();
    // More than two littlenums do not fit in 32 bits. Shorter values, such as those with many
    // leading zeros, go on as plain numbers.
    if (used > 2) {
      e->kind = O_big;
      e->add_number = used;
      return;
    }
    number = bignum_low_word();
  }

  long n = static_cast<long>(number);
  char c = *input_pointer;
  // In radix 16 b and f are digits and already taken, so 0x1b is the constant 27 while 1b refers
  // back to label 1.
  if (c == 'b') {
    input_pointer++;
    const char* name = fb_label_symbol_name(n, 0);
    asm_symbol* s = symbol_lookup(name);
    // A backward label must already be defined, so it is only looked up. The forward form below
    // creates the symbol for a later definition to fill.
    if (s && symbol_is_defined(s)) {
      e->kind = O_symbol;
      e->add_symbol = s;
      e->add_number = 0;
    } else {
      asm_error("backward ref to unknown label \"%d:\"", static_cast<int>(number));
      e->kind = O_constant;
      e->add_number = 0;
    }
    return;
  }
  if (c == 'f') {
    input_pointer++;
    e->kind = O_symbol;
    e->add_symbol = symbol_find_or_create(fb_label_symbol_name(n, 1));
    e->add_number = 0;
    return;
  }
  if (c == '$') {
    input_pointer++;
    // A label already known is meant as it stands; otherwise the name of the coming one is used.
    const char* name = dollar_label_symbol_name(n, dollar_label_known(n) ? 0 : 1);
    e->kind = O_symbol;
    e->add_symbol = symbol_find_or_create(name);
    e->add_number = 0;
    return;
  }
  e->kind = O_constant;
  // The upper half of the unsigned range turns negative: 4294967295 is stored as -1, with
  // is_unsigned still set by parse_operand_here.
  e->add_number = static_cast<int32_t>(number);
}

// Clears the fields that the kind does not use; the cases fall through from the kinds that use
// least to those that use more. Binary nodes keep both symbols.
void expr_normalise(expression* e) {
  switch (e->kind) {
    case O_illegal:
    case O_absent:
      e->add_number = 0;
      [[fallthrough]];
    case O_big:
    case O_constant:
    case O_register:
      e->add_symbol = nullptr;
      [[fallthrough]];
    case O_symbol:
    case O_uminus:
    case O_bit_not:
      e->op_symbol = nullptr;
      break;
    default:
      break;
  }
}

// Only looks at the operator and stores its length; expr_operators moves the input pointer once
// the rank shows that the operator is its own to take. O_illegal ends the expression.
expr_kind read_operator(int* length) {
  char c = *input_pointer;
  *length = 1;
  // Tested first, so a character that ends a statement is not taken as an operator even if the
  // table has one for it.
  if (is_end_of_statement_char(c)) return O_illegal;
  char d = input_pointer[1];
  switch (c) {
    case '!':
      if (d == '!') {
        *length = 2;
        return O_bit_xor;
      }
      return O_bit_ior_not;
    case '&':
      if (d == '&') {
        *length = 2;
        return O_logical_and;
      }
      return O_bit_and;
    case '+':
    case '-':
      // A doubled sign is no operator, so the expression ends before it.
      if (d == c) return O_illegal;
      return c == '+' ? O_add : O_subtract;
    case '<':
      *length = 2;
      if (d == '<') return O_lshift;
      if (d == '=') return O_le;
      if (d == '>') return O_ne;
      *length = 1;
      return O_lt;
    case '=':
      if (d == '=') {
        *length = 2;
        return O_eq;
      }
      // A single = is no operator and stays unread for the caller.
      return O_illegal;
    case '>':
      *length = 2;
      if (d == '=') return O_ge;
      if (d == '>') return O_rshift;
      *length = 1;
      return O_gt;
    case '|':
      if (d == '|') {
        *length = 2;
        return O_logical_or;
      }
      return O_bit_ior;
    default:
      return operator_char_table[static_cast<unsigned char>(c)];
  }
}

}  // namespace

// The wrap helpers go through uint32_t because signed overflow is undefined in C++. 0x7fffffff + 1
// gives -2147483648.
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrap_mul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// b must not be 0; expr_operators replaces a zero divisor first. -1 is handled apart because
// INT32_MIN / -1 overflows; here it gives INT32_MIN again.
int32_t wrap_div(int32_t a, int32_t b) {
  if (b == -1) return wrap_neg(a);
  return a / b;
}
int32_t wrap_mod(int32_t a, int32_t b) {
  if (b == -1) return 0;
  return a % b;
}
int32_t wrap_neg(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

uint32_t bignum_low_word() {
  return static_cast<uint32_t>(bignum_buffer[0]) | (static_cast<uint32_t>(bignum_buffer[1]) << 16);
}

// read_operator decides !, &, +, -, <, =, > and | in its own switch, so it takes only %, *, / and
// ^ from this table.
void expr_begin() {
  for (auto& k : operator_char_table) k = O_illegal;
  operator_char_table[static_cast<unsigned char>('!')] = O_bit_ior_not;
  operator_char_table[static_cast<unsigned char>('%')] = O_modulus;
  operator_char_table[static_cast<unsigned char>('&')] = O_bit_and;
  operator_char_table[static_cast<unsigned char>('*')] = O_multiply;
  operator_char_table[static_cast<unsigned char>('+')] = O_add;
  operator_char_table[static_cast<unsigned char>('-')] = O_subtract;
  operator_char_table[static_cast<unsigned char>('/')] = O_divide;
  operator_char_table[static_cast<unsigned char>('<')] = O_lt;
  operator_char_table[static_cast<unsigned char>('>')] = O_gt;
  operator_char_table[static_cast<unsigned char>('^')] = O_bit_xor;
  operator_char_table[static_cast<unsigned char>('|')] = O_bit_ior;
  expr_set_ranks();
}

void expr_set_ranks() {
  operator_rank_table[O_multiply] = 8;
  operator_rank_table[O_divide] = 8;
  operator_rank_table[O_modulus] = 8;
}

// Ends the name in place with a NUL and returns the character that stood there. The caller must
// write it back at input_pointer once done with the name, or the rest of the statement is cut off.
// Where no name begins, the result is an empty string.
char scan_symbol_name() {
  char* p = input_pointer;
  if (name_char_table[static_cast<unsigned char>(*p)] & 8) {
    p++;
    while (name_char_table[static_cast<unsigned char>(*p)] & 4) p++;
  }
  char c = *p;
  *p = '\0';
  input_pointer = p;
  return c;
}

// In the absolute section the counter is a plain number; elsewhere a temporary symbol marks the
// place, so the expression follows it.
void expr_location_counter(expression* e) {
  if (now_seg == absolute_section) {
    e->kind = O_constant;
    e->add_number = static_cast<int32_t>(abs_section_offset);
  } else {
    e->kind = O_symbol;
    e->add_symbol = temp_symbol_here();
    e->add_number = 0;
  }
}

// Operands nest through parentheses and unary operators by recursion: the
// depth is bounded well inside the stack, and once over the bound the rest
// of the statement is dropped with one message.
constexpr int max_operand_depth = 1000;
// The parse_operand calls now in progress: for ((1)) it reaches 3 at the digit.
static int operand_depth = 0;
// Once set, each further operand of the nest is refused and follow-up messages are held back,
// until the outermost operand returns.
static bool nesting_failed = false;

static asm_section* parse_operand_here(expression* e);

// An operand refused for the depth (this one counted in it).
[[gnu::noinline]] static asm_section* refuse_operand(expression* e) {
  if (!nesting_failed) {
    asm_error("expression too deeply nested");
    nesting_failed = true;
    while (!is_end_of_statement_char(*input_pointer)) input_pointer++;
  }
  e->is_unsigned = true;
  e->add_symbol = e->op_symbol = nullptr;
  e->add_number = 0;
  e->kind = O_illegal;
  // Undoes the increment made by parse_operand, whose own decrement is skipped on this path.
  if (--operand_depth == 0) nesting_failed = false;
  return absolute_section;
}

// Each way out must lower the depth by one; a missed decrement would in time refuse shallow
// operands as well.
asm_section* parse_operand(expression* e) {
  if (++operand_depth > max_operand_depth || nesting_failed) return refuse_operand(e);
  asm_section* seg = parse_operand_here(e);
  if (--operand_depth == 0) nesting_failed = false;
  return seg;
}

// Chooses the case by the first character, which is already consumed; cases that need it again
// step back. Brackets and unary plus return early, because the nested call has already normalised
// the result.
static asm_section* parse_operand_here(expression* e) {
  e->is_unsigned = true;
  e->add_symbol = e->op_symbol = nullptr;
  e->add_number = 0;
  skip_whitespace();
  char c = *input_pointer++;

  // Names first, the most common operands; none of the other cases takes
  // a character that begins a name.
  if (is_name_beginner(c)) {
    if (c == '.' && !is_part_of_name(*input_pointer)) {
      expr_location_counter(e);
    } else if (c == '.' && (*input_pointer | 0x20) == 's' &&  // both names begin with an s
               (strncasecmp(input_pointer, "startof.", 8) == 0 ||
                strncasecmp(input_pointer, "sizeof.", 7) == 0) &&
               !is_part_of_name(input_pointer[(input_pointer[1] | 0x20) == 't' ? 8 : 7])) {
      // The second letter tells the two names apart: "startof." has 8 characters after the dot,
      // "sizeof." has 7.
      bool start = (input_pointer[0] | 0x20) == 's' && (input_pointer[1] | 0x20) == 't';
      input_pointer += start ? 8 : 7;
      while (*input_pointer == ' ' || *input_pointer == '\t') input_pointer++;
      if (*input_pointer != '(') {
        asm_error("syntax error in .startof. or .sizeof.");
        e->kind = O_constant;
        e->add_number = 0;
      } else {
        input_pointer++;
        char* name = input_pointer;
        char end = scan_symbol_name();
        // The name is copied before the saved character is put back, while it still ends in a NUL.
        // .sizeof.(.text) gives the symbol ".sizeof..text".
        std::string full = std::string(start ? ".startof." : ".sizeof.") + name;
        *input_pointer = end;
        if (*input_pointer != ')') {
          asm_error("syntax error in .startof. or .sizeof.");
          e->kind = O_constant;
          e->add_number = 0;
        } else {
          input_pointer++;
          e->kind = O_symbol;
          e->add_symbol = symbol_find_or_create(full.c_str());
          e->add_number = 0;
        }
      }
    } else {
      input_pointer--;
      char* name = input_pointer;
      char end = scan_symbol_name();
      asm_symbol* s = symbol_find_or_create(name);
      *input_pointer = end;
      // A symbol with an absolute value is replaced by its number now, so a later change of the
      // symbol does not reach this expression.
      if (s->section == absolute_section) {
        e->kind = O_constant;
        e->add_number = symbol_value_get(s);
      } else if (s->section == register_section) {
        e->kind = O_register;
        e->add_number = symbol_value_get(s);
      } else {
        e->kind = O_symbol;
        e->add_symbol = s;
        e->add_number = 0;
      }
    }
  } else if (is_end_of_statement_char(c) || c == ',') {
    e->kind = O_absent;
    // The comma or end of statement is left for the caller.
    input_pointer--;
  } else if (c >= '1' && c <= '9') {
    input_pointer--;
    integer_constant(10, e);
  } else if (c == '0') {
    char n = *input_pointer;
    if (n == 'x' || n == 'X') {
      input_pointer++;
      integer_constant(16, e);
    } else if (n >= '0' && n <= '7') {
      integer_constant(8, e);
    } else if (n == 'b') {
      // 0b101 is binary 5, but 0b with no digit after it is the backward reference to label 0.
      if (is_digit(input_pointer[1])) {
        input_pointer++;
        integer_constant(2, e);
      } else {
        input_pointer--;
        integer_constant(10, e);
      }
    } else if (n == 'B') {
      input_pointer++;
      integer_constant(2, e);
    } else if (n == '$') {
      input_pointer--;
      integer_constant(10, e);
    } else if (n == 'f') {
      char after = input_pointer[1];
      bool is_label = after == '\0' || is_end_of_statement_char(after);
      if (!is_label) {
        // "0f" is a forward reference unless a floating literal follows.
        char* p = input_pointer + 1;
        // A trial read on a copy of the pointer. If it finds a literal, floating_literal reads it
        // again with the real pointer.
        int code = atof_generic(&p, ".", "eE", &generic_float_value);
        if (code != FLOAT_OK && code != FLOAT_EXPONENT_OVERFLOW)
          asm_fatal("expr(operand): bad atof_generic return val %d", code);
        // No text taken means a label; so does a number followed at once by f or b.
        is_label = p == input_pointer + 1 || *p == 'f' || *p == 'b';
      }
      if (is_label) {
        input_pointer--;
        integer_constant(10, e);
      } else {
        input_pointer++;
        floating_literal(e, 'f');
      }
    } else if (n != '\0' && strchr("dDeEFgGrRsSxXpP", n)) {
      input_pointer++;
      floating_literal(e, n);
    } else {
      e->kind = O_constant;
      e->add_number = 0;
    }
  } else if (c == '\'') {
    e->kind = O_constant;
    // The mark takes the next character, but never the NUL that ends the
    // text: what follows it is not the statement's (or not even memory).
    e->add_number = static_cast<signed char>(*input_pointer);
    if (*input_pointer) input_pointer++;
  } else if (c == '(' || c == '[') {
    // Rank 0 starts afresh inside the bracket, so operators of every rank are taken up to the
    // closing mark.
    asm_section* seg = expr(0, e);
    char close = c == '(' ? ')' : ']';
    if (*input_pointer == close)
      input_pointer++;
    else if (!nesting_failed)
      asm_error("missing '%c'", close);
    skip_whitespace();
    return seg;
  } else if (c == '+') {
    if (*input_pointer == '+') {
      asm_error("bad expression");
      e->kind = O_constant;
      e->add_number = 0;
    } else {
      return parse_operand(e);
    }
  } else if (c == '-' || c == '~' || c == '!') {
    if (c == '-' && *input_pointer == '-') {
      asm_error("bad expression");
      e->kind = O_constant;
      e->add_number = 0;
    } else {
      // Reads one operand, not an expression, so a unary operator binds tighter than any binary
      // one: -2*3 is (-2)*3.
      parse_operand(e);
      if (e->kind == O_constant) {
        if (c == '-') {
          e->add_number = wrap_neg(e->add_number);
          // Tells -1 from 4294967295, which have the same 32 bits.
          e->is_unsigned = false;
        } else if (c == '~') {
          e->add_number = ~e->add_number;
        } else {
          // Gives 1 or 0, unlike the comparisons in expr_operators, which give -1 for true.
          e->add_number = e->add_number == 0;
        }
      } else if (e->kind == O_big && e->add_number <= 0 && c == '-') {
        // The float is in the shared value, so its sign is changed there and the expression stays
        // as it is.
        char& sign = generic_float_value.sign;
        if (sign == '+')
          sign = '-';
        else if (sign == 'P')
          sign = 'N';
      } else if (e->kind == O_illegal || e->kind == O_absent) {
        if (!nesting_failed) asm_warning("Unary operator %c ignored because bad operand follows", c);
      } else {
        // The operand moves into a symbol, as a node refers to symbols only. A bignum also comes
        // here, and expr_make_symbol reports it.
        e->add_symbol = expr_make_symbol(e);
        e->op_symbol = nullptr;
        e->kind = c == '-' ? O_uminus : c == '~' ? O_bit_not : O_logical_not;
        e->add_number = 0;
      }
    }
  } else {
    asm_error("bad expression");
    e->kind = O_constant;
    e->add_number = 0;
  }

  expr_normalise(e);
  skip_whitespace();
  if (e->add_symbol) symbol_mark_used(e->add_symbol);
  if (e->kind == O_symbol) return e->add_symbol->section;
  if (e->kind == O_register) return register_section;
  return absolute_section;
}

// Gives a symbol that stands for the expression. A bare symbol without an offset is returned
// itself; otherwise a new symbol holds a copy of the expression as its value.
asm_symbol* expr_make_symbol(expression* e) {
  if (e->kind == O_symbol && e->add_number == 0) return e->add_symbol;
  expression value = *e;
  // The digits of a big value are in a shared buffer that the symbol could not keep, so after the
  // error it stands for 0.
  if (value.kind == O_big) {
    asm_error(value.add_number > 0 ? "bignum invalid" : "floating point number invalid");
    value = expression();
    value.kind = O_constant;
  }
  asm_section* section = value.kind == O_constant ? absolute_section : expression_section;
  asm_symbol* s = symbol_new("L0\001", section, 0, &zero_address_frag);
  s->value = value;
  if (value.kind == O_constant) s->flags |= SF_RESOLVED;
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  // Kept so that a message given later about this symbol can name the line where the expression
  // stood.
  expr_symbol_locations[s] = location{file, line};
  return s;
}

bool expr_symbol_location(asm_symbol* symbol, const char** file, unsigned* line) {
  auto it = expr_symbol_locations.find(symbol);
  if (it == expr_symbol_locations.end()) return false;
  *file = it->second.file;
  *line = it->second.line;
  return true;
}

// Reads one operand and no operators: "4+1" gives 4 and leaves "+1" unread. An absent operand
// gives 0.
int32_t read_single_number() {
  expression e;
  parse_operand(&e);
  return e.add_number;
}

// The operators after the first operand of expr (op_left the first, of
// the given length), while they bind tighter than rank; the section of the
// whole.
[[gnu::noinline]] static asm_section* expr_operators(int rank, expression* result,
                                                     asm_section* retval, expr_kind op_left,
                                                     int length) {
  // The strict comparison makes equal ranks group to the left. In 10-3-2 the right side is read at
  // rank 5 and stops at the second minus, so 7 comes first, then 5.
  while (op_left != O_illegal && operator_rank_table[op_left] > rank) {
    input_pointer += length;
    expression right;
    asm_section* rightseg = expr(operator_rank_table[op_left], &right);
    if (right.kind == O_absent) {
      asm_warning("missing operand; zero assumed");
      right.kind = O_constant;
      right.add_number = 0;
      right.add_symbol = right.op_symbol = nullptr;
    }
    if (result->kind == O_big) {
      asm_warning(result->add_number > 0 ? "left operand is a bignum; integer 0 assumed"
                                         : "left operand is a float; integer 0 assumed");
      // Big values take no part in operators, so after the warning a plain 0 stands in and the
      // cases below need not handle O_big on either side.
      result->kind = O_constant;
      result->add_number = 0;
      result->add_symbol = result->op_symbol = nullptr;
    }
    if (right.kind == O_big) {
      asm_warning(right.add_number > 0 ? "right operand is a bignum; integer 0 assumed"
                                       : "right operand is a float; integer 0 assumed");
      right.kind = O_constant;
      right.add_number = 0;
      right.add_symbol = right.op_symbol = nullptr;
    }

    // Read before op_left is applied; length now belongs to op_right, which the next round steps
    // over.
    expr_kind op_right = read_operator(&length);

    // Sections of the two sides.
    if (retval != rightseg) {
      if (!is_normal(retval)) {
        // A special left section gives way to the right one: absolute plus a .text symbol is in
        // .text. An undefined left side stays when the right is special too, so adding a constant
        // to an undefined symbol keeps it undefined.
        if (!(retval == undefined_section && !is_normal(rightseg))) retval = rightseg;
      } else if (is_normal(rightseg)) {
        // After the error the section of the left side is kept and the folding goes on.
        asm_error("operation combines symbols in different segments");
      }
    }

    if (op_left == O_add && right.kind == O_constant) {
      // The constant joins the addend whatever the left kind is, so symbol+4 needs no node.
      result->add_number = wrap_add(result->add_number, right.add_number);
    } else if (op_left == O_subtract && result->kind == O_symbol && right.kind == O_symbol &&
               result->add_symbol->sym_frag == right.add_symbol->sym_frag &&
               (is_normal(right.add_symbol->section) || result->add_symbol == right.add_symbol)) {
      // Two symbols in one frag lie a fixed distance apart, so the difference is known now. With a
      // at 12 and b at 4, (a+2)-(b+1) is 1 + 8 = 9.
      int32_t v = wrap_sub(result->add_number, right.add_number);
      v = wrap_add(v, wrap_sub(symbol_value_get(result->add_symbol),
                               symbol_value_get(right.add_symbol)));
      result->kind = O_constant;
      result->add_number = v;
      result->add_symbol = nullptr;
      retval = absolute_section;
    } else if (op_left == O_subtract && right.kind == O_constant) {
      result->add_number = wrap_sub(result->add_number, right.add_number);
    } else if (op_left == O_add && result->kind == O_constant) {
      // The sum is taken before result is overwritten, which turns 5+symbol into symbol+5.
      int32_t sum = wrap_add(result->add_number, right.add_number);
      *result = right;
      result->add_number = sum;
      retval = rightseg;
    } else if (result->kind == O_constant && right.kind == O_constant) {
      int32_t a = result->add_number;
      int32_t b = right.add_number;
      if (b == 0 && (op_left == O_divide || op_left == O_modulus)) {
        asm_warning("division by zero");
        // With 1 as the divisor, 7/0 gives 7 and 7%0 gives 0 after the warning.
        b = 1;
      }
      int32_t r;
      switch (op_left) {
        case O_multiply: r = wrap_mul(a, b); break;
        case O_divide: r = wrap_div(a, b); break;
        case O_modulus: r = wrap_mod(a, b); break;
        // Only the low five bits of the count are used, as a shift by 32 or more is undefined in
        // C++: 1<<33 gives 2. The right shift is made on the unsigned value and brings in zeros,
        // so -1>>28 is 15.
        case O_lshift: r = static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31)); break;
        case O_rshift: r = static_cast<int32_t>(static_cast<uint32_t>(a) >> (b & 31)); break;
        case O_bit_ior: r = a | b; break;
        case O_bit_ior_not: r = a | ~b; break;
        case O_bit_xor: r = a ^ b; break;
        case O_bit_and: r = a & b; break;
        case O_add: r = wrap_add(a, b); break;
        case O_subtract: r = wrap_sub(a, b); break;
        // A true comparison is -1, all bits set, so it can serve as a mask; the logical operators
        // below give 1.
        case O_eq: r = a == b ? -1 : 0; break;
        case O_ne: r = a != b ? -1 : 0; break;
        case O_lt: r = a < b ? -1 : 0; break;
        case O_le: r = a <= b ? -1 : 0; break;
        case O_ge: r = a >= b ? -1 : 0; break;
        case O_gt: r = a > b ? -1 : 0; break;
        case O_logical_and: r = a && b; break;
        case O_logical_or: r = a || b; break;
        default: asm_abort();
      }
      result->add_number = r;
    } else if (result->kind == O_symbol && right.kind == O_symbol &&
               (op_left == O_add || op_left == O_subtract ||
                (result->add_number == 0 && right.add_number == 0))) {
      // The node holds left and right symbols, and add_number collects their offsets: (a+4)-(b+1)
      // keeps 3. Other operators come here only with both offsets zero, since an offset inside a
      // product, say, could not be kept apart.
      result->kind = op_left;
      result->op_symbol = right.add_symbol;
      if (op_left == O_add)
        result->add_number = wrap_add(result->add_number, right.add_number);
      else if (op_left == O_subtract) {
        result->add_number = wrap_sub(result->add_number, right.add_number);
        // The difference of two places in one ordinary section does not depend on where that
        // section lies, so it counts as absolute although its value is not yet known.
        if (result->add_symbol->section == right.add_symbol->section &&
            is_normal(result->add_symbol->section))
          retval = absolute_section;
      }
    } else {
      // All other mixtures, such as (a+4)*2, have each side wrapped in a symbol. The left side
      // must be wrapped before kind and add_number are overwritten, as the wrapper copies them.
      result->add_symbol = expr_make_symbol(result);
      result->op_symbol = expr_make_symbol(&right);
      result->kind = op_left;
      result->add_number = 0;
      result->is_unsigned = true;
    }
    op_left = op_right;
  }
  return retval;
}

// Takes only operators ranked above rank; callers pass 0 for a whole expression. The operator that
// stops it is left unread.
asm_section* expr(int rank, expression* result) {
  if (rank == 0) expr_start_offset = static_cast<int32_t>(frag_current_offset());
  asm_section* retval = parse_operand(result);

  int length;
  expr_kind op_left = read_operator(&length);
  if (op_left != O_illegal && operator_rank_table[op_left] > rank)
    retval = expr_operators(rank, result, retval, op_left, length);

  if (result->add_symbol) symbol_mark_used(result->add_symbol);
  // A constant is absolute whatever sections its operands came from.
  return result->kind == O_constant ? absolute_section : retval;
}

}  // namespace kymat
