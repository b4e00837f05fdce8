// Librarian scripts of any bytes through kofr's parser and the commands they
// run, in a folder of the target's own holding two files and an archive of
// them, made afresh for each input.  A script naming a path with a slash is
// skipped: it could reach outside the folder.  The target works in that
// folder: paths given to it must be absolute.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int kofr_script_for_test(std::FILE *in);

namespace {

std::string folder;
std::string archive;  // lib.a's bytes

void write_file(const char *name, const std::string &bytes) {
  std::FILE *f = std::fopen(name, "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    std::abort();
}

std::string read_file(const char *name) {
  std::string bytes;
  std::FILE *f = std::fopen(name, "rb");
  if (!f) std::abort();
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

void empty_folder() {
  DIR *d = opendir(".");
  if (!d) std::abort();
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &n : names)
    if (unlink(n.c_str()) != 0) std::abort();
}

void run(const char *script, size_t size) {
  std::FILE *in = fmemopen(const_cast<char *>(script), size, "r");
  if (!in) std::abort();
  kofr_script_for_test(in);
  std::fclose(in);
}

void fixtures() {
  write_file("a.o", "first member\n");
  write_file("b.o", "second\n");
  write_file("lib.a", archive);
}

void remove_folder() {
  if (chdir(folder.c_str()) == 0) empty_folder();
  if (chdir("/") == 0) rmdir(folder.c_str());
}

void setup() {
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kofr-fuzz-XXXXXX";
  if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) std::abort();
  folder = templ;
  std::atexit(remove_folder);
  write_file("a.o", "first member\n");
  write_file("b.o", "second\n");
  static const char make[] = "create lib.a\naddmod a.o,b.o\nsave\n";
  run(make, sizeof make - 1);
  archive = read_file("lib.a");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (setup(), true);
  (void)ready;
  if (size == 0 || std::memchr(data, '/', size)) return 0;
  if (chdir(folder.c_str()) != 0) std::abort();
  empty_folder();
  fixtures();
  run(reinterpret_cast<const char *>(data), size);
  return 0;
}
