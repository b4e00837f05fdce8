// Basic-block execution counts: the listing, and source files annotated
// with the counts of their lines.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include <sys/stat.h>

#include "profiler/tallyx.h"
#include "support/named_output.h"

namespace {

// Collects execution counts per basic block and reports them as a flat listing or as source text
// with counts in the margin. bb_record_count stores the counts in the symbols of symtab, and both
// reports read them there. For annotated source, the selected symbols are hung on the line slots
// of their files, then each text is copied behind its margins while shared counters grow, and a
// summary is printed from those counters. With separate files, the inputs are noted before the
// first output is opened, so that outputs can be checked against them.
std::deque<profile_symbol> line_copies;
std::set<std::string> annotations_written;
bool first_annotated = true;

// Shared by every line of every file, as the counts run on across lines.
unsigned long last_count = 0;
long executable_lines = 0, executed_lines = 0;

// Builds the margin of one line, blank when no symbol hangs on it. A function's call count or,
// under all_lines, the count carried from earlier lines comes first, then the counts of the line's
// blocks. count is their sum, and min_count is compared with that.
void annotate_with_count(std::string &margin, size_t width, int line, source_file *file) {
  profile_symbol *b = line >= 1 && line <= file->num_lines ? file->line[size_t(line - 1)] : nullptr;
  if (!b) {
    margin.assign(width, ' ');
    return;
  }
  ++executable_lines;
  std::string text;
  bool have = false, have_print = false;
  unsigned long count = 0, last_print = 0;
  if (b->is_func) {
    text = std::to_string(b->ncalls);
    last_count = last_print = b->ncalls;
    have_print = true;
    count = b->ncalls;
    have = true;
  } else if (opts.all_lines && b->bb_addr[0] && b->bb_addr[0] > b->addr) {
    text = std::to_string(last_count);
    last_print = last_count;
    have_print = true;
    count = last_count;
    have = true;
  }
  for (int i = 0; i < NBBS && b->bb_addr[i]; ++i) {
    last_count = b->bb_calls[i];
    if (!have) count = 0;
    count += last_count;
    have = true;
    // Under all_lines a count equal to the one just printed is left out: blocks of 5, 5 and 3
    // print as 5,3 while count still reaches 13.
    if (opts.all_lines && have_print && last_count == last_print) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(last_count);
    last_print = last_count;
    have_print = true;
  }
  if (opts.all_lines && text.empty()) {
    text = std::to_string(last_count);
    count = last_count;
    have = true;
  }
  // Such a line has been counted as executable but not as executed.
  if (!have) {
    margin.assign(width, ' ');
    return;
  }
  ++executed_lines;
  if (count < opts.min_count) text = "#####";
  text += " -> ";
  // The text is right-aligned: 5,3 with its arrow takes 7 characters, so a width of 16 puts 9
  // spaces before it. Longer text is cut at the width and can lose its arrow.
  if (text.size() >= width)
    margin = text.substr(0, width);
  else
    margin = std::string(width - text.size(), ' ') + text;
}

// The tries for a source: its own name, then the search path.
std::vector<std::string> source_tries(const source_file *file) {
  // For src/a.c and a search directory lib the tries are src/a.c, lib/src/a.c and lib/a.c, in that
  // order; an absolute name has no middle form.
  const std::string &name = file->name;
  std::vector<std::string> tries{name};
  if (name[0] != '/')
    for (const std::string &dir : opts.search_path) tries.push_back(dir + "/" + name);
  if (name.find('/') != std::string::npos)
    for (const std::string &dir : opts.search_path) tries.push_back(dir + "/" + base_name(name.c_str()));
  return tries;
}

// Returns the first try that opens. When none does, the error of the last try alone picks the
// message.
std::FILE *open_source(const source_file *file) {
  const std::string &name = file->name;
  int error = 0;
  for (const std::string &path : source_tries(file)) {
    if (opts.debug & DBG_SRC) std::printf("[annotate_source]: looking for %s, trying %s\n", name.c_str(), path.c_str());
    if (std::FILE *f = std::fopen(path.c_str(), "r")) return f;
    error = errno;
  }
  if (error == ENOENT) {
    std::fprintf(stderr, "%s: could not locate `%s'\n", whoami, name.c_str());
  } else {
    errno = error;
    std::perror(name.c_str());
  }
  return nullptr;
}

// The files this run reads, by device and inode: an annotation is never
// written over one of them (a source read later included).
std::map<std::pair<dev_t, ino_t>, std::string> files_read;

// Device and inode identify the file itself, so another path or a link to it is still recognised.
// If a file is noted twice, the map keeps the first name.
void note_read(const std::string &name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  files_read.emplace(std::make_pair(st.st_dev, st.st_ino), name);
  named_output_note_input(name.c_str());
}

// Null means that nothing exists at the name or that this run does not read it; otherwise the
// result is the name it was noted under.
const std::string *read_by_run(const std::string &name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return nullptr;
  auto it = files_read.find({st.st_dev, st.st_ino});
  return it == files_read.end() ? nullptr : &it->second;
}

bool annotation_failed = false;

// Returns the output still open so that the caller can append the summary, or null when the source
// was not annotated.
std::FILE *annotate_source(source_file *file, size_t width) {
  std::FILE *in = open_source(file);
  if (!in) return nullptr;
  std::FILE *out = stdout;
  if (opts.separate_files) {
    std::string out_name = std::string(base_name(file->name.c_str())) + "-ann";
    // Two sources of one base name would share an output: the first keeps it.
    if (!annotations_written.insert(out_name).second) {
      std::fprintf(stderr, "%s: %s: not annotated, %s already holds another source's annotation\n", whoami,
                   file->name.c_str(), out_name.c_str());
      std::fclose(in);
      return nullptr;
    }
    // Checked before the output is opened, while the input is still whole.
    if (const std::string *input = read_by_run(out_name)) {
      std::fprintf(stderr, "%s: %s\n", whoami, output_is_input_text(out_name.c_str(), input->c_str()).c_str());
      annotation_failed = true;
      std::fclose(in);
      return nullptr;
    }
    out = named_output_fopen(out_name.c_str());
    if (!out) {
      std::perror(out_name.c_str());
      annotation_failed = true;
      std::fclose(in);
      return nullptr;
    }
  } else {
    if (!first_annotated) std::printf("\n");
    first_annotated = false;
    if (!opts.first_output) std::printf("\f\n");
    opts.first_output = false;
    std::printf("*** File %s:\n", file->name.c_str());
  }
  char chunk[8192];
  size_t n;
  int line = 1;
  bool at_start = true;
  std::string margin;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      // The margin waits for a line's first character, so a final newline brings no extra margin.
      // line and at_start outlive the chunk because a line may span two reads.
      if (at_start) {
        annotate_with_count(margin, width, line, file);
        std::fputs(margin.c_str(), out);
        at_start = false;
      }
      std::fputc(chunk[i], out);
      if (chunk[i] == '\n') {
        ++line;
        at_start = true;
      }
    }
  }
  std::fclose(in);
  return out;
}

}  // namespace

