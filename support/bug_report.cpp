// The bug-report address: the README that the running program's tree holds,
// found from the program's own file, so that it names an existing file after
// any install prefix and after the tree is moved.
#include "support/bug_report.h"

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The install tree's directories of programs, relative to its top, and its README.
constexpr const char *program_dirs[] = {"/bin", "/nios2-linux-uclibc/bin"};
constexpr char readme[] = "/share/doc/nios2kit/README.md";

bool is_readable_file(const std::string &name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(name.c_str(), R_OK) == 0;
}

std::string tree_readme() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    for (const char *sub : program_dirs) {
      std::string s(sub);
      if (dir.size() > s.size() && dir.compare(dir.size() - s.size(), s.size(), s) == 0) {
        std::string name = dir.substr(0, dir.size() - s.size()) + readme;
        if (is_readable_file(name))
          return name;
      }
    }
  }
  return std::string(KIT_CONFIGURED_PREFIX) + readme;
}

// A path as the path of a file: URL, every byte but the unreserved ones
// and '/' percent-encoded (a blank, '#' or '%' would change what it names).
std::string url_path(const std::string &path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        (c && std::strchr("/-._~", c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

const char *bug_report_address() {
  static const std::string address =
      KIT_BUG_REPORT[0] ? std::string(KIT_BUG_REPORT)
                        : "<file://" + url_path(tree_readme()) + "#reporting-problems>";
  return address.c_str();
}
