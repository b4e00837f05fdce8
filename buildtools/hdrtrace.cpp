// hdrtrace: make.dep for the sources named on the command line.
//
// Headers are found through #include "..." lines only; <...> names are left
// to the compiler.  The list of a source holds path texts, so one header may
// appear under two spellings.  Every path new to the list has its includes
// followed from its own directory, since one file reached through two
// directories finds different headers.  A file is not followed again while
// it is being read from the same directory (by device and inode of both):
// that keeps a header that includes itself under a growing spelling
// ("./x.h", "././x.h", ...) from recursing on.
#include "buildtools/hdrtrace.h"

#include "support/alloc.h"
#include "support/named_output.h"
#include "support/open_hash.h"
#include "support/paths.h"
#include "support/tempfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kMaxIncludeDirs = 128;
constexpr size_t kMaxDependencies = 4096;

volatile sig_atomic_t finished = 0;
volatile sig_atomic_t putting_out = 0;   // the trailer and make.dep's commit

// The first interrupt ends the loop after the file in progress.  A second
// one, or one while make.dep is put in place, ends the run at once: a pipe
// may wait for its reader for ever.
void catchInterrupt(int sig)
{
  if (finished || putting_out)
    end_by_signal(sig);
  finished = 1;
}

// Not restarted: an input pipe that no one ever opens gives up its wait.
void openSignals()
{
  struct sigaction sa {};
  sa.sa_handler = catchInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
}

struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
};

// A file read from a directory: what it finds depends on both.
struct visit {
  file_id file, dir;
};

uint32_t visit_hash(const void *element)
{
  const auto *v = static_cast<const visit *>(element);
  uint64_t parts[4] = {static_cast<uint64_t>(v->file.dev), static_cast<uint64_t>(v->file.ino),
                       static_cast<uint64_t>(v->dir.dev), static_cast<uint64_t>(v->dir.ino)};
  return iterative_hash_bytes(parts, sizeof parts, 0);
}

int visit_equal(const void *element, const void *key)
{
  const auto *a = static_cast<const visit *>(element);
  const auto *b = static_cast<const visit *>(key);
  return a->file.dev == b->file.dev && a->file.ino == b->file.ino &&
         a->dir.dev == b->dir.dev && a->dir.ino == b->dir.ino;
}

int path_equal(const void *element, const void *key)
{
  return strcmp(static_cast<const char *>(element), static_cast<const char *>(key)) == 0;
}

std::string dir_name(const std::string &path)
{
  std::vector<char> buffer(path.size() + 2);
  kplGetDirName(buffer.data(), buffer.size(), path.c_str());
  return buffer.data();
}

