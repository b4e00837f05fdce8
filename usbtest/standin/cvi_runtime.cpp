// The run-time stand-in: a headless panel built from the description below
// (the panel file's contents are not read), driven by a script read from
// standard input when the engine starts.
//
// Script lines:
//   set CONTROL VALUE        a numeric or switch (on, off or a number), or
//                            the text of a string control (rest of the line)
//   commit CALLBACK          the callback's control is committed (event 1)
//   event CALLBACK N         the callback gets event N
//   reply [len=N] HH...      bytes for one read of the device; len=N reports N
//   write-count N            the next write reports N bytes written
//   no-device                the next open finds no device
//   init-fails               the engine does not start
//   dump                     prints the controls and the text box
// Blank lines and lines starting with '#' are skipped.  A malformed line
// ends the run with status 3; a script that ends before the program quits,
// or goes on after it, ends it with status 4.
#include "support/stdout_check.h"
#include "usbtest/standin/ch375_control.h"
#include "usbtest/standin/panel_table.h"
#include "usbtest/standin/standin_log.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// The order must match kind_names, which dump() indexes by this value.
enum kind { STRING, TEXTBOX, NUMERIC, SWITCH, BUTTON };
const char *const kind_names[] = {"string", "textbox", "numeric", "switch", "button"};

// Used both for the constant description and for the live panel. In the live copy, text is owned
// heap memory, null until the script sets it, and function is bound by LoadPanel.
struct control {
  int id;
  kind type;
  const char *callback;   // the name the panel file binds, or null
  bool dimmed;
  int value;
  char *text;
  CtrlCallbackPtr function;
};

// The panel description: the controls usbbench uses, where the callbacks
// sit, and which controls start dimmed.
const control panel_description[] = {
    {2, STRING, nullptr, false, 0, nullptr, nullptr},
    {4, TEXTBOX, nullptr, false, 0, nullptr, nullptr},
    {5, NUMERIC, nullptr, false, 0, nullptr, nullptr},
    {6, NUMERIC, nullptr, false, 0, nullptr, nullptr},
    {7, BUTTON, "send", true, 0, nullptr, nullptr},
    {8, SWITCH, "open", false, 0, nullptr, nullptr},
    {9, BUTTON, "quit", false, 0, nullptr, nullptr},
    {10, BUTTON, "receive", true, 0, nullptr, nullptr},
    {11, BUTTON, "clear", false, 0, nullptr, nullptr},
    {12, SWITCH, nullptr, false, 0, nullptr, nullptr},
    {13, SWITCH, nullptr, false, 0, nullptr, nullptr},
};
const int control_count = sizeof panel_description / sizeof panel_description[0];
const int kPanel = 1;

// Live state, filled from panel_description by LoadPanel at the same indexes. The script is parsed
// before any panel exists, so parsing looks at the description instead.
control controls[control_count];
bool panel_loaded;
// The lines of the panel's one text box: box_count owned strings in an array with space for
// box_room pointers.
char **box_lines;
int box_count, box_room;

enum action_kind { SET, EVENT, REPLY, WRITE_COUNT, NO_DEVICE, DUMP };
// One parsed script line. control holds a control's id, not its index; value is the value to set
// or the event number; reported serves both reply and write-count.
struct action {
  action_kind type;
  int line;
  int control;
  int value;
  char *text;   // set: the string; reply: the bytes
  int count;    // reply: number of bytes
  long reported;
};
// script_next is the next action to run; it only moves forward, so a second RunUserInterface goes
// on where the first stopped.
action *script;
int script_count, script_next;
bool quitting;
int quit_code;

// Flushes the log first, so that it comes before the message when both streams go to the same
// place. A line of 0 means that no script line is to blame.
[[noreturn]] void fail(int status, const char *message, int line)
{
  flush_stdout();
  if (line > 0)
    fprintf(stderr, "usbbench stand-in: script line %d: %s\n", line, message);
  else
    fprintf(stderr, "usbbench stand-in: %s\n", message);
  exit(status);
}

// Does not return on failure, so callers need no check. Asking for at least 1 byte keeps a null
// result from realloc meaning out of memory.
void *grow(void *block, size_t bytes)
{
  void *p = realloc(block, bytes ? bytes : 1);
  if (!p)
    fail(3, "out of memory", 0);
  return p;
}

