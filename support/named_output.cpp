#include "support/named_output.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/tempfile.h"

namespace {

struct pending_output {
  std::string name;    // as the program was given it
  std::string target;  // the file the temporary replaces (links followed)
  std::string temp;    // empty: the named file itself is written
  bool existed = false;
  bool copied = false;   // the temporary is copied into the named file at the end
  bool pipe = false;     // a FIFO
  bool created = false;  // written itself, and made by this open
  struct stat old {};
  std::string key;  // which file it is: device and inode, or the new file's full name
};

// The files the run reads, by device and inode, with the names they were
// read by.
std::map<std::pair<dev_t, ino_t>, std::vector<std::string>> inputs;

// Outputs whose opening or writing failed, by name, with the error: the file
// stays as it was, even when the program then removes its failed output.
std::map<std::string, int> failed_writes;

// Outputs this run put in place, by name: the only ones a failed run may
// take back.
std::set<std::string> committed;

// An input stays one while a name it was read by still is that file: once
// none is (the run renamed its new file over it, or it was removed), its
// inode may be freed and given to a file made later, a temporary above all.
bool is_input(const struct stat &st) {
  auto found = inputs.find({st.st_dev, st.st_ino});
  if (found == inputs.end()) return false;
  for (const std::string &name : found->second) {
    struct stat now;
    if (stat(name.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      return true;
  }
  inputs.erase(found);
  return false;
}

// The name at the end of a chain of links (name itself when it is no link).
std::string link_end(const char *name) {
  std::string path = name;
  for (int hops = 0; hops < 40; hops++) {
    struct stat lst;
    char link[4096];
    ssize_t got;
    if (lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode) ||
        (got = readlink(path.c_str(), link, sizeof link)) <= 0)
      break;
    std::string to(link, size_t(got));
    size_t at = path.rfind('/');
    path = to[0] == '/' || at == std::string::npos ? to : path.substr(0, at + 1) + to;
  }
  return path;
}

std::string file_key(const char *name) {
  struct stat st;
  if (stat(name, &st) == 0)
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // A link to nothing names the file it would make.
  return directory_entry(link_end(name));
}

// A program has a handful of outputs open at once.
std::vector<pending_output> pending;

// A temporary still pending when the program ends is never wanted: the
// file it was to replace stays as it was, whichever way the program ends.
void drop_pending_at_exit() {
  for (const pending_output &p : pending)
    if (!p.temp.empty()) unlink(p.temp.c_str());
}

void add_pending(const pending_output &p) {
  static bool registered = false;
  if (!registered) registered = std::atexit(drop_pending_at_exit) == 0;
  pending.push_back(p);
}

pending_output *find(const char *name) {
  for (pending_output &p : pending)
    if (p.name == name) return &p;
  return nullptr;
}

void forget(const char *name) {
  for (auto it = pending.begin(); it != pending.end(); ++it)
    if (it->name == name) {
      if (!it->temp.empty()) forget_temporary(it->temp.c_str());
      pending.erase(it);
      return;
    }
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// An output whose bytes wait in a temporary and are copied into the named
// file at the end: the temporary is made beside the file when its folder can
// be written (the room it takes is then on the file's own disk), else in the
// temporary folder.
int open_copied(pending_output &p, const struct stat &st) {
  std::string tmpl = access(directory_of(p.name).c_str(), W_OK | X_OK) == 0
                         ? p.name + ".XXXXXX"
                         : std::string(temp_dir_name()) + "ccXXXXXX";
  int fd = make_unique_file(tmpl.data(), 0);
  if (fd < 0) {
    if (errno == 0) errno = EEXIST;
    return -1;
  }
  note_temporary(tmpl.c_str());
  p.temp = tmpl;
  p.copied = true;
  p.pipe = S_ISFIFO(st.st_mode);
  add_pending(p);
  return fd;
}

// Writes a finished temporary into the file name itself, leaving its other
// names and its mode alone.  A regular file gets room for the new bytes
// before the first of them goes in and is cut to their length only at the
// end: a disk too full for them leaves the old bytes whole.
int copy_into_file(const char *temp, const char *name) {
  int in = open(temp, O_RDONLY);
  if (in < 0) return -1;
  struct stat from, to;
  int out = -1;
  bool ok = fstat(in, &from) == 0 && (out = open(name, O_WRONLY)) >= 0 && fstat(out, &to) == 0;
  if (ok && S_ISREG(to.st_mode) && from.st_size > 0 &&
      fallocate(out, FALLOC_FL_KEEP_SIZE, 0, from.st_size) != 0) {
    ok = false;
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      // No way to take the room first: what the disk says it has.
      struct statvfs vfs;
      off_t held = off_t(to.st_blocks) * 512;
      off_t need = from.st_size > held ? from.st_size - held : 0;
      ok = fstatvfs(out, &vfs) == 0 && off_t(vfs.f_bavail) * off_t(vfs.f_frsize) >= need;
      if (!ok) errno = ENOSPC;
    }
  }
  if (ok) ok = copy_descriptor(in, out);
  if (ok && S_ISREG(to.st_mode) && ftruncate(out, from.st_size) != 0) ok = false;
  int saved = errno;
  if (out >= 0 && close(out) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  close(in);
  errno = saved;
  return ok ? 0 : -1;
}

}  // namespace

std::string directory_entry(const std::string &name) {
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (char *real = realpath(dir.c_str(), nullptr)) {
    dir = real;
    std::free(real);
  }
  return dir + "/" + base;
}

bool copy_descriptor(int in, int out) {
  char buffer[8192];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return true;
    if (got < 0) return false;
    for (char *at = buffer; got > 0;) {
      ssize_t done = write(out, at, size_t(got));
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        if (done == 0) errno = ENOSPC;
        return false;
      }
      at += done;
      got -= done;
    }
  }
}

bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

std::string output_is_input_text(const char *output, const char *input) {
  return std::string(output) + ": cannot write over input file " + input;
}

bool named_outputs_one_file(const char *a, const char *b) {
  return file_key(a) == file_key(b);
}

void named_output_note_input(const char *name) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Kept whole, so a change of folder does not lose it.
  std::string full = name;
  if (name[0] != '/') {
    char here[4096];
    if (getcwd(here, sizeof here)) full = std::string(here) + "/" + name;
  }
  std::vector<std::string> &names = inputs[{st.st_dev, st.st_ino}];
  for (const std::string &known : names)
    if (known == full) return;
  names.push_back(std::move(full));
}

bool named_output_is_input(const struct stat &st) { return S_ISREG(st.st_mode) && is_input(st); }

bool named_output_is_input(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && named_output_is_input(st);
}

namespace {
int open_output(const char *name, int flags);
}

int named_output_open(const char *name, int flags) {
  failed_writes.erase(name);
  committed.erase(name);
  int fd = open_output(name, flags);
  if (fd < 0) failed_writes[name] = errno;
  return fd;
}

namespace {

int open_output(const char *name, int flags) {
  pending_output p;
  p.name = name;
  p.key = file_key(name);
  for (const pending_output &other : pending)
    if (other.key == p.key) {
      errno = EBUSY;  // two outputs of one run would write the one file
      return -1;
    }
  forget(name);
  struct stat st;
  bool exists = stat(name, &st) == 0;
  bool regular = exists && S_ISREG(st.st_mode);
  if (regular && is_input(st)) {
    errno = EBUSY;  // a file this run reads
    return -1;
  }
  // A file the user may not write is not replaced, though its folder
  // would let a rename do it.
  if (regular && access(name, W_OK) != 0) return -1;
  // Renamed over only a file of its owner's writing with one name: another
  // name keeps seeing the same file, a read-only one stays read-only.
  bool renamable = regular && (st.st_mode & S_IWUSR) && st.st_nlink == 1;
  std::string target = name;
  if (regular) {
    // A link's file is the one replaced; the link stays.
    if (char *real = realpath(name, nullptr)) {
      target = real;
      std::free(real);
    }
  } else if (exists && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    return open_copied(p, st);  // writers seek; a pipe cannot
  } else if (exists) {
    target.clear();  // a device: written through
  } else {
    // A link to nothing: the file it names is made, beside itself like any
    // new file when its folder can be written, else through the link.
    struct stat lst;
    if (lstat(name, &lst) == 0) {
      target = link_end(name);
      if (lstat(target.c_str(), &lst) == 0) target.clear();  // a loop, or a link too deep
    }
  }
  if (regular && (!renamable || access(directory_of(target).c_str(), W_OK | X_OK) != 0)) {
    // A file it may write in a folder it may not: the bytes wait in a
    // temporary and go into the file itself at the end, so that an input
    // rewritten in place is read whole first.
    return open_copied(p, st);
  }
  if (!target.empty() && access(directory_of(target).c_str(), W_OK | X_OK) == 0) {
    std::string tmpl = target + ".XXXXXX";
    int fd = make_unique_file(tmpl.data(), 0);
    if (fd >= 0) {
      note_temporary(tmpl.c_str());
      p.target = target;
      p.temp = tmpl;
      p.existed = regular;
      if (regular) p.old = st;
      add_pending(p);
      return fd;
    }
    // No temporary beside it: an old file is not cut short for that.
    if (regular) return open_copied(p, st);
  }
  int fd = open(name, (flags & O_ACCMODE) | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return -1;
  p.created = !exists;
  add_pending(p);
  return fd;
}

}  // namespace

const char *named_output_path(const char *name) {
  pending_output *p = find(name);
  return p && !p->temp.empty() ? p->temp.c_str() : name;
}

int named_output_commit(const char *name, bool executable) {
  return named_output_commit_new_mode(name, executable ? 0777 : 0666);
}

int named_output_commit_new_mode(const char *name, mode_t new_mode) {
  pending_output *p = find(name);
  if (!p) return 0;
  auto failed = failed_writes.find(name);
  if (failed != failed_writes.end()) {
    // Some of its bytes never reached the temporary.
    int saved = failed->second;
    named_output_discard(name);
    errno = saved;
    return -1;
  }
  mode_t mask = current_umask();
  int result = 0;
  struct stat now;
  if (stat(name, &now) == 0 && S_ISREG(now.st_mode) && is_input(now)) {
    // The file read stays as it was; one this open made (through a link to
    // nothing) and the run then read goes.
    if (p->created) {
      if (char *real = realpath(name, nullptr)) {
        unlink(real);
        std::free(real);
      }
    }
    named_output_discard(name);
    errno = EBUSY;
    return -1;
  }
  if (p->copied) {
    result = copy_into_file(p->temp.c_str(), name);
    int saved = errno;
    unlink(p->temp.c_str());
    errno = saved;
  } else if (!p->temp.empty()) {
    mode_t mode = p->existed ? (p->old.st_mode & 07777) : (new_mode & ~mask);
    const char *temp = p->temp.c_str();
    if (p->existed && chown(temp, p->old.st_uid, p->old.st_gid) != 0)
      mode &= 0777;  // set-id bits come back only with their owner
    chmod(temp, mode);
    if (rename(temp, p->target.c_str()) != 0) {
      int saved = errno;
      // A file of another user in a sticky folder: written itself, when
      // the user may.
      if (saved == EPERM && p->existed && access(p->target.c_str(), W_OK) == 0) {
        result = copy_into_file(temp, p->target.c_str());
        saved = errno;
      } else {
        result = -1;
      }
      unlink(temp);
      errno = saved;
    }
  } else if (new_mode != 0666 && p->created) {
    // Made through a link to nothing; a device keeps its modes.
    struct stat st;
    if (stat(name, &st) == 0 && S_ISREG(st.st_mode))
      chmod(name, new_mode & ~mask);
  }
  if (result != 0)
    failed_writes[name] = errno;
  else
    committed.insert(name);
  forget(name);
  return result;
}

bool named_output_discard(const char *name) {
  pending_output *p = find(name);
  if (!p) return false;
  if (p->pipe) {
    // A reader waiting on the pipe gets its end of file.
    int fd = open(name, O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  if (!p->temp.empty())
    unlink(p->temp.c_str());
  forget(name);
  return true;
}

void named_output_abandon(const char *name) {
  int saved = errno;
  named_output_discard(name);
  failed_writes.emplace(name, saved ? saved : EIO);
  errno = saved;
}

void named_output_write_error(const char *name, int err) {
  if (find(name)) failed_writes.emplace(name, err ? err : EIO);
}

bool named_output_write_failed(const char *name) { return failed_writes.count(name) != 0; }

bool named_output_put_in_place(const char *name) { return committed.count(name) != 0; }

namespace {

// The end of an output once its descriptor or stream is closed: a failure
// (failed_errno) or an output not kept drops it; otherwise it is put in place.
int finish_output(const char *name, int failed_errno, bool keep, mode_t new_mode) {
  if (failed_errno) {
    named_output_abandon(name);
    errno = failed_errno;
    return -1;
  }
  if (!keep) {
    named_output_discard(name);
    return 0;
  }
  return named_output_commit_new_mode(name, new_mode);
}

}  // namespace

int named_output_close(int fd, const char *name, bool keep, bool executable) {
  return named_output_close_new_mode(fd, name, keep, executable ? 0777 : 0666);
}

int named_output_close_new_mode(int fd, const char *name, bool keep, mode_t new_mode) {
  int failed_errno = close(fd) != 0 ? (errno ? errno : EIO) : 0;
  return finish_output(name, failed_errno, keep, new_mode);
}

int copy_to_named_output(const char *from, const char *name) {
  int in = open(from, O_RDONLY);
  if (in < 0) return -1;
  int out = named_output_open(name, O_WRONLY);
  if (out < 0) {
    int saved = errno;
    close(in);
    errno = saved;
    return -1;
  }
  bool copied = copy_descriptor(in, out);
  int saved = errno;
  close(in);
  int closed = named_output_close(out, name, copied);
  if (!copied) {
    named_output_abandon(name);
    errno = saved;
    return -1;
  }
  return closed;
}

FILE *named_output_fopen(const char *name) {
  int fd = named_output_open(name, O_WRONLY);
  if (fd < 0) return nullptr;
  FILE *stream = fdopen(fd, "w");
  if (!stream) {
    int saved = errno;
    close(fd);
    named_output_discard(name);
    errno = saved;
  }
  return stream;
}

int named_output_fclose(FILE *stream, const char *name, bool keep) {
  // The flush first: a write stdio failed earlier is tried again, and the
  // error it meets is the one to report.
  int failed_errno = 0;
  errno = 0;
  if (fflush(stream) != 0) failed_errno = errno ? errno : EIO;
  if (ferror(stream) && !failed_errno) failed_errno = EIO;
  if (fclose(stream) != 0 && !failed_errno) failed_errno = errno ? errno : EIO;
  return finish_output(name, failed_errno, keep, 0666);
}
