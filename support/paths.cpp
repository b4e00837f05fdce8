/*
 * Handles path names as text and against the file system, and clears away failed outputs.
 * relocate_prefix ties most of the helpers together: it finds the program through search_path,
 * resolves it with canonical_path, cuts the paths up with split_directories and joins the pieces
 * into a new path. current_directory keeps its first answer, success or failure, in two file-level
 * variables. Helpers that return new text leave it to the caller to free, and most report short
 * memory as null.
 */
#include "support/paths.h"
#include "support/alloc.h"
#include "support/named_output.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string make_quoted(std::string_view name) {
  std::string out;
  size_t backslashes = 0;
  for (char c : name) {
    // The backslashes before the blank are already in out, so as many again plus one for the blank
    // are added: one backslash and a space become three backslashes and a space.
    if (c == ' ' || c == '\t')
      out.append(backslashes + 1, '\\');
    else if (c == '#')
      out += '\\';
    else if (c == '$')
      out += '$';
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  return out;
}

// The result points into path and is the empty string when path ends in '/'.
const char *last_path_component(const char *path) {
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/')
      base = p + 1;
  return base;
}

namespace {
const char *cwd_cache;
int cwd_failure;
}  // namespace

const char *current_directory() {
  if (cwd_cache)
    return cwd_cache;
  // Sets errno again on repeated calls after a failure; on the first call it is simply cleared.
  errno = cwd_failure;
  if (cwd_failure)
    return nullptr;
  const char *pwd = getenv("PWD");
  struct stat pwd_st, dot_st;
  // PWD is only an environment variable and may be stale, so it counts only if it is absolute and
  // has the same device and inode as ".". Preferring it keeps the spelling the user came by,
  // symbolic links included.
  if (pwd && pwd[0] == '/' && stat(pwd, &pwd_st) == 0 && stat(".", &dot_st) == 0 &&
      pwd_st.st_dev == dot_st.st_dev && pwd_st.st_ino == dot_st.st_ino) {
    cwd_cache = pwd;
    return cwd_cache;
  }
  size_t size = 4097;
  for (;;) {
    auto *buffer = static_cast<char *>(malloc_or_exit(size));
    if (getcwd(buffer, size)) {
      cwd_cache = buffer;
      return cwd_cache;
    }
    // Saved before free, which may change errno. Only ERANGE, a buffer too small, is worth another
    // round with twice the size.
    int err = errno;
    std::free(buffer);
    if (err != ERANGE) {
      cwd_failure = err;
      errno = err;
      return nullptr;
    }
    size *= 2;
  }
}

char *canonical_path(const char *path) {
  char resolved[PATH_MAX];
  return strdup(realpath(path, resolved) ? resolved : path);
}

char *save_string(const char *text, size_t len) {
  auto *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy) {
    std::memcpy(copy, text, len);
    copy[len] = '\0';
  }
  return copy;
}

// Stops at the first null entry, so a partly filled array can be passed as long as a null follows
// its last string.
void free_split_directories(char **dirs) {
  if (!dirs)
    return;
  for (char **d = dirs; *d; d++)
    std::free(*d);
  std::free(dirs);
}

char **split_directories(const char *path, int *count) {
  size_t runs = 0;
  // Counts the last '/' of each run, so "//" is one separator.
  for (const char *p = path; *p; p++)
    if (*p == '/' && p[1] != '/')
      runs++;
  // Each run ends one component, one more may follow the last run, and the final null takes a
  // slot: "/usr//lib/x" has 3 runs, so 5 pointers for 4 components.
  auto **dirs = static_cast<char **>(std::malloc((runs + 2) * sizeof(char *)));
  if (!dirs)
    return nullptr;
  size_t n = 0;
  const char *start = path;
  const char *p = path;
  for (; *p; p++) {
    if (*p == '/' && p[1] != '/') {
      dirs[n] = save_string(start, p + 1 - start);
      // Keeps the array terminated at each step, as free_split_directories needs if a later copy
      // fails.
      dirs[n + 1] = nullptr;
      if (!dirs[n]) {
        free_split_directories(dirs);
        return nullptr;
      }
      n++;
      start = p + 1;
    }
  }
  // Text left after the last '/'; a path ending in '/' has none.
  if (p > start) {
    dirs[n] = save_string(start, p - start);
    dirs[n + 1] = nullptr;
    if (!dirs[n]) {
      free_split_directories(dirs);
      return nullptr;
    }
    n++;
  }
  dirs[n] = nullptr;
  if (n == 0) {
    std::free(dirs);
    return nullptr;
  }
  if (count)
    *count = static_cast<int>(n);
  return dirs;
}