// The length leaves out the terminator, and the source need not have one, so this also cuts a line
// out of a larger buffer. The caller owns the copy.
char *copy_text(const char *text, size_t length)
{
  char *copy = static_cast<char *>(grow(nullptr, length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The index found is valid for panel_description and for controls alike.
int find_control_index(int id)
{
  for (int k = 0; k < control_count; ++k)
    if (panel_description[k].id == id)
      return k;
  return -1;
}

// The name comes from the middle of a script line and has no terminator, hence the length test; it
// also keeps "rec" from matching "receive".
int find_callback_index(const char *name, size_t length)
{
  for (int k = 0; k < control_count; ++k) {
    const char *cb = panel_description[k].callback;
    if (cb && strlen(cb) == length && memcmp(cb, name, length) == 0)
      return k;
  }
  return -1;
}

// A whole decimal number in [lo, hi].
bool parse_number(const char *text, long lo, long hi, long *out)
{
  // Needed because strtol on an empty string yields 0 with end at the terminator, which would pass
  // the tests below as a valid number.
  if (!*text)
    return false;
  char *end;
  // strtol sets errno on overflow but does not clear it on success, so an old value would reject a
  // good number.
  errno = 0;
  long v = strtol(text, &end, 10);
  if (*end || errno || v < lo || v > hi)
    return false;
  *out = v;
  return true;
}

int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Splits off the first word of *rest (words are separated by one blank).
const char *next_word(char **rest, size_t *length)
{
  // With "reply len=4 0a" the word is "reply", length 5, and *rest moves to "len=4 0a". The word
  // is not terminated, so callers must use the length. At the last word *rest lands on the
  // terminator, which ends the callers' loops; two blanks in a row give an empty word.
  char *word = *rest;
  char *blank = strchr(word, ' ');
  *length = blank ? static_cast<size_t>(blank - word) : strlen(word);
  *rest = blank ? blank + 1 : word + *length;
  return word;
}

// Checks a line completely and appends it to the script as an action. Since this happens while the
// engine starts, a malformed line ends the run before any earlier line has been acted on. The text
// is only borrowed; what an action keeps is copied.
void parse_line(char *text, int line)
{
  if (!*text || *text == '#')
    return;
  char *rest = text;
  size_t length;
  const char *word = next_word(&rest, &length);
  char command[16];
  // Leaves space for the terminator: a word of 15 characters still fits the buffer of 16.
  if (length >= sizeof command)
    fail(3, "unknown command", line);
  memcpy(command, word, length);
  command[length] = '\0';

  action a{};
  a.line = line;
  // The default for a reply without len=: the read then reports the bytes it delivered.
  a.reported = -1;
  if (strcmp(command, "set") == 0) {
    word = next_word(&rest, &length);
    char number[16];
    long id;
    if (length == 0 || length >= sizeof number)
      fail(3, "set needs a control number", line);
    memcpy(number, word, length);
    number[length] = '\0';
    if (!parse_number(number, 0, INT_MAX, &id) || find_control_index(static_cast<int>(id)) < 0)
      fail(3, "no such control", line);
    a.type = SET;
    a.control = static_cast<int>(id);
    kind type = panel_description[find_control_index(a.control)].type;
    long value;
    // Takes the rest of the line as it stands, blanks included; an empty rest sets an empty
    // string.
    if (type == STRING)
      a.text = copy_text(rest, strlen(rest));
    else if (type == SWITCH && strcmp(rest, "on") == 0)
      a.value = 1;
    else if (type == SWITCH && strcmp(rest, "off") == 0)
      a.value = 0;
    else if ((type == SWITCH || type == NUMERIC) && parse_number(rest, INT_MIN, INT_MAX, &value))
      a.value = static_cast<int>(value);
    else if (type == SWITCH || type == NUMERIC)
      fail(3, "set needs a number (or on, off)", line);
    else
      fail(3, "that control has no value to set", line);
  } else if (strcmp(command, "commit") == 0 || strcmp(command, "event") == 0) {
    word = next_word(&rest, &length);
    int k = find_callback_index(word, length);
    if (k < 0)
      fail(3, "no such callback", line);
    a.type = EVENT;
    a.control = panel_description[k].id;
    long event = EVENT_COMMIT;
    // The command is known to be "event" or "commit" here, so its first letter tells them apart.
    // An event needs a number in the rest; a commit keeps EVENT_COMMIT and accepts nothing more.
    if (command[0] == 'e' ? !parse_number(rest, INT_MIN, INT_MAX, &event) : *rest != '\0')
      fail(3, command[0] == 'e' ? "event needs a callback and a number" : "commit takes a callback",
           line);
    a.value = static_cast<int>(event);
  } else if (strcmp(command, "reply") == 0) {
    a.type = REPLY;
    // An upper bound, as each byte takes at least two characters: "0a 1b" has 5, giving space for
    // 3 bytes where 2 are used.
    a.text = static_cast<char *>(grow(nullptr, strlen(rest) / 2 + 1));
    if (strncmp(rest, "len=", 4) == 0) {
      word = next_word(&rest, &length);
      char number[24];
      // The word starts with "len=" and so has at least 4 characters, which keeps the unsigned
      // subtraction from wrapping.
      if (length - 4 >= sizeof number)
        fail(3, "bad len=", line);
      memcpy(number, word + 4, length - 4);
      number[length - 4] = '\0';
      if (!parse_number(number, 0, LONG_MAX, &a.reported))
        fail(3, "bad len=", line);
    }
    while (*rest) {
      word = next_word(&rest, &length);
      // A word of any other length counts as a bad digit, so "a", "0a1" and the empty word between
      // two blanks are all refused.
      int high = length == 2 ? hex_digit(word[0]) : -1, low = length == 2 ? hex_digit(word[1]) : -1;
      if (high < 0 || low < 0)
        fail(3, "reply bytes are two hex digits each", line);
      // For "1b" high is 1 and low is 11, giving 16 + 11 = 27.
      a.text[a.count++] = static_cast<char>(high << 4 | low);
    }
  } else if (strcmp(command, "write-count") == 0) {
    long count;
    if (!parse_number(rest, 0, LONG_MAX, &count))
      fail(3, "write-count needs a number", line);
    a.type = WRITE_COUNT;
    a.reported = count;
  } else if (strcmp(command, "no-device") == 0 && !*rest) {
    a.type = NO_DEVICE;
  } else if (strcmp(command, "dump") == 0 && !*rest) {
    a.type = DUMP;
  } else if (strcmp(command, "init-fails") == 0 && !*rest) {
    return;   // read_script takes it at once
  } else {
    fail(3, "unknown command", line);
  }
  // The array grows by 16 whenever the count reaches a multiple of 16 (0, 16, 32), so no separate
  // capacity has to be kept.
  if (script_count % 16 == 0)
    script = static_cast<action *>(grow(script, (script_count + 16) * sizeof(action)));
  // The struct copy hands a.text over to the script array.
  script[script_count++] = a;
}

// Reads the whole script; returns false when it asks the engine to fail.
bool read_script()
{
  // Standard input is read to its end here, so nothing is left on it for the program under test.
  size_t size = 0, room = 4096;
  char *all = static_cast<char *>(grow(nullptr, room));
  size_t got;
  while ((got = fread(all + size, 1, room - size, stdin)) > 0) {
    size += got;
    // Keeps free space before the next fread; a request for 0 bytes would return 0 and pass for
    // the end of the input.
    if (size == room)
      all = static_cast<char *>(grow(all, room *= 2));
  }
  bool init_fails = false;
  int line = 0;
  for (size_t start = 0; start < size;) {
    // The end of the input also ends a line, so the last one needs no newline.
    size_t end = start;
    while (end < size && all[end] != '\n')
      ++end;
    ++line;
    size_t length = end - start;
    // Drops the carriage return of a CRLF line end, which would otherwise become part of the last
    // word.
    if (length && all[start + length - 1] == '\r')
      --length;
    // The parser works on C strings and would silently ignore whatever follows a NUL.
    if (memchr(all + start, '\0', length))
      fail(3, "NUL byte in the line", line);
    char *text = copy_text(all + start, length);
    // Reading goes on after this, so a malformed line further down still ends the run with status
    // 3.
    if (strcmp(text, "init-fails") == 0)
      init_fails = true;
    parse_line(text, line);
    free(text);
    start = end + 1;
  }
  free(all);
  return !init_fails;
}

const cvi_callback_entry *callback_table()
{
#if defined(_WIN32)
  // The program exports its table; the stand-in finds it at run time.
  FARPROC p = GetProcAddress(GetModuleHandleA(nullptr), "cvi_callback_table");
  // GetProcAddress gives null when the program exports no such table; LoadPanel then binds nothing
  // and fails with -2.
  return reinterpret_cast<const cvi_callback_entry *>(reinterpret_cast<void *>(p));
#else
  return cvi_callback_table;
#endif
}

// The control, or null with a message for a call that names no control.
control *lookup(const char *function, int panel, int id)
{
  // A bad panel or control does not end the run: the message goes to standard error, and the
  // calling function logs and returns -2.
  if (!panel_loaded || panel != kPanel) {
    flush_stdout();
    fprintf(stderr, "usbbench stand-in: %s: no panel %d\n", function, panel);
    return nullptr;
  }
  int k = find_control_index(id);
  if (k < 0) {
    flush_stdout();
    fprintf(stderr, "usbbench stand-in: %s: no control %d on panel %d\n", function, id, panel);
    return nullptr;
  }
  return &controls[k];
}

// Prints the live controls in description order, with the text box's lines below its own entry.
void dump()
{
  puts("dump");
  for (int k = 0; k < control_count; ++k) {
    const control &c = controls[k];
    printf("  control %d %s", c.id, kind_names[c.type]);
    if (c.type == STRING) {
      putchar(' ');
      standin_print_text(c.text ? c.text : "");
    } else if (c.type == NUMERIC || c.type == SWITCH) {
      printf(" %d", c.value);
    } else if (c.type == TEXTBOX) {
      printf(" %d lines", box_count);
    }
    if (c.callback)
      printf(" callback %s", c.callback);
    if (c.dimmed)
      fputs(" dimmed", stdout);
    putchar('\n');
    if (c.type == TEXTBOX)
      for (int n = 0; n < box_count; ++n) {
        printf("    line %d ", n);
        standin_print_text(box_lines[n]);
        putchar('\n');
      }
  }
}

void run(const action &a)
{
  // Applies to every action, even those that only steer the device, so a callback that discards
  // the panel without quitting makes the next script line fail.
  if (!panel_loaded)
    fail(4, "the script acts on a panel that is not loaded", a.line);
  switch (a.type) {
  case SET: {
    control &c = controls[find_control_index(a.control)];
    if (c.type == STRING) {
      // The control gets its own copy, because DiscardPanel frees control texts while the action
      // keeps its string.
      free(c.text);
      c.text = copy_text(a.text, strlen(a.text));
    } else {
      c.value = a.value;
    }
    break;
  }
  case EVENT: {
    // The function is not null here, as LoadPanel does not accept a panel with an unbound
    // callback. The dimmed flag is not consulted, so the script can send events to a dimmed
    // button.
    const control &c = controls[find_control_index(a.control)];
    // Logged before and after the call, so the library calls the callback makes appear between the
    // two lines.
    printf("callback %s(%d, %d, %d, 0, 0, 0)\n", c.callback, kPanel, c.id, a.value);
    int result = c.function(kPanel, c.id, a.value, nullptr, 0, 0);
    printf("callback %s = %d\n", c.callback, result);
    break;
  }
  case REPLY:
    ch375_standin_reply(reinterpret_cast<const unsigned char *>(a.text), a.count, a.reported);
    break;
  case WRITE_COUNT:
    ch375_standin_write_count(static_cast<unsigned long>(a.reported));
    break;
  case NO_DEVICE:
    ch375_standin_no_device();
    break;
  case DUMP:
    dump();
    break;
  }
}

// Prints a name in place of the address, which could differ from run to run and make logs hard to
// compare.
void print_pointer(const void *p, const char *name)
{
  fputs(p ? name : "0", stdout);
}

}  // namespace

extern "C" {

CVI_IMPORT int CVIFUNC InitCVIRTE(void *hInstance, char *argv[], void *reserved)
{
#if !defined(_WIN32)
  // The log is the stand-in's output: one that could not be written fails
  // the run, as any program's standard output does.
  check_stdout_at_exit("usbbench stand-in");
#endif
  // The script is parsed before the call is logged, so after a malformed line the log has no
  // InitCVIRTE entry.
  int result = read_script() ? 1 : 0;
  fputs("InitCVIRTE(", stdout);
  print_pointer(hInstance, "hInstance");
  fputs(", ", stdout);
  print_pointer(argv, "argv");
  fputs(", ", stdout);
  print_pointer(reserved, "reserved");
  printf(") = %d\n", result);
  return result;
}

CVI_IMPORT int CVIFUNC LoadPanel(int parentPanel, const char *fileName, int panelResourceId)
{
  int result = kPanel;
  // The file is opened just to see that it can be; its contents do not matter.
  FILE *f = fileName ? fopen(fileName, "rb") : nullptr;
  if (!f || panel_loaded) {
    result = -1;
  } else {
    fclose(f);
    const cvi_callback_entry *table = callback_table();
    // Each load starts again from the description, dropping values and dimming left from an
    // earlier panel. Callbacks are then bound by name from the program's table, which ends at an
    // entry with a null name.
    for (int k = 0; k < control_count; ++k) {
      controls[k] = panel_description[k];
      if (!controls[k].callback)
        continue;
      for (const cvi_callback_entry *e = table; e && e->name; ++e)
        if (strcmp(e->name, controls[k].callback) == 0)
          controls[k].function = e->function;
      if (!controls[k].function)
        result = -2;   // the program lacks a callback the panel names
    }
    // After -2 the panel stays unloaded, so later calls on it fail in lookup().
    panel_loaded = result > 0;
  }
  printf("LoadPanel(%d, ", parentPanel);
  standin_print_text(fileName);
  printf(", %d) = %d\n", panelResourceId, result);
  return result;
}

CVI_IMPORT int CVIFUNC DisplayPanel(int panel)
{
  int result = panel_loaded && panel == kPanel ? 0 : -1;
  printf("DisplayPanel(%d) = %d\n", panel, result);
  return result;
}

CVI_IMPORT int CVIFUNC RunUserInterface(void)
{
  puts("RunUserInterface()");
  // Forgets a quit requested before the loop started; only one made by a callback during the run
  // counts.
  quitting = false;
  // The flag is looked at between actions, so the callback that quits still runs to its end and
  // has its result logged.
  while (!quitting && script_next < script_count)
    run(script[script_next++]);
  // The script has to match the run exactly: its last action must be the one whose callback quits.
  // Too few lines fail here, a line left over fails below.
  if (!quitting)
    fail(4, "the script ended before the program quit", 0);
  if (script_next < script_count)
    fail(4, "the program quit before this line", script[script_next].line);
  printf("RunUserInterface() = %d\n", quit_code);
  return quit_code;
}

CVI_IMPORT int CVIFUNC QuitUserInterface(int returnCode)
{
  // Only sets the flag and the code; RunUserInterface stops once the current action returns.
  quitting = true;
  quit_code = returnCode;
  printf("QuitUserInterface(%d) = 0\n", returnCode);
  return 0;
}

CVI_IMPORT int CVIFUNC DiscardPanel(int panel)
{
  int result = -1;
  if (panel_loaded && panel == kPanel) {
    // The freed pointers stay in controls, but panel_loaded turns false below and LoadPanel
    // overwrites the entries before they are used again.
    for (int k = 0; k < control_count; ++k)
      free(controls[k].text);
    for (int n = 0; n < box_count; ++n)
      free(box_lines[n]);
    free(box_lines);
    box_lines = nullptr;
    // The capacity must go back to 0 with the array, so that the next insertion allocates a new
    // one.
    box_count = box_room = 0;
    panel_loaded = false;
    result = 0;
  }
  printf("DiscardPanel(%d) = %d\n", panel, result);
  return result;
}

CVI_IMPORT int CVIFUNC SetCtrlAttribute(int panel, int control, int attribute, int value)
{
  // The parameter named control hides the type, hence the struct keyword here and in the functions
  // below.
  struct control *c = lookup("SetCtrlAttribute", panel, control);
  // The codes are shared by the functions below: -2 for no such control, -3 for an argument or
  // control type that does not fit.
  int result = !c ? -2 : attribute != ATTR_DIMMED ? -3 : 0;
  if (result == 0)
    c->dimmed = value != 0;
  printf("SetCtrlAttribute(%d, %d, %d, %d) = %d\n", panel, control, attribute, value, result);
  return result;
}

CVI_IMPORT int CVIFUNC InsertTextBoxLine(int panel, int control, int index, const char *text)
{
  struct control *c = lookup("InsertTextBoxLine", panel, control);
  // An index equal to box_count is valid and appends; anything outside 0 to box_count gives -4.
  int result = !c ? -2 : c->type != TEXTBOX || !text ? -3 : index < 0 || index > box_count ? -4 : 0;
  if (result == 0) {
    if (box_count == box_room) {
      box_room = box_room ? box_room * 2 : 8;
      box_lines = static_cast<char **>(grow(box_lines, box_room * sizeof(char *)));
    }
    // Opens a gap by moving pointers, not text: with 3 lines and index 1, two pointers move to
    // slots 2 and 3. The growth above must come first, since the move writes one slot past the old
    // end.
    memmove(box_lines + index + 1, box_lines + index, (box_count - index) * sizeof(char *));
    box_lines[index] = copy_text(text, strlen(text));
    ++box_count;
  }
  printf("InsertTextBoxLine(%d, %d, %d, ", panel, control, index);
  standin_print_text(text);
  printf(") = %d\n", result);
  return result;
}

CVI_IMPORT int CVIFUNC ResetTextBox(int panel, int control, const char *text)
{
  struct control *c = lookup("ResetTextBox", panel, control);
  int result = !c ? -2 : c->type != TEXTBOX || !text ? -3 : 0;
  if (result == 0) {
    // Frees the lines but keeps the array and its capacity for later insertions.
    for (int n = 0; n < box_count; ++n)
      free(box_lines[n]);
    box_count = 0;
    if (*text) {
      // The box is empty at this point, so any existing array has space for one line and only a
      // missing one must be allocated.
      if (box_room == 0) {
        box_room = 8;
        box_lines = static_cast<char **>(grow(box_lines, box_room * sizeof(char *)));
      }
      box_lines[box_count++] = copy_text(text, strlen(text));
    }
  }
  printf("ResetTextBox(%d, %d, ", panel, control);
  standin_print_text(text);
  printf(") = %d\n", result);
  return result;
}

// Logs the popup and returns at once; no one has to dismiss it.
CVI_IMPORT int CVIFUNC MessagePopup(const char *title, const char *message)
{
  fputs("MessagePopup(", stdout);
  standin_print_text(title);
  fputs(", ", stdout);
  standin_print_text(message);
  puts(") = 0");
  return 0;
}

CVI_IMPORT int CVIFUNC GetCtrlValueN(int panel, int control, void *value, int size)
{
  struct control *c = lookup("GetCtrlValueN", panel, control);
  int result = !c ? -2 : !value ? -3 : 0;
  if (result == 0) {
    // A size of 0 or less falls through to -3, which also keeps size - 1 below from going
    // negative.
    if (c->type == STRING && size > 0) {
      const char *text = c->text ? c->text : "";
      size_t n = strlen(text);
      // Cuts to what fits with the terminator: "hello" into a size of 4 becomes "hel".
      if (n > static_cast<size_t>(size) - 1)
        n = static_cast<size_t>(size) - 1;
      memcpy(value, text, n);
      static_cast<char *>(value)[n] = '\0';
    } else if ((c->type == NUMERIC || c->type == SWITCH) && size >= static_cast<int>(sizeof(int))) {
      // Copies bytes, so the caller's buffer need not be aligned for an int. A size smaller than
      // an int is refused, and a larger one has only its first bytes written.
      memcpy(value, &c->value, sizeof(int));
    } else {
      result = -3;
    }
  }
  printf("GetCtrlValueN(%d, %d, %d) = %d", panel, control, size, result);
  // A result of 0 implies that c is not null and value was filled. The text is logged from the
  // caller's buffer, so the log shows it as cut.
  if (result == 0 && c->type == STRING) {
    putchar(' ');
    standin_print_text(static_cast<const char *>(value));
  } else if (result == 0) {
    printf(" %d", c->value);
  }
  putchar('\n');
  return result;
}

CVI_IMPORT int CVIFUNC SetCtrlValueN(int panel, int control, int value)
{
  struct control *c = lookup("SetCtrlValueN", panel, control);
  // String controls are refused with -3; their text changes through the script's set line.
  int result = !c ? -2 : c->type != NUMERIC && c->type != SWITCH ? -3 : 0;
  if (result == 0)
    c->value = value;
  printf("SetCtrlValueN(%d, %d, %d) = %d\n", panel, control, value, result);
  return result;
}

}  // extern "C"
