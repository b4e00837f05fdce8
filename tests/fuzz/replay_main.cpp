// Runs a fuzz target's entry point once over each input named on the
// command line (files, or folders whose files are taken in name order), for
// builds without libFuzzer: the sanitizer build replays seeds and regression
// inputs through it.  Options beginning with "-" are libFuzzer's and are
// passed to LLVMFuzzerInitialize but otherwise ignored.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The files named by ARG: itself, or the regular files of the folder it names.
bool inputs_of(const std::string& arg, std::vector<std::string>& out) {
  struct stat st;
  if (stat(arg.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    out.push_back(arg);
    return true;
  }
  DIR* d = opendir(arg.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string path = arg + "/" + e->d_name;
    if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(path);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  out.insert(out.end(), names.begin(), names.end());
  return true;
}

// Progress goes to a copy of standard output taken at the start: targets
// send their own output elsewhere.
int report_fd = 1;

void report(const std::string& line) {
  std::string text = "fuzz replay: " + line + "\n";
  if (write(report_fd, text.data(), text.size()) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  report_fd = dup(1);
  if (report_fd < 0) report_fd = 1;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    if (argv[i][0] == '-') continue;
    if (!inputs_of(argv[i], files)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  std::vector<uint8_t> data;
  for (const std::string& path : files) {
    if (!read_file(path, data)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", path.c_str());
      return 1;
    }
    report(path);
    // A block of just the input's size, so that a read past its end is caught.
    std::unique_ptr<uint8_t[]> input(new uint8_t[data.size()]);
    std::copy(data.begin(), data.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), data.size());
  }
  report(std::to_string(files.size()) + " inputs run");
  return 0;
}