namespace {

// Sets *found to the first PATH entry holding an executable `name` (null
// when none does); false when memory is short.
bool search_path(const char *name, char **found) {
  *found = nullptr;
  const char *path = getenv("PATH");
  if (!path)
    return true;
  size_t name_len = std::strlen(name);
  for (const char *entry = path;;) {
    const char *end = std::strchr(entry, ':');
    size_t len = end ? static_cast<size_t>(end - entry) : std::strlen(entry);
    const char *dir = len ? entry : "./";  // an empty entry is the current directory
    size_t dir_len = len ? len : 2;
    bool slash = dir[dir_len - 1] == '/';
    // Room for the directory, a '/' that may be needed, the name and the final NUL.
    auto *candidate = static_cast<char *>(std::malloc(dir_len + 1 + name_len + 1));
    if (!candidate)
      return false;
    std::memcpy(candidate, dir, dir_len);
    size_t at = dir_len;
    if (!slash)
      candidate[at++] = '/';
    std::memcpy(candidate + at, name, name_len + 1);
    if (access(candidate, X_OK) == 0) {
      *found = candidate;
      return true;
    }
    std::free(candidate);
    if (!end)
      return true;
    entry = end + 1;
  }
}

}  // namespace

char *relocate_prefix(const char *progname, const char *bin_dir, const char *target_dir) {
  if (!progname || !bin_dir || !target_dir)
    return nullptr;
  char *found = nullptr;
  if (!std::strchr(progname, '/') && !search_path(progname, &found))
    return nullptr;
  // A name not found in PATH is resolved as given, relative to the current directory.
  char *full = canonical_path(found ? found : progname);
  std::free(found);
  if (!full)
    return nullptr;

  int p = 0, b = 0, t = 0;
  char **prog_dirs = split_directories(full, &p);
  char **bin_dirs = split_directories(bin_dir, &b);
  std::free(full);
  // Declared before the first goto, because C++ forbids jumping forward over an initialization and
  // the cleanup at done reads these variables.
  char **target_dirs = nullptr;
  char *result = nullptr;
  if (!prog_dirs || !bin_dirs)
    goto done;
  p--;  // the program's own file name
  if (p == b) {
    int i = 0;
    // Components are compared with their slashes, so differing runs of '/' make a difference.
    while (i < b && std::strcmp(prog_dirs[i], bin_dirs[i]) == 0)
      i++;
    if (p <= 0 || i == b)
      goto done;  // still where it was configured to be
  }
  target_dirs = split_directories(target_dir, &t);
  if (!target_dirs)
    goto done;
  {
    // Counts the leading components that bin_dir and target_dir share. Each bin_dir component
    // beyond them becomes one "../", and the rest of target_dir is appended.
    int common = 0;
    int limit = t < b ? t : b;
    while (common < limit && std::strcmp(bin_dirs[common], target_dirs[common]) == 0)
      common++;
    if (common == 0)
      goto done;
    // For the example in the header, "/home/u/kit/bin/" takes 16 characters, one "../" 3 and "lib"
    // 3, so len is 22 and 23 bytes are allocated. This sum must match the three copy loops below,
    // which do not check bounds.
    size_t len = 0;
    for (int i = 0; i < p; i++)
      len += std::strlen(prog_dirs[i]);
    len += 3 * static_cast<size_t>(b - common);
    for (int i = common; i < t; i++)
      len += std::strlen(target_dirs[i]);
    result = static_cast<char *>(std::malloc(len + 1));
    if (result) {
      char *end = result;
      for (int i = 0; i < p; i++)
        end = stpcpy(end, prog_dirs[i]);
      for (int i = common; i < b; i++)
        end = stpcpy(end, "../");
      for (int i = common; i < t; i++)
        end = stpcpy(end, target_dirs[i]);
      *end = '\0';
    }
  }
done:
  free_split_directories(prog_dirs);
  free_split_directories(bin_dirs);
  free_split_directories(target_dirs);
  return result;
}

// The steps run in order, and each one that finds a reason to keep the file returns 0 before
// unlink. The access test matters because unlink goes by the permissions of the directory, so a
// read-only file could otherwise be removed.
int remove_failed_output(const char *name) {
  // Still in its temporary, or never opened: the old file was never replaced.
  if (named_output_discard(name) || !named_output_put_in_place(name)) return 0;
  // A link stays a link; only a regular file of its own name goes.
  struct stat st;
  if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The run never wrote a file it reads or one it may not write: that file
  // is the user's, as it was.
  if (named_output_is_input(name) || access(name, W_OK) != 0) return 0;
  // Its writing failed: the old file was never touched, and stays.
  if (named_output_write_failed(name)) return 0;
  return unlink(name);
}
