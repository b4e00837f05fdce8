// Search paths for programs, specs and start files, and the translation of
// directories under the install prefix.
#include "driver/driver_internal.h"

#include <cstddef>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Roots that name further roots ("@KEY", "$VAR") are followed this many
// times at most, so a root naming itself cannot loop.
constexpr int MAX_ROOT_TRANSLATIONS = 16;

// The key MARLKIT looks at the environment variable MARLKIT_ROOT. An unset variable falls back to
// the prefix in force; one that is set but empty is taken as it is.
std::string install_root_for_key(const std::string &key) {
  const char *value = std::getenv((key + "_ROOT").c_str());
  return value ? value : g->standard_prefix;
}

// Replaces the first component until the text no longer begins with @ or $. With MARLKIT_ROOT
// unset and the default prefix, @MARLKIT/lib/tcdrive/ becomes /opt/nios2/lib/tcdrive/ in one
// round. A $VAR reads VAR itself and falls back to the built-in prefix.
std::string translate_install_name(std::string text) {
  for (int round = 0; !text.empty() && (text[0] == '@' || text[0] == '$'); round++) {
    if (round == MAX_ROOT_TRANSLATIONS)
      driver_fatal("install root `%s' keeps naming another root", text.c_str());
    size_t key_end = text.find('/', 1);
    if (key_end == std::string::npos)
      key_end = text.size();
    std::string key = text.substr(1, key_end - 1);
    std::string root;
    if (text[0] == '@') {
      root = install_root_for_key(key);
    } else {
      const char *value = std::getenv(key.c_str());
      root = value ? value : STANDARD_PREFIX;
    }
    text = root + text.substr(key_end);
  }
  return text;
}

bool check_access(const std::string &path, int mode) {
  // access with X_OK also succeeds for a directory that can be searched, so directories are ruled
  // out before a program is accepted.
  if (mode == X_OK) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
      return false;
  }
  return access(path.c_str(), mode) == 0;
}

}  // namespace

void set_standard_prefix(const std::string &text, size_t length) {
  g->standard_prefix = text.substr(0, length);
}

std::string update_install_path(const std::string &path, const char *key) {
  std::string result;
  if (key && path.compare(0, g->standard_prefix.size(), g->standard_prefix) == 0) {
    // A key that starts with $ is kept as a variable name; any other gets an @ and goes through
    // its _ROOT variable.
    std::string k = key[0] == '$' ? std::string(key) : "@" + std::string(key);
    result = translate_install_name(k + path.substr(g->standard_prefix.size()));
  } else {
    result = path;
  }

  // Fold "dir/../" where dir does not exist.
  size_t from = 0;
  while (true) {
    size_t i = result.find("/../", from);
    if (i == std::string::npos)
      break;
    size_t dots = i + 1;
    // The folding ends at the first dir that can be entered, and a later /../ is then left as it
    // stands.
    if (access(result.substr(0, dots).c_str(), X_OK) == 0)
      break;
    // The component before "/../", stepping over "." components.
    size_t s = i;
    size_t c;
    bool stop = false;
    while (true) {
      while (s > 0 && result[s - 1] == '/')
        s--;
      c = s;
      while (c > 0 && result[c - 1] != '/')
        c--;
      std::string_view comp(result.data() + c, s - c);
      if (comp == "." && c > 0) {
        s = c;
        continue;
      }
      // Nothing can be cancelled at the root, against another .., or against a relative path's
      // first component that begins with a dot.
      if (comp.empty() || comp == "." || comp == ".." ||
          (c == 0 && (result[0] == '.' || result[0] == '/')))
        stop = true;
      break;
    }
    if (stop)
      break;
    size_t cut_end = dots + 3;
    while (cut_end < result.size() && result[cut_end] == '/')
      cut_end++;
    // For /a/b/../c with no /a/b, i is 4, c is 3 and cut_end is 8, so five characters go and /a/c
    // is left.
    result.erase(c, cut_end - c);
    // Back to the slash before the cut, since it can now begin a new /../: /a/b/../../c turns into
    // /a/../c and is looked at again from index 2.
    from = c > 0 ? c - 1 : 0;
  }
  return result;
}