void add_search_path(const char *text) {
  std::string s = text;
  size_t start = 0;
  for (;;) {
    size_t colon = s.find(':', start);
    opts.search_path.push_back(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
}

// Adds to the slot that holds address, or takes the first free one, marked by address 0. Slots
// fill without gaps, which lets readers stop at the first zero. Once all NBBS slots hold other
// addresses, a new address is not recorded.
void bb_record_count(uint32_t address, uint32_t count) {
  profile_symbol *sym = sym_lookup(symtab, address);
  if (!sym) return;
  if (opts.debug & DBG_BB)
    std::printf("[bb_read_rec] 0x%lx->0x%lx (%s:%d) cnt=%lu\n", (unsigned long)address, (unsigned long)sym->addr,
                sym->name.c_str(), sym->line_num, (unsigned long)count);
  for (int i = 0; i < NBBS; ++i)
    if (sym->bb_addr[i] == 0 || sym->bb_addr[i] == address) {
      sym->bb_addr[i] = address;
      sym->bb_calls[i] += count;
      return;
    }
}

void print_exec_counts() {
  page_break();
  std::vector<profile_symbol *> v;
  for (profile_symbol &s : symtab.entries)
    if (selected(INCL_EXEC, EXCL_EXEC, &s)) v.push_back(&s);
  std::stable_sort(v.begin(), v.end(), [](const profile_symbol *a, const profile_symbol *b) {
    if (a->file && b->file) {
      if (int c = a->file->name.compare(b->file->name)) return c < 0;
      if (a->line_num != b->line_num) return a->line_num < b->line_num;
    }
    return a->addr < b->addr;
  });
  for (profile_symbol *s : v) {
    const char *fname = s->file ? s->file->name.c_str() : "<unknown>";
    if (s->ncalls > 0 || !opts.ignore_zeros)
      std::printf("%s:%d: (%s:0x%lx) %lu executions\n", fname, s->line_num, s->name.c_str(), (unsigned long)s->addr,
                  (unsigned long)s->ncalls);
    for (int i = 0; i < NBBS && s->bb_addr[i]; ++i)
      if (s->bb_calls[i] > 0 || !opts.ignore_zeros)
        std::printf("%s:%d: (%s:0x%lx) %lu executions\n", fname, s->line_num, s->name.c_str(),
                    (unsigned long)s->bb_addr[i], (unsigned long)s->bb_calls[i]);
  }
}

// Returns false when an output was refused for being an input, could not be opened or failed on
// closing. A source that cannot be found does not count as a failure.
bool print_annotated_source() {
  std::vector<profile_symbol *> chosen;
  for (profile_symbol &s : symtab.entries)
    if (s.file && s.line_num >= 1 && selected(INCL_ANNO, EXCL_ANNO, &s)) {
      chosen.push_back(&s);
      // The highest line number has to be known before the slots are sized, as line_num - 1
      // indexes them.
      s.file->num_lines = std::max(s.file->num_lines, s.line_num);
    }
  for (source_file *f = first_src_file; f; f = f->next)
    if (f->num_lines) f->line.assign(size_t(f->num_lines), nullptr);
  for (profile_symbol *s : chosen) {
    source_file *f = s->file;
    f->ncalls += s->ncalls;
    profile_symbol *&slot = f->line[size_t(s->line_num - 1)];
    if (!slot) {
      slot = s;
    } else if (slot->addr != 0) {
      // The sum goes into a copy so that the symbol in symtab keeps its own count. Address 0 marks
      // the copy, and later symbols add to it directly: calls of 3, 4 and 2 give 7, then 9. The
      // deque does not move earlier copies as it grows, so slots can point to them.
      line_copies.push_back(*slot);
      profile_symbol &copy = line_copies.back();
      copy.addr = 0;
      copy.ncalls += s->ncalls;
      slot = &copy;
    } else {
      slot->ncalls += s->ncalls;
    }
  }
  if (opts.separate_files) {
    note_read(opts.image);
    for (const std::string &name : gmon_files_read()) note_read(name);
    // Makes the same choices as the annotation loop and open_source, so the file noted here is the
    // one read later.
    for (source_file *f = first_src_file; f; f = f->next) {
      if (!f->num_lines || (opts.ignore_zeros && f->ncalls == 0)) continue;
      for (const std::string &path : source_tries(f))
        if (std::FILE *probe = std::fopen(path.c_str(), "r")) {
          std::fclose(probe);
          note_read(path);
          break;
        }
    }
  }
  for (source_file *f = first_src_file; f; f = f->next) {
    if (!f->num_lines || (opts.ignore_zeros && f->ncalls == 0)) continue;
    // Counted afresh for each file, unlike last_count.
    executable_lines = executed_lines = 0;
    std::FILE *out = annotate_source(f, 16);
    if (!out) continue;
    if (opts.table_length > 0) {
      std::fprintf(out, "\n\nTop %d Lines:\n\n     Line      Count\n\n", opts.table_length);
      std::vector<int> order;
      for (int i = 0; i < f->num_lines; ++i) order.push_back(i);
      // Lines without a symbol sort last and equal counts stay in line order, so the loop below
      // can stop at the first empty or zero entry.
      std::stable_sort(order.begin(), order.end(), [f](int a, int b) {
        const profile_symbol *x = f->line[size_t(a)], *y = f->line[size_t(b)];
        if (!x || !y) return x && !y;
        if (x->ncalls != y->ncalls) return x->ncalls > y->ncalls;
        return a < b;
      });
      for (int i = 0; i < opts.table_length && i < f->num_lines; ++i) {
        const profile_symbol *s = f->line[size_t(order[size_t(i)])];
        if (!s || s->ncalls == 0) break;
        std::fprintf(out, "%9d %10lu\n", order[size_t(i)] + 1, (unsigned long)s->ncalls);
      }
    }
    f->line.clear();
    std::fprintf(out, "\nExecution Summary:\n\n");
    std::fprintf(out, "%9ld   Executable lines in this file\n", executable_lines);
    std::fprintf(out, "%9ld   Lines executed\n", executed_lines);
    // 3 of 4 executable lines give 75.00; with none, the figure is 100.00 and the division is
    // avoided.
    std::fprintf(out, "%9.2f   Percent of the file executed\n",
                 executable_lines ? 100.0 * double(executed_lines) / double(executable_lines) : 100.0);
    std::fprintf(out, "\n%9lu   Total number of line executions\n", (unsigned long)f->ncalls);
    std::fprintf(out, "%9.2f   Average executions per line\n",
                 executable_lines ? double(f->ncalls) / double(executable_lines) : 0.0);
    if (out != stdout) {
      std::string out_name = std::string(base_name(f->name.c_str())) + "-ann";
      if (named_output_fclose(out, out_name.c_str(), true) != 0) {
        std::perror(out_name.c_str());
        annotation_failed = true;
      }
    }
  }
  return !annotation_failed;
}