// A header counts as found when it can be read and is not a directory.
bool readable_file(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

bool is_name_char(unsigned char c)
{
  return char_has_class(c, CHAR_ALNUM) || c == '-' || c == '.' || c == '/' || c == '_';
}

struct tracer {
  std::vector<std::string> includeDir;
  int quiet = 0;
  std::vector<char *> dependencies;
  ohash_table *listed = nullptr;   // char* paths of `dependencies`
  ohash_table *reading = nullptr;  // visit* of the files on the stack
  std::deque<visit> visits;        // storage of `reading`, one per stack frame

  void begin_source()
  {
    listed = ohash_create(64, ohash_string_hash, path_equal, nullptr);
    reading = ohash_create(64, visit_hash, visit_equal, nullptr);
  }

  void end_source()
  {
    for (char *path : dependencies)
      free(path);
    dependencies.clear();
    ohash_delete(listed);
    ohash_delete(reading);
    visits.clear();
  }

  std::vector<char> block = std::vector<char>(65536);   // read buffer

  // Opens path; false when it cannot be read.  `skip` is set, and nothing
  // read, when the file is already being read from the same directory.
  bool read_whole(const char *path, const std::string &base, std::string &text, bool &skip)
  {
    skip = false;
    int fd;
    while ((fd = open(path, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR) {
      if (finished) {
        skip = true;   // an interrupted wait for a pipe's writer: nothing read
        return true;
      }
    }
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      if (fd >= 0)
        close(fd);
      return false;
    }
    named_output_note_input(path);  // make.dep is not written over it
    visit v;
    v.file = file_id{st.st_dev, st.st_ino};
    struct stat dst;
    if (stat(base.empty() ? "." : base.c_str(), &dst) == 0)
      v.dir = file_id{dst.st_dev, dst.st_ino};
    void **slot = ohash_find_slot(reading, &v, 1);
    if (*slot) {
      close(fd);
      skip = true;
      return true;
    }
    visits.push_back(v);
    *slot = &visits.back();
    for (;;) {
      ssize_t got = read(fd, block.data(), block.size());
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        break;
      text.append(block.data(), static_cast<size_t>(got));
    }
    close(fd);
    return true;
  }

  // A file being scanned: its text and how far the scan has come.
  struct frame {
    std::string path;
    std::string base;      // its directory, where its includes are looked for first
    std::string content;
    size_t pos = 0;
    int lineno = 0;
  };

  bool push(std::vector<frame> &stack, const std::string &path)
  {
    frame f;
    f.base = dir_name(path);
    bool skip;
    if (!read_whole(path.c_str(), f.base, f.content, skip)) {
      if (!quiet)
        fprintf(stderr, "Cant open %s\n", path.c_str());
      return false;
    }
    if (skip)
      return true;
    f.path = path;
    stack.push_back(std::move(f));
    return true;
  }

  void pop(std::vector<frame> &stack)
  {
    stack.pop_back();
    ohash_remove_elt(reading, &visits.back());
    visits.pop_back();
  }

  // Fills `dependencies` for one source.  A header's includes are followed
  // as soon as it is found, before the rest of the including file, with an
  // explicit stack: include chains may be thousands deep.
  int findDependencies(const char *source)
  {
    std::vector<frame> stack;
    if (!push(stack, source))
      return -1;
    while (!stack.empty()) {
      frame &f = stack.back();
      if (f.pos >= f.content.size()) {
        pop(stack);
        continue;
      }
      size_t end = f.content.find('\n', f.pos);
      if (end == std::string::npos)
        end = f.content.size();
      size_t start = f.pos;
      f.pos = end + 1;
      int lineno = f.lineno++;
      std::string next;
      if (scan_line(f.content.data() + start, end - start, f.path, f.base, lineno, next))
        push(stack, next);   // f is not used past here
    }
    return 0;
  }

  // Adds a found header; true when it is new, so its includes are to be
  // followed.
  bool add(const std::string &path)
  {
    if (ohash_find_slot(listed, path.c_str(), 0))
      return false;
    if (dependencies.size() >= kMaxDependencies) {
      fputs("Too many dependencies\n", stderr);
      return false;
    }
    char *copy = strdup_or_exit(path.c_str());
    dependencies.push_back(copy);
    *ohash_find_slot(listed, copy, 1) = copy;
    return true;
  }

  // One line of an including file; true with `follow` set when it names a
  // header whose includes are to be followed now.
  bool scan_line(const char *line, size_t len, const std::string &path, const std::string &base,
                 int lineno, std::string &follow)
  {
    if (len == 0 || line[0] != '#')
      return false;
    size_t i = 1;
    while (i < len && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    if (len - i < 7 || memcmp(line + i, "include", 7) != 0)
      return false;
    i += 7;
    while (i < len && (line[i] == ' ' || line[i] == '\t' || line[i] == '"'))
      ++i;
    if (i < len && line[i] == '<')
      return false;
    size_t start = i;
    while (i < len && is_name_char(static_cast<unsigned char>(line[i])))
      ++i;
    if (i == start)
      return false;
    std::string name(line + start, i - start);
    if (name[0] == '/' || name.compare(0, 2, "..") == 0) {
      if (!readable_file(name)) {
        if (!quiet)
          fprintf(stderr, "Cant find include %s\n", name.c_str());
        return false;
      }
      follow = name;
      return add(name);
    }
    follow = base.empty() ? name : base + "/" + name;
    if (!readable_file(follow)) {
      bool found = false;
      for (const std::string &dir : includeDir) {
        follow = dir + "/" + name;
        if (readable_file(follow)) {
          found = true;
          break;
        }
      }
      if (!found) {
        if (!quiet)
          fprintf(stderr, "Cant find include %s in %s at %d\n", name.c_str(), path.c_str(),
                  lineno);
        return false;
      }
    }
    return add(follow);
  }
};

void usage(const char *program)
{
  fprintf(stderr, "%s: usage: [-q] [-o objDir] [-I includeDir] files...\n", program);
}

// A source's object as make reads it: the name quoted, the object
// extension (a make variable) and objDir left as make text.
std::string object_name(const std::string &objDir, const char *source)
{
  std::string base = kplGetBaseName(source);
  std::string mapped = mapExtension(base);
  size_t dot = mapped == base ? mapped.size() : base.rfind('.');
  return objDir + "/" + make_quoted(mapped.substr(0, dot)) + mapped.substr(dot);
}

// BLD_TOP: the way up from the working directory to the one holding
// make.rules.  The walk ends at "" even when no make.rules exists, because
// the parent of "/" is "." and that of "." is "".
void write_build_top(FILE *fp)
{
  std::string dir;
  std::vector<char> cwd(4096);
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) {
      cwd[0] = '\0';
      break;
    }
    cwd.resize(cwd.size() * 2);
  }
  dir = cwd.data();
  for (char &c : dir)
    if (c == '\\')
      c = '/';
  bool first = true;
  while (!dir.empty()) {
    if (access((dir + "/make.rules").c_str(), R_OK) == 0)
      break;
    dir = dir_name(dir);
    fputs(first ? ".." : "/..", fp);
    first = false;
  }
  if (first)
    fputs(".", fp);
}

// make.dep through the named-output path: a regular file is replaced whole
// once written, a link's file rather than the link, a device or a pipe is
// written through.
struct output_file {
  FILE *fp = nullptr;

  bool open()
  {
    fp = named_output_fopen("make.dep");
    return fp != nullptr;
  }

  // Puts the finished file in place; nothing half-written is left behind.
  int commit()
  {
    if (named_output_fclose(fp, "make.dep", true) != 0) {
      fputs("Cant write make.dep\n", stderr);
      return 255;
    }
    return 0;
  }
};

}  // namespace

