// Macros: definition (.macro/.endm), invocation with positional and
// keyword arguments, \@ and \name substitution, .exitm and .purgem; the
// same substitution expands .irp and .irpc.
#include "kymat/macro.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kymat/assembler.h"
#include "kymat/cond.h"
#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"

namespace kymat {

namespace {

// One parameter of a macro. The name and default belong to the definition, while actual holds the
// text of the current call and is cleared when the next call starts.
struct macro_formal {
  std::string name;
  std::string default_value;
  std::string actual;
  // Counts from 0 for formals that take arguments by position, so \1 in MRI mode finds index 0; a
  // negative index is passed over when positional arguments are handed out.
  int index = 0;
};

// formal_table holds positions in formals, so named formals must keep their places: formals made
// for one call are appended at the end and erased after it.
struct macro_def {
  std::string body;
  std::vector<macro_formal> formals;
  std::unordered_map<std::string, size_t> formal_table;  // name -> position
};

// Owns the definitions, keyed by the lower-case name that s_macro stores.
std::unordered_map<std::string, std::unique_ptr<macro_def>> macro_table;
// Stays true once set, even when .purgem has emptied the table.
bool macro_defined = false;
// The value of \@: the first expansion sees 0, and the count goes up after an expansion that
// succeeded.
int macro_count = 0;
// Runs on through all expansions, so two calls of one macro get different labels for the same
// LOCAL name.
int local_label_counter = 0;

// Formal indexes below 0: the MRI qualifier, NARG and LOCAL names.
constexpr int qualifier_index = -1;
constexpr int narg_index = -2;

bool mri() { return opts.mri_mode; }

bool is_macro_name_start(int c) { return isalpha(c) || c == '_' || c == '$'; }
bool is_macro_name_char(int c) { return isalnum(c) || c == '_' || c == '$'; }
bool is_white(int c) { return c == ' ' || c == '\t'; }

size_t skip_white(const std::string& s, size_t i) {
  while (i < s.size() && is_white(s[i])) i++;
  return i;
}

// Passes one comma at most, so in "a,,b" the second comma is left standing and the reader after it
// finds an empty argument.
size_t skip_comma(const std::string& s, size_t i) {
  i = skip_white(s, i);
  if (i < s.size() && s[i] == ',') i = skip_white(s, i + 1);
  return i;
}

// When no name starts at i, out is empty and i comes back unchanged; callers take the empty name
// as the sign.
size_t get_name(const std::string& s, size_t i, std::string* out) {
  out->clear();
  if (i < s.size() && is_macro_name_start(static_cast<unsigned char>(s[i]))) {
    while (i < s.size() && is_macro_name_char(static_cast<unsigned char>(s[i]))) out->push_back(s[i++]);
  }
  return i;
}

// A double-quoted run: the quotes are not kept; a doubled quote or one
// after an odd number of backslashes stands for the quote.
size_t read_quoted(const std::string& s, size_t i, std::string* out) {
  while (i < s.size() && (s[i] == '"' || (mri() && s[i] == '<'))) {
    if (s[i] == '<') {
      // A bracketed run: nested pairs count, "!" takes the next character
      // literally.
      int nest = 0;
      // The outer brackets are dropped and inner pairs kept: <a<b>c> gives a<b>c, since the first
      // ">" finds nest at 1 and the second finds 0.
      i++;
      while (i < s.size()) {
        char c = s[i];
        if (c == '!' && i + 1 < s.size()) {
          out->push_back(s[i + 1]);
          i += 2;
          continue;
        }
        if (c == '<') {
          nest++;
        } else if (c == '>') {
          if (nest == 0) {
            i++;
            break;
          }
          nest--;
        }
        out->push_back(c);
        i++;
      }
      continue;
    }
    i++;
    while (i < s.size()) {
      char c = s[i];
      if (c == '"') {
        // Tested before the closing quote, so "a""b" is one run that gives a"b.
        if (i + 1 < s.size() && s[i + 1] == '"') {
          out->push_back('"');
          i += 2;
          continue;
        }
        // The backslashes are counted in the text already copied. One before the quote makes it
        // part of the text, and the backslash stays in the result too; two leave the quote free to
        // end the run.
        size_t backslashes = 0;
        for (size_t k = out->size(); k > 0 && (*out)[k - 1] == '\\'; k--) backslashes++;
        if (backslashes & 1) {
          out->push_back('"');
          i++;
          continue;
        }
        i++;
        break;
      }
      out->push_back(c);
      i++;
    }
  }
  return i;
}

// Reads one argument and stops at the separator without passing it; the caller skips the comma. An
// argument that is not there gives an empty out.
size_t read_argument(const std::string& s, size_t i, std::string* out) {
  out->clear();
  i = skip_white(s, i);
  // In text such as H'1F the apostrophe must not open a quoted run, so everything up to the next
  // stop character is copied. The extra test of s[i] is needed because strchr also finds the
  // closing NUL of its list.
  if (i + 2 < s.size() + 0 && strchr("BDHQbdhq", s[i]) && s[i] && s[i + 1] == '\'') {
    const char* stops = mri() ? " \t,\";()<>" : " \t,\";()";
    while (i < s.size() && !strchr(stops, s[i])) out->push_back(s[i++]);
    return i;
  }
  if (i < s.size() && (s[i] == '"' || (mri() && s[i] == '<'))) return read_quoted(s, i, out);
  while (i < s.size() && !is_white(s[i]) && s[i] != ',' && !(mri() && s[i] == '<')) {
    char c = s[i];
    // Quotes inside an argument that does not begin with a double quote are kept, and they shelter
    // blanks and commas: a"b, c"d is one argument, quotes included.
    if (c == '"' || c == '\'') {
      out->push_back(s[i++]);
      while (i < s.size() && s[i] != c) out->push_back(s[i++]);
      if (i < s.size()) out->push_back(s[i++]);
      continue;
    }
    out->push_back(s[i++]);
  }
  return i;
}

const macro_formal* find_formal(const std::vector<macro_formal>& formals,
                                const std::unordered_map<std::string, size_t>& table,
                                const std::string& name) {
  // The result points into formals, so it holds only until that vector grows or shrinks.
  auto it = table.find(name);
  return it == table.end() ? nullptr : &formals[it->second];
}

// Copies body to out with the formals substituted; an error text or empty.
const std::string& formal_value(const macro_formal& f) {
  // An argument written as empty counts as not given, and the default takes its place.
  return f.actual.empty() ? f.default_value : f.actual;
}

// Walks the body once and appends to out without clearing it, which lets expand_irp gather several
// copies in one string. Substituted text is not scanned again, so an argument that looks like a
// reference stays as written. On an error, out keeps what was built before it.
std::string substitute_body(const std::string& body, std::string* out,
                            const std::vector<macro_formal>& formals,
                            const std::unordered_map<std::string, size_t>& table,
                            bool locals_allowed = false) {
  size_t i = 0;
  std::string name;
  // LOCAL names of this body and their generated labels.
  std::unordered_map<std::string, std::string> locals;
  while (i < body.size()) {
    char c = body[i];
    if (mri()) {
      if (c == '&') {
        // In MRI mode "&&name" gives the value without the marks; any other "&" is copied, so the
        // "&name" form further down is not reached in this mode.
        if (i + 2 < body.size() && body[i + 1] == '&' &&
            is_macro_name_start(static_cast<unsigned char>(body[i + 2]))) {
          i = get_name(body, i + 2, &name);
          const macro_formal* f = find_formal(formals, table, name);
          out->append(f ? formal_value(*f) : name);
        } else {
          out->push_back(c);
          i++;
        }
        continue;
      }
      if (c == '=' && i + 2 < body.size() && body[i + 1] == '=' &&
          is_macro_name_start(static_cast<unsigned char>(body[i + 2]))) {
        i = get_name(body, i + 2, &name);
        const macro_formal* f = find_formal(formals, table, name);
        // "==name" asks whether an argument was given: -1 for yes, 0 for no. It looks at actual
        // alone, so a default does not count as given.
        if (f)
          out->append(f->actual.empty() ? "0" : "-1");
        else
          out->append("==").append(name);
        continue;
      }
      if (c == '\\' && i + 1 < body.size() && isalnum(static_cast<unsigned char>(body[i + 1]))) {
        // \1 is the first argument, \A the tenth, \0 the qualifier.
        char n = body[i + 1];
        // '1' gives 1 - 1 = 0, 'A' gives 10 - 1 = 9, and '0' gives -1, which is qualifier_index.
        int index = (isdigit(static_cast<unsigned char>(n)) ? n - '0'
                                                            : toupper(static_cast<unsigned char>(n)) - 'A' + 10) - 1;
        const macro_formal* f = nullptr;
        // Searched by index, not through the table, because the qualifier and the extra arguments
        // have no name to look up.
        for (const macro_formal& g : formals)
          if (g.index == index) f = &g;
        if (f)
          out->append(formal_value(*f));
        else
          out->append(body, i, 2);
        i += 2;
        continue;
      }
      // MRI mode replaces bare names too. The whole name is read first, so a formal x leaves the
      // word xy alone.
      if (is_macro_name_start(static_cast<unsigned char>(c))) {
        i = get_name(body, i, &name);
        // Recognized for macro calls but not for .irp and .irpc, which leave locals_allowed false.
        if (locals_allowed && strcasecmp(name.c_str(), "LOCAL") == 0 && i < body.size() && is_white(body[i])) {
          // The rest of the line names labels unique to this expansion.
          std::string local;
          for (;;) {
            i = skip_white(body, i);
            i = get_name(body, i, &local);
            if (local.empty()) break;
            char label[16];
            // At least four hexadecimal digits, LL0001 first; a larger number widens the label,
            // and 16 bytes hold even eight digits.
            snprintf(label, sizeof label, "LL%04x", ++local_label_counter);
            locals[local] = label;
            i = skip_white(body, i);
            if (i >= body.size() || body[i] != ',') break;
            i++;
          }
          while (i < body.size() && body[i] != '\n') i++;
          continue;
        }
        const macro_formal* f = find_formal(formals, table, name);
        if (f) {
          out->append(formal_value(*f));
        } else {
          // A formal wins over a LOCAL of the same name. Uses that stand before the LOCAL line
          // were already copied and keep their own name.
          auto l = locals.find(name);
          out->append(l != locals.end() ? l->second : name);
        }
        continue;
      }
    }
    if (c == '&' && i + 1 < body.size() && is_macro_name_start(static_cast<unsigned char>(body[i + 1]))) {
      size_t j = get_name(body, i + 1, &name);
      const macro_formal* f = find_formal(formals, table, name);
      if (f) {
        // A second "&" right after the name only ends it and is dropped: with x set to 1, a&x&b
        // gives a1b. For an unknown name the marks stay.
        out->append(f->actual.empty() ? f->default_value : f->actual);
        if (j < body.size() && body[j] == '&') j++;
      } else {
        out->push_back('&');
        out->append(name);
      }
      i = j;
      continue;
    }
    if (c == '\\' && i + 1 < body.size()) {
      char n = body[i + 1];
      if (n == '(') {
        // The text up to the first ")" is copied without substitution. An empty pair separates a
        // name from what follows: with x set to a, \x\()b gives ab, where \xb would look up xb.
        size_t close = body.find(')', i + 2);
        if (close == std::string::npos) return "missplaced )";
        out->append(body, i + 2, close - (i + 2));
        i = close + 1;
        continue;
      }
      if (n == '@') {
        out->append(std::to_string(macro_count));
        i += 2;
        continue;
      }
      if (n == '&') {
        // Copied as a pair, so that the "&" is not taken on the next round as the start of a
        // reference.
        out->append("\\&");
        i += 2;
        continue;
      }
      if (is_macro_name_start(static_cast<unsigned char>(n))) {
        size_t j = get_name(body, i + 1, &name);
        const macro_formal* f = find_formal(formals, table, name);
        if (f) {
          out->append(formal_value(*f));
        } else {
          // An unknown name keeps its backslash, so string escapes such as \n survive unless a
          // formal has that name.
          out->push_back('\\');
          out->append(name);
        }
        // Outside MRI mode an apostrophe marks the end of the name and is dropped: \x'b with x set
        // to a gives ab.
        if (!mri() && j < body.size() && body[j] == '\'') j++;
        i = j;
        continue;
      }
    }
    // A backslash that starts none of the forms above is copied alone, so in \\x the second one
    // still begins a reference.
    out->push_back(c);
    i++;
  }
  return std::string();
}

// The first word of a line for block nesting: after white space, a label
// and one ":", a "." and the word.
bool line_word_is(const char* line, size_t length, const char* word) {
  size_t i = 0;
  while (i < length && is_white(line[i])) i++;
  if (mri()) {
    // MRI: no label, the dot is optional.
    if (i < length && line[i] == '.') i++;
    size_t n = strlen(word);
    if (i + n > length || strncasecmp(line + i, word, n) != 0) return false;
    return i + n == length || !isalnum(static_cast<unsigned char>(line[i + n]));
  }
  // The label is a guess until a ":" follows. In a plain ".endm" the scan takes the whole word,
  // finds no ":" and goes back to its start.
  size_t label = i;
  while (i < length && (is_macro_name_char(static_cast<unsigned char>(line[i])) || line[i] == '.'))
    i++;
  if (i < length && line[i] == ':')
    i++;
  else
    i = label;
  while (i < length && is_white(line[i])) i++;
  if (i >= length || line[i] != '.') return false;
  i++;
  size_t n = strlen(word);
  // The length is checked before the comparison, which keeps it inside the line; the test after it
  // keeps "macro" from matching ".macros".
  if (i + n > length || strncasecmp(line + i, word, n) != 0) return false;
  return i + n == length || !isalnum(static_cast<unsigned char>(line[i + n]));
}

}  // namespace

bool read_nested_block(const char* from, const char* to, string_buffer* sb) {
  // Starts at 1 because the opening directive has already been read by the caller.
  int depth = 1;
  for (;;) {
    // Kept as an offset, since sb->data may move when the line is added.
    size_t start = sb->length;
    int end = read_line_into(sb);
    if (end == 0) return false;
    const char* line = sb->data + start;
    size_t length = sb->length - start;
    if (line_word_is(line, length, from)) {
      depth++;
    } else if (line_word_is(line, length, to)) {
      if (--depth == 0) {
        // The line was stored before it was judged, so cutting back to start takes the closing
        // line out again.
        sb->length = start;
        return true;
      }
    }
    // end is the character that closed the line; putting it back keeps the body's lines apart.
    sb_add_char(sb, end);
  }
}

bool macros_defined() { return macro_defined; }

void s_macro(int) {
  const char* file;
  unsigned line;
  // Taken before the body is read, so errors found afterwards name the line of the directive and
  // not that of the block's end.
  asm_where(&file, &line);
  char* start = input_pointer;
  while (!is_end_of_statement_char(*input_pointer)) input_pointer++;
  // Copied now because reading the body moves the input on.
  std::string operands(start, input_pointer);
  if (*input_pointer) input_pointer++;

  string_buffer body;
  sb_init(&body);
  // The block is read before the operands are checked. A definition with a bad name or bad formals
  // is thus consumed whole, and its body is not assembled as ordinary lines.
  bool ok = read_nested_block("macro", "endm", &body);
  std::string body_text(body.data ? body.data : "", body.length);
  sb_free(&body);
  if (!ok) {
    asm_error_at(file, line, "%s", "unexpected end of file in macro definition");
    return;
  }

  auto def = std::make_unique<macro_def>();
  def->body = body_text;
  std::string name;
  size_t i = skip_white(operands, 0);
  // With a label on the line, the label is the macro's name and the operand holds just the
  // formals, in parentheses or bare.
  if (line_label) {
    name = line_label->name;
    if (i < operands.size() && operands[i] == '(') {
      size_t close = operands.find(')', i);
      if (close == std::string::npos) {
        asm_error_at(file, line, "%s", "missing ) after formals");
        return;
      }
      operands = operands.substr(i + 1, close - i - 1);
      i = 0;
    }
  } else {
    // The first name in the operand; one leading dot is kept (a macro
    // named like a directive, which MRI mode calls).
    bool dot = i < operands.size() && operands[i] == '.';
    // dot adds 1 to the position when a leading dot has to be passed.
    i = get_name(operands, i + dot, &name);
    if (dot && !name.empty()) name.insert(0, 1, '.');
    i = skip_comma(operands, i);
  }
  std::string formal_name;
  // For "a, b=5" this makes a with index 0 and b with index 1 and default 5. The list ends at the
  // first thing that is not a name.
  while (i < operands.size()) {
    i = skip_white(operands, i);
    i = get_name(operands, i, &formal_name);
    if (formal_name.empty()) break;
    i = skip_white(operands, i);
    macro_formal f;
    f.name = formal_name;
    if (i < operands.size() && operands[i] == '=') i = read_argument(operands, i + 1, &f.default_value);
    f.index = static_cast<int>(def->formals.size());
    // The size before the push is the position the formal is about to get, so the table entry must
    // be made first.
    def->formal_table[f.name] = def->formals.size();
    def->formals.push_back(std::move(f));
    i = skip_white(operands, i);
    if (i < operands.size() && operands[i] == ',') i++;
    i = skip_white(operands, i);
  }
  if (mri()) {
    // Added after the named formals, so their positions do not shift; try_macro_call fills in the
    // number of arguments.
    macro_formal narg;
    narg.name = "NARG";
    narg.index = narg_index;
    def->formal_table[narg.name] = def->formals.size();
    def->formals.push_back(std::move(narg));
  }
  // Calls arrive with their first word in lower case, so the key must be lower case for the lookup
  // to match.
  for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  if (name.empty()) {
    asm_error_at(file, line, "%s", "missing macro name");
    return;
  }
  if (line_label) {
    // The label served as the macro's name and not as an address, so its symbol is made undefined
    // with value 0.
    symbol_set_section(line_label, undefined_section);
    symbol_value_set(line_label, 0);
    line_label->sym_frag = &zero_address_frag;
  }
  if (name[0] == '.' && directive_lookup(name.c_str() + 1))
    asm_warning("attempt to redefine pseudo-op `%s' ignored", name.c_str());
  // A later definition of the same name replaces the earlier one.
  macro_table[name] = std::move(def);
  macro_defined = true;
}

void s_mexit(int) {
  // Outside an expansion there is nothing to leave; skipping the rest of the
  // buffer would silently drop source lines.
  if (!input_reading_string()) {
    asm_error(".exitm not in a macro");
    skip_rest_of_statement();
    return;
  }
  // Done while the expansion is still the current input, before the pointer jumps to its end.
  cond_exit_macro(macro_nesting_level());
  // The rest of the expansion is skipped: the reader takes the next buffer.
  input_pointer = buffer_end;
}

void s_purgem(int) {
  if (is_end_of_statement()) {
    demand_end_of_statement();
    return;
  }
  do {
    skip_whitespace();
    char* start = input_pointer;
    while (is_macro_name_char(static_cast<unsigned char>(*input_pointer)) || *input_pointer == '.')
      input_pointer++;
    // The name as written: an upper-case name does not match the stored
    // lower-case one.
    macro_table.erase(std::string(start, input_pointer));
    skip_whitespace();
  } while (*input_pointer++ == ',');
  // The loop test steps past the character it looks at, so the one that ended the list is given
  // back for the end-of-statement check. Names that are not in the table are passed over silently.
  input_pointer--;
  demand_end_of_statement();
}

// On false the input has not moved and the statement is still the caller's to handle. On true the
// statement has been consumed, even when the call was in error.
bool try_macro_call(char* statement, char* statement_end) {
  if (!macro_defined) return false;
  std::string text(statement, statement_end);
  size_t i = 0;
  if (text.empty() || !(is_macro_name_start(static_cast<unsigned char>(text[0])) || text[0] == '.'))
    return false;
  // The name is its name characters (after the dot MRI mode allows in
  // front): m.x calls m, with ".x" as its first argument (MRI: qualifier).
  std::string name;
  if (text[0] == '.') name.push_back(text[i++]);
  while (i < text.size() && is_macro_name_char(static_cast<unsigned char>(text[i])))
    name.push_back(text[i++]);
  auto it = macro_table.find(name);
  if (it == macro_table.end()) return false;
  macro_def* m = it->second.get();

  // The arguments live in the definition itself, so those of the previous call must go first.
  for (macro_formal& f : m->formals) f.actual.clear();
  // The next formal taking a positional argument, from position from.
  auto positional = [m](size_t from) {
    while (from < m->formals.size() && m->formals[from].index < 0) from++;
    return from;
  };
  std::string error;
  // For "m.w 1" the qualifier is w. It has no name and a negative index, so it takes no positional
  // argument and \0 finds it.
  if (mri() && i < text.size() && text[i] == '.' && !(i + 1 < text.size() && is_white(text[i + 1]))) {
    // A qualifier written after the name is passed as \0.
    macro_formal q;
    q.index = qualifier_index;
    i = read_argument(text, i + 1, &q.actual);
    m->formals.push_back(std::move(q));
  }
  size_t next_positional = positional(0);
  bool keywords = false;
  int narg = 0;
  i = skip_white(text, i);
  const char* separators = mri() ? " \t,\";()=<>'" : " \t,\";()=";
  while (i < text.size()) {
    size_t sep = i;
    while (sep < text.size() && !strchr(separators, text[sep])) sep++;
    // The word up to the next separator decides the kind: "b=2" stops at "=" and is a keyword
    // argument, "2,3" stops at the comma and is positional.
    if (sep < text.size() && text[sep] == '=') {
      std::string kw;
      size_t j = get_name(text, i, &kw);
      j = skip_white(text, j);
      // Something other than a plain name stands before the "=", as in a+1=2.
      if (j >= text.size() || text[j] != '=') {
        error = "confusion in formal parameters";
        break;
      }
      auto f = m->formal_table.find(kw);
      if (f == m->formal_table.end()) {
        error = "macro formal argument does not exist";
        break;
      }
      i = read_argument(text, j + 1, &m->formals[f->second].actual);
      if (!m->formals[f->second].actual.empty()) narg++;
      keywords = true;
    } else {
      // Positional arguments may come before keyword ones, as in "1, b=2", but not after them.
      if (keywords) {
        error = "can't mix positional and keyword arguments";
        break;
      }
      if (next_positional >= m->formals.size()) {
        if (!mri()) {
          error = "too many positional arguments";
          break;
        }
        // MRI: an unnamed formal reachable by its number.
        macro_formal extra;
        extra.index = 0;
        // One above the highest index so far: after a single formal a with index 0 the extra gets
        // 1, and the body reaches it as \2.
        for (const macro_formal& f : m->formals) extra.index = std::max(extra.index, f.index + 1);
        m->formals.push_back(std::move(extra));
        next_positional = m->formals.size() - 1;
      }
      i = read_argument(text, i, &m->formals[next_positional].actual);
      if (!m->formals[next_positional].actual.empty()) narg++;
      next_positional = positional(next_positional + 1);
    }
    if (mri()) {
      // One optional comma; white space after it starts the comment.
      if (i < text.size() && text[i] == ',') i++;
      if (i < text.size() && is_white(text[i])) break;
    } else {
      // "1,,3" leaves the second argument empty, so that formal falls back to its default.
      i = skip_comma(text, i);
    }
  }
  if (mri()) {
    // Set after the loop, when the non-empty arguments have been counted.
    for (macro_formal& f : m->formals)
      if (f.index == narg_index) f.actual = std::to_string(narg);
  }

  std::string out;
  if (error.empty()) error = substitute_body(m->body, &out, m->formals, m->formal_table, true);
  // The unnamed formals (appended arguments, the qualifier) last one call.
  std::erase_if(m->formals, [](const macro_formal& f) { return f.name.empty(); });
  // \@ numbers the expansions that completed: a call its arguments or body
  // stopped made none.
  if (error.empty()) macro_count++;
  // The statement is passed before the text is pushed, because input_pointer is handed over as the
  // place in the source buffer that follows the call.
  input_pointer = statement_end;
  if (*input_pointer) input_pointer++;
  // After an error, the text built so far is still pushed; when the arguments failed, the body was
  // not expanded and that is a lone newline.
  if (!error.empty()) asm_error("%s", error.c_str());
  // The body's lines keep their ends: another would be an empty statement
  // of its own (an empty record in the listing of the expansion).
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  input_include_string(out.data(), out.size(), input_pointer, true);
  // With both pointers equal the current buffer counts as used up, as in s_mexit, and the reader
  // goes on to the next one.
  buffer_end = input_pointer;
  return true;
}

std::string expand_irp(bool per_char, const std::string& params, string_buffer* out) {
  string_buffer body;
  sb_init(&body);
  bool ok = read_nested_block(per_char ? "irpc" : "irp", "endr", &body);
  std::string body_text(body.data ? body.data : "", body.length);
  sb_free(&body);
  if (!ok) return "unexpected end of file in irp or irpc";
  // Each copy must end its last line, or the next copy would run on from it.
  if (body_text.empty() || body_text.back() != '\n') body_text.push_back('\n');

  std::vector<macro_formal> formals(1);
  std::unordered_map<std::string, size_t> table;
  size_t i = get_name(params, skip_white(params, 0), &formals[0].name);
  if (formals[0].name.empty()) return "missing model parameter";
  formals[0].index = 1;
  table[formals[0].name] = 0;
  i = skip_comma(params, i);
  std::string text;
  std::string error;
  auto expand_one = [&]() {
    std::string e = substitute_body(body_text, &text, formals, table);
    // The first error is kept, while the remaining values are still expanded.
    if (!e.empty() && error.empty()) error = e;
  };
  if (i >= params.size()) {
    // With no values the block is expanded once, with the formal empty.
    formals[0].actual.clear();
    expand_one();
  } else if (!per_char) {
    // "a,,b" makes three copies, the middle one with an empty value; a comma at the end of the
    // list adds none.
    while (i < params.size()) {
      i = read_argument(params, i, &formals[0].actual);
      expand_one();
      i = skip_comma(params, i);
    }
  } else {
    if (params[i] == '"') i++;
    while (i < params.size()) {
      // A quote with nothing but white space after it closes the list; one elsewhere is a value
      // like other characters.
      if (params[i] == '"' && skip_white(params, i + 1) >= params.size()) break;
      formals[0].actual.assign(1, params[i++]);
      expand_one();
      // White space between characters is skipped, so "ab c" gives a, b and c.
      i = skip_white(params, i);
    }
  }
  // The text is handed over even when an error is returned with it.
  sb_add_bytes(out, text.data(), text.size());
  return error;
}

}  // namespace kymat
