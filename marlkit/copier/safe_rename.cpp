// Safe rename and byte copy of finished output files.
#include "marlkit/copier/safe_rename.h"

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "support/tempfile.h"

void restore_file_times(const char *path, const struct stat *saved) {
  struct utimbuf times;
  times.actime = saved->st_atime;
  times.modtime = saved->st_mtime;
  if (utime(path, &times) != 0) tool_error("%s: cannot set time: %s", path, safe_strerror(errno));
}

namespace {

// The copy; *touched tells whether `to` was opened (and so truncated).
int copy_bytes(const char *from, const char *to, bool *touched) {
  *touched = false;
  int in = open(from, O_RDONLY);
  if (in < 0) return -1;
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0777);
  *touched = out >= 0;
  if (out < 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return -1;
  }
  if (!copy_descriptor(in, out)) {
    int saved = errno;
    close(in);
    close(out);
    errno = saved;
    return -1;
  }
  close(in);
  if (close(out) != 0) return -1;
  return 0;
}

}  // namespace

int copy_file_bytes(const char *from, const char *to) {
  bool touched;
  return copy_bytes(from, to, &touched);
}

namespace {

int rename_or_copy(const char *from, const char *to, bool preserve_dates) {
  struct stat old, through;
  bool exists = lstat(to, &old) == 0;
  if (exists && S_ISLNK(old.st_mode) && stat(to, &through) != 0 && errno == ENOENT) {
    // A link to nothing: the file it names is made, a new file's way.
    int result = copy_to_named_output(from, to);
    if (result != 0) tool_error("unable to copy file '%s' reason: %s", to, safe_strerror(errno));
    unlink(from);
    return result;
  }
  if (exists && S_ISREG(old.st_mode) && access(to, W_OK) != 0) {
    // Not the user's to write, though its folder would let a rename replace it.
    tool_error("unable to copy file '%s' reason: %s", to, safe_strerror(errno));
    unlink(from);
    return -1;
  }
  if (!exists || (S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) && old.st_nlink == 1)) {
    if (!exists) {
      // The temporary's own mode is for the work in progress.
      mode_t mask = umask(0);
      umask(mask);
      chmod(from, 0666 & ~mask);
    }
    int result = rename(from, to);
    // A temporary in another folder (this one cannot be written): the copy.
    bool elsewhere = result != 0 && exists && (errno == EXDEV || errno == EACCES ||
                                               errno == EPERM || errno == EROFS);
    if (result != 0 && !elsewhere) {
      tool_error("unable to rename '%s' reason: %s", to, safe_strerror(errno));
      unlink(from);
      return result;
    }
    if (result == 0) {
      if (exists) {
        chmod(to, old.st_mode & 0777);
        // Set-id bits come back only with their owner.
        if (chown(to, old.st_uid, old.st_gid) == 0) chmod(to, old.st_mode & 07777);
      }
      return 0;
    }
  }

  // A device or a pipe (or a link to one) is written through: its "old
  // bytes" are not a file's to keep, and reading them may never end.
  if (stat(to, &through) == 0 && !S_ISREG(through.st_mode)) {
    int result = copy_file_bytes(from, to);
    if (result != 0) tool_error("unable to copy file '%s' reason: %s", to, safe_strerror(errno));
    unlink(from);
    return result;
  }

  // The copy truncates `to` before writing it: keep its bytes until the new
  // ones are all in.
  int fd;
  char *saved = tool_temp_name(to, &fd);
  if (!saved) {
    tool_error("unable to copy file '%s' reason: %s", to, safe_strerror(errno));
    unlink(from);
    return -1;
  }
  close(fd);
  // Its old bytes while the file itself is rewritten: a signal leaves them.
  forget_temporary(saved);
  if (copy_file_bytes(to, saved) != 0) {
    tool_error("unable to copy file '%s' reason: %s", to, safe_strerror(errno));
    unlink(saved);
    std::free(saved);
    unlink(from);
    return -1;
  }
  bool touched;
  int result = copy_bytes(from, to, &touched);
  if (result != 0) {
    tool_error("unable to copy file '%s' reason: %s", to, safe_strerror(errno));
    if (!touched || copy_file_bytes(saved, to) == 0)
      unlink(saved);
    else
      tool_error("could not put back '%s'; its old contents are in '%s'", to, saved);
  } else {
    unlink(saved);
    if (preserve_dates) restore_file_times(to, &old);
  }
  std::free(saved);
  unlink(from);
  return result;
}

}  // namespace

int safe_rename_file(const char *from, const char *to, bool preserve_dates) {
  int result = rename_or_copy(from, to, preserve_dates);
  int saved = errno;
  forget_temporary(from);
  errno = saved;
  return result;
}