void search_path_add(search_path &list, const std::string &dir, const char *key, int priority,
                     int require_machine_suffix, bool os_multilib) {
  prefix_entry e;
  e.prefix = update_install_path(dir, key);
  e.priority = priority;
  e.require_machine_suffix = require_machine_suffix;
  e.os_multilib = os_multilib;
  if (e.prefix.size() > list.max_len)
    list.max_len = e.prefix.size();
  // After every entry of a lower or equal priority; looked for from the
  // end, where the few later classes are, so many -B options stay linear.
  size_t at = list.entries.size();
  // With priorities 1, 1, 2 a new entry of priority 1 goes in at index 2, behind its equals.
  while (at > 0 && list.entries[at - 1].priority > priority)
    at--;
  list.entries.insert(list.entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
}

// Entries are tried in order and the first hit wins; within one entry machine_suffix comes first,
// then just_machine_suffix where the entry asks for it, then the bare prefix. found is written
// only on success.
bool find_in_search_path(const search_path &list, const std::string &name, int mode,
                         bool multilib, std::string *found) {
  std::string multilib_name = name;
  std::string os_name = name;
  if (multilib && g->has_multilib_os_dir) {
    if (g->has_multilib_dir)
      multilib_name = g->multilib_dir + "/" + name;
    if (g->multilib_os_dir != ".")
      os_name = g->multilib_os_dir + "/" + name;
  }
  // An absolute name is tested as it stands, without prefixes or multilib directories.
  if (!name.empty() && name[0] == '/') {
    if (access(name.c_str(), mode) == 0) {
      *found = name;
      return true;
    }
    return false;
  }
  for (const prefix_entry &pe : list.entries) {
    std::string candidate;
    if (!g->machine_suffix.empty()) {
      candidate = pe.prefix + g->machine_suffix + multilib_name;
      if (check_access(candidate, mode)) {
        *found = candidate;
        return true;
      }
    }
    if (pe.require_machine_suffix == 2 && !g->just_machine_suffix.empty()) {
      candidate = pe.prefix + g->just_machine_suffix + multilib_name;
      if (check_access(candidate, mode)) {
        *found = candidate;
        return true;
      }
    }
    if (pe.require_machine_suffix == 0) {
      candidate = pe.prefix + (pe.os_multilib ? os_name : multilib_name);
      if (check_access(candidate, mode)) {
        *found = candidate;
        return true;
      }
    }
  }
  return false;
}

// Looks at the disk only for the linker; otherwise the answer is true at once. /lib and /usr/lib
// count as absent for the linker, so %D gives no -L word for them.
bool directory_exists(const std::string &dir, const std::string &sub, bool linker) {
  if (!linker)
    return true;
  std::string path = dir + sub;
  if (path.empty() || path.back() != '/')
    path += '/';
  path += '.';
  if (path == "/lib/." || path == "/usr/lib/.")
    return false;
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_search_path(const search_path &list, const char *name, bool check) {
  std::string out = std::string(name) + "=";
  bool first = true;
  auto add = [&](const std::string &text) {
    if (!first)
      out += ':';
    out += text;
    first = false;
  };
  for (const prefix_entry &pe : list.entries) {
    if (!g->machine_suffix.empty() &&
        (!check || directory_exists(pe.prefix, g->machine_suffix, false)))
      add(pe.prefix + g->machine_suffix);
    if (pe.require_machine_suffix == 2 && !g->just_machine_suffix.empty() &&
        (!check || directory_exists(pe.prefix, g->just_machine_suffix, false)))
      add(pe.prefix + g->just_machine_suffix);
    if (pe.require_machine_suffix == 0)
      add(pe.prefix);
  }
  return out;
}

// An empty name makes the joined text start with =, which substr(1) removes. An empty list still
// sets the variable, to an empty string, and an old value is replaced.
void export_search_path(const search_path &list, const char *variable) {
  std::string value = join_search_path(list, "", true).substr(1);
  setenv(variable, value.c_str(), 1);
}

void add_standard_directories() {
  search_path &exec = g->exec_prefixes;
  search_path &start = g->startfile_prefixes;
  // All entries here have priority 1, so the order of these calls is their order of search. The
  // same directory follows again under another key: its root may differ, and mode 2 also tries
  // just_machine_suffix.
  search_path_add(exec, STANDARD_LIBEXEC_PREFIX, "TCDRIVE", 1, 1, false);
  search_path_add(exec, STANDARD_LIBEXEC_PREFIX, "MARLKIT", 1, 2, false);
  search_path_add(exec, STANDARD_EXEC_PREFIX, "MARLKIT", 1, 2, false);
  search_path_add(exec, "/usr/libexec/tcdrive/", "MARLKIT", 1, 2, false);
  search_path_add(exec, "/usr/lib/tcdrive/", "MARLKIT", 1, 2, false);
  search_path_add(start, STANDARD_EXEC_PREFIX, "MARLKIT", 1, 1, false);
  search_path_add(start, "/usr/lib/tcdrive/", "MARLKIT", 1, 1, false);

  std::string base = std::string("../../../../") + TARGET_NAME + "/";
  // The tail climbs back out of the version, target, tcdrive and lib directories: behind
  // /opt/nios2/lib/tcdrive/ it leads to /opt/nios2/nios2-linux-uclibc/. update_install_path folds
  // the steps whose directories do not exist, as the path could not be followed through them.
  std::string tail = std::string(TARGET_NAME) + "/" + DRIVER_VERSION + "/" + base;
  if (g->has_exec_prefix) {
    search_path_add(exec, g->exec_prefix + tail + "bin/", nullptr, 1, 0, false);
    search_path_add(start, g->exec_prefix + tail + "lib/", nullptr, 1, 0, true);
  }
  search_path_add(exec, std::string(STANDARD_EXEC_PREFIX) + tail + "bin/", "MARLKIT", 1, 0,
                  false);
  search_path_add(start, std::string(STANDARD_EXEC_PREFIX) + tail + "lib/", "MARLKIT", 1, 0,
                  true);
}