int hdrtrace_main(int argc, char **argv)
{
  const char *program = kplGetBaseName(argc > 0 ? argv[0] : "hdrtrace");
  alloc_set_program_name(program);
  tracer t;
  std::string objDir = "$(BLD_OBJ_DIR)";
  bool bad = false;
  // The platform's getopt, as the kit's other programs: options may follow
  // the file names, and "--" ends them.
  opterr = 0;
  optind = 0;   // a fresh scan, also when called again (tests)
  int c;
  while ((c = getopt(argc, argv, "?I:o:q")) != -1) {
    switch (c) {
    case 'I':
      t.includeDir.push_back(optarg);
      break;
    case 'o':
      objDir = optarg;
      break;
    case 'q':
      ++t.quiet;
      break;
    default:
      bad = true;
    }
  }
  int i = optind;
  if (bad) {
    usage(program);
    return 2;
  }
  t.includeDir.push_back(".");
  t.includeDir.push_back("/usr/include");
  if (t.includeDir.size() > kMaxIncludeDirs) {
    fputs("Too many include directories\n", stderr);
    return 1;
  }

  openSignals();
  output_file out;
  if (!out.open()) {
    fputs("Cant open make.dep\n", stderr);
    return 255;
  }
  FILE *fp = out.fp;
  fputs("#\n#\tmake.dep -- Makefile dependencies. Generated by hdrtrace.\n#\n\n", fp);
  fputs("all: compile\n\n", fp);
  fputs("BLD_TOP := ", fp);
  write_build_top(fp);
  fputs("\n\n", fp);
  fputs("#\n#\tRead the build configuration settings and makevariable definitions.\n#\n", fp);
  fputs("include $(BLD_TOP)/config.make\n\n", fp);

  // Readability is tested without opening: a named pipe would block here.
  fputs("FILES =", fp);
  for (int k = i; k < argc; ++k)
    if (access(argv[k], R_OK) == 0)
      fprintf(fp, " \\\n\t%s", object_name(objDir, argv[k]).c_str());
  fputs("\n", fp);

  for (int k = i; k < argc && !finished; ++k) {
    const char *source = argv[k];
    if (source[0] == '*')
      continue;
    fprintf(fp, "\n%s: ", object_name(objDir, source).c_str());
    t.begin_source();
    t.findDependencies(source);
    if (!t.dependencies.empty())
      qsort(t.dependencies.data(), t.dependencies.size(), sizeof(char *),
            depSort);
    const char *previous = nullptr;
    for (const char *path : t.dependencies) {
      if (!previous || strcmp(previous, path) != 0)
        fprintf(fp, " \\\n\t%s", make_quoted(path).c_str());
      previous = path;
    }
    t.end_source();
    fputs("\n", fp);
  }

  putting_out = 1;
  fputs("\n#\n#\tRead the Makefile rules\n#\n", fp);
  fputs("include $(BLD_TOP)/make.rules\n", fp);
  fputs("include $(BLD_TOP)/make.os\n", fp);
  return out.commit();
}
