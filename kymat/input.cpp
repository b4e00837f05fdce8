/*
 * Feeds the assembler source text in pieces made of whole lines, from files, standard input and
 * expanded strings. The innermost input lives in reader and in; pushing another moves both into an
 * input_save on the saved_input stack, along with the pointer at which to resume.
 * input_next_buffer hands out the next piece and, once an input is used up, pops it and goes on
 * with the rest of the outer buffer. File text comes from input_file_get, by way of scrub_chars
 * when preprocessing is on. input_init must run first, since it sets up the outermost buffer.
 */
#include "kymat/input.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <sys/stat.h>

#include "kymat/assembler.h"
#include "kymat/cond.h"
#include "kymat/messages.h"
#include "kymat/scrub.h"
#include "support/named_output.h"

namespace kymat {

namespace {

constexpr size_t block_size = 32768;

// The source file reader.  `prefix` holds characters read while deciding
// about preprocessing that must still be delivered, before the stream.
struct file_reader {
  FILE* file = nullptr;
  std::string name;
  bool preprocess = false;
  std::string prefix;
};
file_reader reader;
// Inputs that were no regular files: named by the listing, never reopened.
std::unordered_set<std::string> read_once_names;
int open_failures = 0;

struct file_save {
  file_reader reader;
  scrub_saved_ptr scrub;
};

// Buffered-input state, saved and restored as a whole.
struct buffer_state {
  char* buffer_start = nullptr;
  size_t buffer_length = block_size;
  // End of the text last handed out; for a file, also the start of the incomplete line kept for
  // the next call.
  char* partial_where = nullptr;
  size_t partial_size = 0;
  char partial_saved_char = 0;
  const char* physical_file_name = nullptr;
  unsigned physical_line = 0;
  const char* logical_file_name = nullptr;
  int logical_line = -1;
  string_buffer string_input;
  // Negative for a file; for a string, the offset of the next unread character.
  long string_index = -1;
  bool string_is_expansion = false;
};

struct input_save {
  buffer_state state;
  char* resume = nullptr;
  file_save file;
  input_save* previous = nullptr;
};

buffer_state in;
// Counts the open string inputs; included files do not add to it.
int macro_nesting = 0;
input_save* saved_input = nullptr;
bool seen_a_file = false;

// Offset just past the last newline in data[from, end), or 0 when none.
size_t last_newline(const char* data, size_t from, size_t end) {
  for (size_t i = end; i > from; i--)
    if (data[i - 1] == '\n') return i;
  return 0;
}

// Room for a leading newline, 2 * length bytes of text and a closing NUL. A kept partial line is
// shorter than block_size and one fill adds at most block_size, so the first fill fits without
// growing.
char* alloc_buffer(size_t length) {
  char* b = static_cast<char*>(malloc(1 + 2 * length + 1));
  if (!b) as_out_of_memory(1 + 2 * length + 1);
  b[0] = '\n';
  return b;
}

void input_file_close() {
  if (reader.file && reader.file != stdin) fclose(reader.file);
  reader.file = nullptr;
  reader.prefix.clear();
}

// An empty name means standard input. After a failure reader.file is null, so the next request for
// text finds this input at its end.
void input_file_open(const char* name, bool preprocess) {
  asm_assert(name != nullptr);
  reader.preprocess = preprocess;
  reader.prefix.clear();
  errno = 0;
  if (name[0] == '\0') {
    reader.file = stdin;
    reader.name = "{standard input}";
  } else {
    reader.name = name;
    reader.file = fopen(name, "r");
    if (reader.file) {
      named_output_note_input(name);
      struct stat st;
      if (fstat(fileno(reader.file), &st) == 0 && !S_ISREG(st.st_mode)) read_once_names.insert(name);
    }
  }
  int c = EOF;
  bool failed = reader.file == nullptr;
  if (!failed) {
    // Reading one character also catches names that open but cannot be read, such as directories.
    c = getc(reader.file);
    if (ferror(reader.file)) {
      failed = true;
      if (errno == 0) errno = EIO;
    }
  }
  if (failed) {
    asm_perror("Can't open %s for reading", reader.name.c_str());
    input_file_close();
    open_failures++;
    return;
  }
  if (c == EOF) return;
  if (c != '#') {
    reader.prefix.assign(1, static_cast<char>(c));
    return;
  }
  c = getc(reader.file);
  if (c == 'N' || c == 'A') {
    // A first line of #NO_APP turns preprocessing off and #APP turns it on, whatever the caller
    // asked for. The consumed line is replaced by a newline so that line numbers still hold.
    char line[80];
    if (fgets(line, sizeof line, reader.file)) {
      if (c == 'N' && strncmp(line, "O_APP", 5) == 0 &&
          isspace(static_cast<unsigned char>(line[5])))
        reader.preprocess = false;
      if (c == 'A' && strncmp(line, "PP", 2) == 0 &&
          isspace(static_cast<unsigned char>(line[2])))
        reader.preprocess = true;
      reader.prefix.assign(1, strchr(line, '\n') ? '\n' : '#');
    } else {
      reader.prefix.assign(1, '#');
    }
  } else if (c == '\n') {
    reader.prefix.assign(1, '\n');
  } else {
    // Both characters go back: "#25 ..." must still read as a line marker.
    reader.prefix.assign(1, '#');
    if (c != EOF) reader.prefix.push_back(static_cast<char>(c));
  }
}

// Fills up to block_size bytes at where; the end pointer, or none at the
// end of the file (which is then closed).
char* input_file_give_next_buffer(char* where) {
  if (!reader.file) return nullptr;
  size_t n;
  if (reader.preprocess) {
    n = scrub_chars(input_file_get, where, block_size);
  } else {
    n = input_file_get(where, block_size);
  }
  if (n > 0) return where + n;
  if (reader.file != stdin && fclose(reader.file) != 0)
    asm_perror("Can't close %s", reader.name.c_str());
  reader.file = nullptr;
  return nullptr;
}

file_save input_file_push() {
  file_save save;
  if (reader.preprocess) save.scrub = app_push();
  save.reader = std::move(reader);
  // Moving the struct only copies its FILE pointer, so this reset leaves the saved reader as the
  // sole owner of the stream.
  reader = file_reader();
  return save;
}

void input_file_pop(file_save save) {
  reader = std::move(save.reader);
  if (save.scrub) app_pop(std::move(save.scrub));
}

// The outer buffer and string now belong to the save. The physical file name and line are not
// reset, so a string input goes on reporting the place of its statement, while input_new_file sets
// its own.
input_save* input_push(char* resume) {
  auto* save = new input_save;
  save->state = in;
  save->resume = resume;
  save->file = input_file_push();
  save->previous = saved_input;
  saved_input = save;
  in.logical_line = -1;
  in.logical_file_name = nullptr;
  in.buffer_length = block_size;
  in.string_index = -1;
  in.string_input = string_buffer();
  in.partial_where = nullptr;
  in.partial_size = 0;
  in.buffer_start = alloc_buffer(in.buffer_length);
  return save;
}

// Returns the place to go on at in the outer input. The current file must be closed or the string
// freed beforehand, since reader and in are overwritten here.
char* input_pop() {
  input_save* save = saved_input;
  asm_assert(save != nullptr);
  free(in.buffer_start);
  input_file_pop(std::move(save->file));
  in = save->state;
  saved_input = save->previous;
  char* resume = save->resume;
  delete save;
  return resume;
}

}  // namespace

// Serves both as the direct source and as the callback of scrub_chars. A read error is reported,
// counted with the open failures and returned as 0, which ends the file.
size_t input_file_get(char* buffer, size_t size) {
  if (!reader.file) return 0;
  size_t n = 0;
  if (!reader.prefix.empty()) {
    n = std::min(size, reader.prefix.size());
    memcpy(buffer, reader.prefix.data(), n);
    reader.prefix.erase(0, n);
  }
  if (n < size) {
    n += fread(buffer + n, 1, size - n, reader.file);
    if (ferror(reader.file)) {
      asm_perror("Can't read from %s", reader.name.c_str());
      open_failures++;
      clearerr(reader.file);
      return 0;
    }
  }
  return n;
}

bool input_read_once(const std::string& name) { return read_once_names.count(name) != 0; }

int input_open_failures() { return open_failures; }

void input_init() {
  scrub_begin();
  in = buffer_state();
  in.buffer_start = alloc_buffer(in.buffer_length);
  saved_input = nullptr;
  macro_nesting = 0;
}

void input_finish() {
  free(in.buffer_start);
  in.buffer_start = nullptr;
}

char* input_new_file(const char* name) {
  input_file_open(name, !opts.no_preprocess);
  in.physical_file_name = name[0] ? notes_copy(name) : "{standard input}";
  seen_a_file = true;
  in.physical_line = 0;
  in.partial_size = 0;
  in.partial_where = nullptr;
  return in.buffer_start + 1;
}

void input_include_file(const char* name, char* resume) {
  input_push(resume);
  input_new_file(name);
}

void input_include_string(const char* text, size_t length, char* resume, bool is_expansion) {
#ifdef KYMAT_FUZZING
  kymat_fuzz_spend(kymat_fuzz_text, length);
#endif
  // Stops runaway macro recursion. The test comes before the increment, so up to 101 levels can be
  // open.
  if (macro_nesting > 100) asm_fatal("macros nested too deeply");
  macro_nesting++;
  input_push(resume);
  sb_init(&in.string_input);
  // Like a file buffer, the text needs a newline before its first character, and string_index 1
  // starts just after it: "nop\n" is stored as "\nnop\n" and read from the n.
  if (length > 0 && text[0] != '\n') sb_add_char(&in.string_input, '\n');
  sb_add_bytes(&in.string_input, text, length);
  in.string_is_expansion = is_expansion;
  in.string_index = 1;
  // The string is read at the same source position as its statement.
  in.logical_line = saved_input->state.logical_line;
  in.logical_file_name = saved_input->state.logical_file_name;
}

void input_close() {
  // A file still open is left before its end: what the preprocessor read
  // ahead of it is not part of the next file.
  if (reader.file && reader.preprocess) scrub_reset();
  input_file_close();
}

void input_end_file() {
  // Expansions and included files pushed over the file are left unread.
  while (saved_input) {
    // Each level must release its string or file before input_pop overwrites the only pointers to
    // it.
    if (in.string_index >= 0) {
      sb_free(&in.string_input);
      macro_nesting--;
    } else {
      input_close();
    }
    input_pop();
  }
  input_close();
}

bool input_reading_string() { return in.string_index >= 0; }

int macro_nesting_level() { return macro_nesting; }

// A macro expansion inside one included file gives 2 here but 3 from input_levels.
int input_file_depth() {
  int depth = in.string_index < 0 ? 1 : 0;
  for (input_save* s = saved_input; s; s = s->previous)
    if (s->state.string_index < 0) depth++;
  return depth;
}

int input_levels() {
  int levels = 1;
  for (input_save* s = saved_input; s; s = s->previous) levels++;
  return levels;
}

// Sets *start and returns the end of the piece, where a NUL stands, or null once the outermost
// file is done. After a pop, in is the outer state again, so *start is its resume point and the
// result is its old end.
char* input_next_buffer(char** start) {
  if (in.string_index >= 0) {
    // A string is handed out whole on the first call; the next call finds string_index at the end
    // and pops it.
    if (static_cast<size_t>(in.string_index) < in.string_input.length) {
      sb_terminate(&in.string_input);
      *start = in.string_input.data + in.string_index;
      in.string_index = static_cast<long>(in.string_input.length);
      in.partial_size = 0;
      in.partial_where = in.string_input.data + in.string_input.length;
      return in.partial_where;
    }
    sb_free(&in.string_input);
    // A conditional opened by the expansion must be closed in it.
    if (in.string_is_expansion) cond_finish_check(macro_nesting);
    // Lowered only after the conditional check, which is given the depth of this expansion.
    macro_nesting--;
    in.partial_where = nullptr;
    if (saved_input) *start = input_pop();
    return in.partial_where;
  }

  *start = in.buffer_start + 1;
  // The first kept character was overwritten by the NUL of the last call, so it is put back after
  // the move.
  if (in.partial_size) {
    memmove(in.buffer_start + 1, in.partial_where, in.partial_size);
    in.buffer_start[1] = in.partial_saved_char;
  }
  char* limit = input_file_give_next_buffer(in.buffer_start + 1 + in.partial_size);
  if (limit) {
    size_t scan_from = in.partial_size;  // the kept partial line has no newline
    size_t end = static_cast<size_t>(limit - (in.buffer_start + 1));
    size_t cut = last_newline(in.buffer_start + 1, scan_from, end);
    while (cut == 0) {
      // One line longer than the buffer: grow geometrically so that one
      // huge line costs linear time, and fill again after what is there.
      if (end + block_size > 2 * in.buffer_length) {
        in.buffer_length *= 2;
        char* grown = static_cast<char*>(realloc(in.buffer_start, 1 + 2 * in.buffer_length + 1));
        if (!grown) as_out_of_memory(1 + 2 * in.buffer_length + 1);
        in.buffer_start = grown;
        *start = in.buffer_start + 1;
      }
      char* more = input_file_give_next_buffer(in.buffer_start + 1 + end);
      if (!more) {
        asm_warning("partial line at end of file ignored");
        in.partial_where = nullptr;
        in.partial_size = 0;
        if (saved_input) {
          *start = input_pop();
          return in.partial_where;
        }
        return nullptr;
      }
      scan_from = end;
      end = static_cast<size_t>(more - (in.buffer_start + 1));
      cut = last_newline(in.buffer_start + 1, scan_from, end);
    }
    // Cuts after the last newline. For "a\nbc" cut is 2, "bc" is kept for the next call, and its b
    // is saved before the NUL replaces it.
    char* p = in.buffer_start + 1 + cut;
    in.partial_where = p;
    in.partial_size = end - cut;
    in.partial_saved_char = *p;
    *p = '\0';
    return p;
  }

  in.partial_where = nullptr;
  if (in.partial_size > 0) asm_warning("partial line at end of file ignored");
  in.partial_size = 0;
  if (saved_input) {
    *start = input_pop();
    return in.partial_where;
  }
  return nullptr;
}

bool input_seen_a_file() { return seen_a_file; }

// Lines of a string are not counted, so a whole expansion stays at the line of its statement.
void bump_line_counters() {
  if (in.string_index < 0) {
    in.physical_line++;
    if (in.logical_line >= 0) in.logical_line++;
  }
}

// A line of -2 steps back by one, so 10 becomes 9 and the next bump restores 10; other negative
// values leave the line alone. The result tells whether the file name changed.
bool new_logical_line(const char* name, int line) {
  if (line >= 0)
    in.logical_line = line;
  else if (line == -2 && in.logical_line > 0)
    in.logical_line--;
  if (name && (!in.logical_file_name || strcmp(name, in.logical_file_name) != 0)) {
    in.logical_file_name = notes_copy(name);
    return true;
  }
  return false;
}

// The logical name is used only together with a logical line, unless the caller asks for no line.
// Otherwise the physical position answers, and before any file is opened *file is null.
void asm_where(const char** file, unsigned* line) {
  if (in.logical_file_name && (!line || in.logical_line >= 0)) {
    *file = in.logical_file_name;
    if (line) *line = static_cast<unsigned>(in.logical_line);
  } else if (in.physical_file_name) {
    *file = in.physical_file_name;
    if (line) *line = in.physical_line;
  } else {
    *file = nullptr;
    if (line) *line = 0;
  }
}

}  // namespace kymat
