// kofr and kofrx: maintain archives and their symbol index.  One source,
// built twice; KOFR_INDEXER picks the personality (negative: by name).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "marlkit/libscript_scan.h"
#include "marlkit/copier/safe_rename.h"
#include "marlkit/tool.h"
#include "support/stdout_check.h"
#include "support/tempfile.h"
#include "support/alloc.h"
#include "support/named_output.h"
#include "support/paths.h"
#include "xof/archive.h"
#include "xof/xof.h"

#ifndef KOFR_INDEXER
#define KOFR_INDEXER -1
#endif

enum operation_kind {
  OP_NONE, OP_DELETE, OP_REPLACE, OP_PRINT_TABLE, OP_PRINT_FILES, OP_EXTRACT, OP_MOVE,
  OP_QUICK_APPEND
};
enum position_kind { POS_DEFAULT, POS_BEFORE, POS_AFTER, POS_END };

struct kofr_state {
  operation_kind operation = OP_NONE;
  int operation_alters = 0;
  int write_armap = 0;
  position_kind position = POS_DEFAULT;
  const char *position_name = nullptr;
  int silent_create = 0, preserve_dates = 0, newer_only = 0, verbose = 0, truncate_names = 0;
  int full_pathname = 0, counted_name_mode = 0, mri_mode = 0, show_version = 0;
  size_t counted_name_counter = 0;
  int interactive = 0;
  // The file being written, removed by the exit handler.
  const char *output_filename = nullptr;
  int output_fd = -1;
  xof_file *output_archive = nullptr;
};

kofr_state kofr;
int kofr_script(std::FILE *in);

namespace {

bool is_indexer;

// Files read for the run stay open until it ends (members of the archive
// and added files are written from them); their names are kept with them,
// since the library does not copy a file's name.
// Never destroyed: they must outlive the exit handlers.
std::vector<xof_file *> &kept_files = *new std::vector<xof_file *>;
std::deque<std::string> &kept_names = *new std::deque<std::string>;
// An archive the run made empty before writing it: a failure removes it.
std::string &made_archive = *new std::string;

// The names of the files read, for the message when an output is one.
std::vector<const char *> &input_names = *new std::vector<const char *>;

xof_file *open_kept(const char *name) {
  // A FIFO's open would wait for a writer.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
    tool_file_size(name);
    return nullptr;
  }
  kept_names.emplace_back(name);
  xof_file *f = xof_openr(kept_names.back().c_str(), nullptr);
  if (f) {
    kept_files.push_back(f);
    // Nothing the run writes may be a file it reads.
    named_output_note_input(name);
    input_names.push_back(kept_names.back().c_str());
  }
  return f;
}

// The name by which the run read the file `output` is, or null.  Looked up
// only for a refusal.
const char *input_named(const char *output) {
  for (const char *in : input_names)
    if (same_file(output, in)) return in;
  return nullptr;
}

// Refuses an output that is a file the run reads; true when it is one.
bool refuse_input(const char *output) {
  const char *in = input_named(output);
  if (in) tool_error("%s", output_is_input_text(output, in).c_str());
  return in != nullptr;
}

// The chain of members, with a name index so that lookups stay linear over
// a run however many members the archive holds.  Each member carries an
// order key that grows along the chain, so that the members of one name stay
// listed in the chain's order however they were moved or inserted.
struct member_node {
  xof_file *file;
  uint64_t order;
};
using member_list = std::list<member_node>;
member_list &chain = *new member_list;
std::unordered_map<std::string, std::vector<member_list::iterator>> &by_name =
    *new std::unordered_map<std::string, std::vector<member_list::iterator>>;

// Keys lie strictly between 0 and key_end; appends step by key_step.
constexpr uint64_t key_end = uint64_t(1) << 62;
constexpr uint64_t key_step = uint64_t(1) << 30;

uint64_t key_before(member_list::iterator slot) {
  return slot == chain.begin() ? 0 : std::prev(slot)->order;
}
uint64_t key_at(member_list::iterator slot) { return slot == chain.end() ? key_end : slot->order; }

// No key is free in front of slot: spread the keys of a window around it,
// widening the window until its span leaves every gap at least as wide as
// the window holds members, so that the next inserts there stay cheap.
void respace(member_list::iterator slot) {
  member_list::iterator first = slot, last = slot;
  size_t count = 0;
  for (size_t reach = 1;; reach *= 2) {
    for (size_t i = 0; i < reach && first != chain.begin(); ++i, ++count) --first;
    for (size_t i = 0; i < reach && last != chain.end(); ++i, ++count) ++last;
    uint64_t span = key_at(last) - key_before(first);
    bool whole = first == chain.begin() && last == chain.end();
    size_t slots = count + 2;  // the members, the new one and the gap after them
    if (whole || (slots < (size_t(1) << 31) && span / slots >= slots)) {
      uint64_t gap = span / slots, key = key_before(first);
      for (auto it = first; it != last; ++it) {
        if (it == slot) key += gap;  // the hole the new member goes in
        key += gap;
        it->order = key;
      }
      return;
    }
  }
}

// Links f in front of slot with a key between its neighbours' keys.
member_list::iterator chain_insert(member_list::iterator slot, xof_file *f) {
  if (key_at(slot) - key_before(slot) < 2) respace(slot);
  uint64_t lo = key_before(slot), room = key_at(slot) - lo;
  uint64_t step = room / 2;
  if (slot == chain.end() && step > key_step) step = key_step;
  return chain.insert(slot, member_node{f, lo + step});
}

bool earlier(member_list::iterator a, member_list::iterator b) { return a->order < b->order; }

void index_add(member_list::iterator it) {
  auto &v = by_name[it->file->filename];
  v.insert(std::upper_bound(v.begin(), v.end(), it, earlier), it);
}

void index_remove(member_list::iterator it) {
  auto found = by_name.find(it->file->filename);
  if (found == by_name.end()) return;
  auto &v = found->second;
  auto i = std::lower_bound(v.begin(), v.end(), it, earlier);
  if (i != v.end() && *i == it) v.erase(i);
  if (v.empty()) by_name.erase(found);
}

const std::vector<member_list::iterator> *lookup(const std::string &name) {
  auto found = by_name.find(name);
  return found == by_name.end() ? nullptr : &found->second;
}

// A member that is still part of the archive being read (not a file added
// from the command line).
bool is_archive_member(const xof_file *f) { return f->my_archive != nullptr; }

[[noreturn]] void usage(bool help) {
  std::FILE *s = help ? stdout : stderr;
  if (!is_indexer) {
    std::fprintf(s,
                 "Usage: %s [emulation options] [-]{dmpqrstx}[abcfilNoPsSuvV] [member-name] [count] "
                 "archive-file file...\n",
                 program_name);
    std::fprintf(s, "       %s -M [<mri-script]\n", program_name);
    std::fprintf(s,
                 " commands:\n"
                 "  d            - delete file(s) from the archive\n"
                 "  m[ab]        - move file(s) in the archive\n"
                 "  p            - print file(s) found in the archive\n"
                 "  q[f]         - quick append file(s) to the archive\n"
                 "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
                 "  t            - display contents of archive\n"
                 "  x[o]         - extract file(s) from the archive\n"
                 " command specific modifiers:\n"
                 "  [a]          - put file(s) after [member-name]\n"
                 "  [b]          - put file(s) before [member-name] (same as [i])\n"
                 "  [N]          - use instance [count] of name\n"
                 "  [f]          - truncate inserted file names\n"
                 "  [P]          - use full path names when matching\n"
                 "  [o]          - preserve original dates\n"
                 "  [u]          - only replace files that are newer than current archive contents\n"
                 " generic modifiers:\n"
                 "  [c]          - do not warn if the library had to be created\n"
                 "  [s]          - create an archive index (cf. kofrx)\n"
                 "  [S]          - do not build a symbol table\n"
                 "  [v]          - be verbose\n"
                 "  [V]          - display the version number\n");
    std::fprintf(s, " emulation options: \n  No emulation specific options\n");
  } else {
    std::fprintf(s, "Usage: %s [options] archive\n", program_name);
    std::fprintf(s, " Generate an index to speed access to archives\n");
    std::fprintf(s,
                 " The options are:\n"
                 "  -h --help                    Print this help message\n"
                 "  -V --version                 Print version information\n");
  }
  tool_print_targets(program_name, stderr);
  exit_with_cleanup(help ? 0 : 1);
}

void exit_handler() {
  struct stat made;
  if (!made_archive.empty() && lstat(made_archive.c_str(), &made) == 0 && S_ISREG(made.st_mode))
    unlink(made_archive.c_str());
  made_archive.clear();
  if (!kofr.output_filename) return;
  if (kofr.output_archive) xof_cache_close(kofr.output_archive);
  if (kofr.output_fd >= 0) close(kofr.output_fd);
  // The name is a temporary of kofr's own, an extracted member or a new
  // archive: an output in progress is dropped, and a regular file of that
  // name removed, even when the run read it back; a device, a pipe or a
  // link named as the archive stays.
  named_output_discard(kofr.output_filename);
  struct stat st;
  if (lstat(kofr.output_filename, &st) == 0 && S_ISREG(st.st_mode)) unlink(kofr.output_filename);
  kofr.output_filename = nullptr;
}

std::string normalize(const char *name, xof_file *archive) {
  if (kofr.full_pathname) return name;
  const char *slash = std::strrchr(name, '/');
  std::string base = slash ? slash + 1 : name;
  if (kofr.truncate_names && archive && archive->target->archive_max_namelen &&
      base.size() > archive->target->archive_max_namelen)
    base.resize(archive->target->archive_max_namelen);
  return base;
}

// The slot new members go in front of: with a position modifier, before or
// after the first member of exactly the position name (the end when none
// has it); else the operation's own default slot.
member_list::iterator position_slot(member_list::iterator default_slot) {
  if (kofr.position == POS_DEFAULT) return default_slot;
  if (kofr.position == POS_END || !kofr.position_name) return chain.end();
  if (auto *v = lookup(kofr.position_name); v && !v->empty()) {
    member_list::iterator it = v->front();
    return kofr.position == POS_BEFORE ? it : std::next(it);
  }
  return chain.end();
}

xof_file *open_input(const char *file) {
  xof_file *f = open_kept(file);
  if (!f) tool_xof_fatal(file);
  return f;
}

void insert_file(member_list::iterator slot, const char *file, const char *verb) {
  xof_file *f = open_input(file);
  if (kofr.verbose) std::printf("%s - %s\n", verb, file);
  index_add(chain_insert(slot, f));
}

}  // namespace

// Opens an archive (creating it first for an altering operation) and reads
// its members in order.  Null when it is missing and the run goes on.
xof_file *kofr_open(const char *archive, const char *first_file, std::vector<xof_file *> &members) {
  xof_set_error(xof_error_none);
  members.clear();
  struct stat st;
  bool existed = stat(archive, &st) == 0;
  if (!existed) {
    if (errno != ENOENT) {
      xof_set_error(xof_error_system_call);
      tool_xof_fatal(archive);
    }
    if (!kofr.operation_alters) {
      std::fprintf(stderr, "%s: ", program_name);
      std::perror(archive);
      if (!kofr.interactive) exit_with_cleanup(9);
      return nullptr;
    }
    const char *target = nullptr;
    struct stat first;
    if (first_file && stat(first_file, &first) == 0 && S_ISREG(first.st_mode)) {
      if (xof_file *probe = xof_openr(first_file, nullptr)) {
        if (xof_check_format(probe, xof_format_object)) target = probe->target->target_name;
        xof_close(probe);
      }
    }
    xof_file *empty = xof_openw(archive, target);
    if (!empty) tool_xof_fatal(archive);
    kofr.output_filename = archive;
    if (!xof_set_format(empty, xof_format_archive) || !xof_close(empty)) tool_xof_fatal(archive);
    // Made through a link to nothing: the file made is the one a failure removes.
    if (char *made = realpath(archive, nullptr)) {
      kept_names.emplace_back(made);
      std::free(made);
      kofr.output_filename = kept_names.back().c_str();
    }
    made_archive = kofr.output_filename;
    if (!kofr.silent_create) tool_error("creating %s", archive);
  }
  if (existed && S_ISFIFO(st.st_mode)) {
    tool_file_size(archive);
    if (!kofr.interactive) exit_with_cleanup(1);
    return nullptr;
  }
  xof_file *arch = open_kept(archive);
  if (!arch) tool_xof_fatal(archive);
  char **matching = nullptr;
  if (!xof_check_format_matches(arch, xof_format_archive, &matching)) {
    tool_xof_error(archive);
    if (xof_get_error() == xof_error_format_ambiguous && matching) tool_print_matching_formats(matching);
    std::free(matching);
    exit_with_cleanup(1);
  }
  std::free(matching);
  xof_set_error(xof_error_none);
  xof_file *previous = nullptr;
  while (xof_file *m = xof_archive_next_member(arch, previous)) {
    members.push_back(m);
    kept_files.push_back(m);
    previous = m;
  }
  if (xof_get_error() != xof_error_no_more_members) tool_xof_fatal(archive);
  return arch;
}

// The archiver's own opening: the members become the chain.
xof_file *kofr_open(const char *archive, const char *first_file) {
  std::vector<xof_file *> members;
  xof_file *arch = kofr_open(archive, first_file, members);
  chain.clear();
  by_name.clear();
  for (xof_file *m : members) index_add(chain_insert(chain.end(), m));
  return arch;
}

// The new archive goes to a temporary beside the old one and then takes its
// place through the safe rename, which keeps the old file's links and mode.
int kofr_replace_file(const char *from, const char *to) { return safe_rename_file(from, to, false); }

void kofr_write(xof_file *arch, const char *archive) {
  int fd = -1;
  char *temp = tool_temp_name(archive, &fd);
  if (!temp) {
    xof_set_error(xof_error_system_call);
    tool_xof_fatal(archive);
  }
  close(fd);
  kofr.output_filename = temp;
  xof_file *out = xof_openw(temp, arch->target->target_name);
  if (!out) tool_xof_fatal(archive);
  kofr.output_archive = out;
  if (!xof_set_format(out, xof_format_archive)) tool_xof_fatal(archive);
  out->has_index = kofr.write_armap != -1;
  if (kofr.truncate_names) out->flags |= XOF_TRADITIONAL_FORMAT;
  xof_file *first = nullptr;
  xof_file **tail = &first;
  for (member_node &n : chain) {
    *tail = n.file;
    tail = &n.file->next_member;
  }
  *tail = nullptr;
  if (!xof_archive_set_members(out, first)) tool_xof_fatal(archive);
  if (!xof_close(out)) {
    kofr.output_archive = nullptr;
    tool_xof_fatal(archive);
  }
  kofr.output_archive = nullptr;
  kofr.output_filename = nullptr;
  xof_close(arch);
  chain.clear();
  by_name.clear();
  int status = kofr_replace_file(temp, archive);
  std::free(temp);
  if (status) exit_with_cleanup(1);
  made_archive.clear();
}

namespace {

// The members a file names: all of them, or with N only the count-th.
std::vector<xof_file *> selected(const char *file, xof_file *arch) {
  std::vector<xof_file *> out;
  auto *v = lookup(normalize(file, arch));
  if (!v) return out;
  if (kofr.counted_name_mode) {
    if (kofr.counted_name_counter <= v->size()) out.push_back((*v)[kofr.counted_name_counter - 1]->file);
  } else {
    for (auto it : *v) out.push_back(it->file);
  }
  return out;
}

void member_stat(xof_file *m, struct stat *st) {
  if (m->target->stat_arch_elt(m, st) != 0) tool_fatal("internal stat error on %s", m->filename);
}

// Writes the whole block; false with errno of the failed write (a write
// that stops short tells why on the next try).
bool write_all(int fd, const char *at, size_t left) {
  while (left > 0) {
    ssize_t done = write(fd, at, left);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return false;
    }
    at += done;
    left -= size_t(done);
  }
  return true;
}

// Copies a member's bytes to `fd` (or stdout when fd < 0).
void copy_member(xof_file *m, const char *archive, int fd) {
  struct stat st;
  member_stat(m, &st);
  if (st.st_size < 0) tool_fatal("stat returns negative size for %s", m->filename);
  xof_seek(m, 0, SEEK_SET);
  std::vector<char> block(8192);
  off_t left = st.st_size;
  while (left > 0) {
    size_t want = left < 8192 ? size_t(left) : 8192;
    if (xof_bread(block.data(), want, m) != want) tool_fatal("%s is not a valid archive", archive);
    if (fd < 0) {
      // A whole block goes past the stream's buffer: its error is kept for
      // the message at the end, which the stream alone would not know.
      if (std::fwrite(block.data(), 1, want, stdout) != want) note_stdout_error(errno);
    } else if (!write_all(fd, block.data(), want))
      tool_fatal("%s: %s", m->filename, safe_strerror(errno));
    left -= want;
  }
}

// Member names come from the archive: only a plain name in the current
// directory is written, never through a symbolic link, never with set-id bits.
bool extract_member(xof_file *m, const char *archive) {
  const char *name = m->filename;
  if (!name || !*name || !std::strcmp(name, ".") || !std::strcmp(name, "..") || std::strchr(name, '/')) {
    tool_error("%s: refusing to extract a member named outside the current directory",
               name ? name : "");
    return false;
  }
  struct stat st;
  member_stat(m, &st);
  if (kofr.verbose) std::printf("x - %s\n", name);
  // A device, a FIFO or a link is refused before anything is opened (a FIFO
  // would wait for a reader); the member's bytes go through a temporary, so
  // that a failure leaves an old file whole under each of its names.
  struct stat now;
  if (lstat(name, &now) == 0) {
    if (S_ISLNK(now.st_mode)) {
      tool_error("%s: refusing to write through a symbolic link", name);
      return false;
    }
    if (S_ISDIR(now.st_mode)) {
      tool_error("%s: %s", name, safe_strerror(EISDIR));
      return false;
    }
    if (!S_ISREG(now.st_mode)) {
      tool_error("%s: not an ordinary file", name);
      return false;
    }
    if (named_output_is_input(now)) {
      if (!refuse_input(name)) tool_error("%s: %s", name, safe_strerror(EBUSY));
      return false;
    }
  }
  int fd = named_output_open(name, O_WRONLY);
  if (fd < 0) {
    tool_error("%s: %s", name, safe_strerror(errno));
    return false;
  }
  copy_member(m, archive, fd);
  if (named_output_close(fd, name, true) != 0) {
    tool_error("%s: %s", name, safe_strerror(errno));
    return false;
  }
  chmod(name, st.st_mode & 0777);
  if (kofr.preserve_dates) {
    struct timespec times[2];
    times[0].tv_sec = st.st_atime;
    times[0].tv_nsec = 0;
    times[1].tv_sec = st.st_mtime;
    times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, name, times, AT_SYMLINK_NOFOLLOW);
  }
  return true;
}

// t, p and x share their selection.
void map_over(xof_file *arch, const char *archive, char **files, int count) {
  auto act = [&](xof_file *m) {
    switch (kofr.operation) {
      case OP_PRINT_TABLE: tool_print_member_line(stdout, m, kofr.verbose); break;
      case OP_PRINT_FILES:
        if (kofr.verbose) std::printf("\n<%s>\n\n", m->filename);
        flush_stdout();
        copy_member(m, archive, -1);
        break;
      default:
        // The first member that cannot be written ends the run.
        if (!extract_member(m, archive)) exit_with_cleanup(1);
        break;
    }
  };
  if (count == 0) {
    for (member_node &n : chain) act(n.file);
    return;
  }
  for (int i = 0; i < count; ++i) {
    std::vector<xof_file *> found = selected(files[i], arch);
    if (found.empty()) std::fprintf(stderr, "no entry %s in archive\n", files[i]);
    for (xof_file *m : found) act(m);
  }
}

bool delete_members(xof_file *arch, char **files, int count) {
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    if (!std::strcmp(files[i], "__.SYMDEF")) {
      kofr.write_armap = -1;
      arch->has_index = false;
      changed = true;
      continue;
    }
    auto *v = lookup(normalize(files[i], arch));
    size_t want = kofr.counted_name_mode ? kofr.counted_name_counter : 1;
    if (!v || v->size() < want) {
      if (kofr.verbose) std::printf("No member named `%s'\n", files[i]);
      continue;
    }
    member_list::iterator it = (*v)[want - 1];
    if (kofr.verbose) std::printf("d - %s\n", files[i]);
    index_remove(it);
    chain.erase(it);
    changed = true;
  }
  return changed;
}

void move_members(xof_file *arch, const char *archive, char **files, int count) {
  for (int i = 0; i < count; ++i) {
    auto *v = lookup(normalize(files[i], arch));
    if (!v || v->empty()) tool_fatal("no entry %s in archive %s!", files[i], archive);
    member_list::iterator it = v->front();
    xof_file *m = it->file;
    index_remove(it);
    chain.erase(it);
    if (kofr.verbose) std::printf("m - %s\n", files[i]);
    index_add(chain_insert(position_slot(chain.end()), m));
  }
}

// r and q; gives whether anything changed.  A file that cannot be added
// fails the whole run before anything is written.
bool replace_members(xof_file *arch, char **files, int count, bool quick) {
  bool changed = false, failed = false;
  for (int i = 0; i < count; ++i) {
    const char *file = files[i];
    if (same_file(file, arch->filename)) {
      // The archive as its own member: written over while it is read.
      tool_error("%s", output_is_input_text(arch->filename, file).c_str());
      failed = true;
      continue;
    }
    if (!quick) {
      auto *v = lookup(normalize(file, arch));
      xof_file *old = nullptr;
      member_list::iterator it;
      if (v)
        for (auto candidate : *v)
          if (is_archive_member(candidate->file)) {
            old = candidate->file;
            it = candidate;
            break;
          }
      if (old) {
        if (kofr.newer_only) {
          struct stat fst, mst;
          if (stat(file, &fst) != 0) {
            if (errno != ENOENT) {
              xof_set_error(xof_error_system_call);
              tool_xof_fatal(file);
            }
            continue;
          }
          member_stat(old, &mst);
          if (fst.st_mtime <= mst.st_mtime) continue;
        }
        if (tool_input_size(file) < 0) {
          failed = true;
          continue;
        }
        insert_file(position_slot(std::next(it)), file, "r");
        index_remove(it);
        chain.erase(it);
        changed = true;
        continue;
      }
    }
    int64_t size = tool_input_size(file);
    if (size < 0) {
      failed = true;
      continue;
    }
    // An empty file is not appended as a member.
    if (size == 0) continue;
    insert_file(position_slot(chain.end()), file, "a");
    changed = true;
  }
  if (failed) exit_with_cleanup(1);
  return changed;
}

// Index-only: rewrite with a fresh index.
int rewrite_index(const char *archive) {
  int64_t size = tool_input_size(archive);
  if (size < 0) return 1;
  // An empty file is no archive to index: passed over silently.
  if (size == 0) return 0;
  kofr.write_armap = 1;
  kofr.operation_alters = 0;
  xof_file *arch = kofr_open(archive, nullptr);
  if (!arch) return 9;
  kofr_write(arch, archive);
  return 0;
}

int touch_index(const char *archive) {
  int64_t size = tool_input_size(archive);
  if (size < 0) return 1;
  if (size == 0) return 0;
  int fd = open(archive, O_RDWR);
  if (fd < 0) {
    xof_set_error(xof_error_system_call);
    tool_xof_fatal(archive);
  }
  xof_file *f = xof_fdopenr(archive, nullptr, fd);
  if (!f) tool_xof_fatal(archive);
  char **matching = nullptr;
  if (!xof_check_format_matches(f, xof_format_archive, &matching)) {
    tool_xof_error(archive);
    if (xof_get_error() == xof_error_format_ambiguous && matching) tool_print_matching_formats(matching);
    std::free(matching);
    exit_with_cleanup(1);
  }
  std::free(matching);
  if (!f->has_index) tool_fatal("%s: no archive map to update", archive);
  if (!f->target->update_archive_index_timestamp(f) || !xof_close(f)) tool_xof_fatal(archive);
  return 0;
}

int indexer_main(int argc, char **argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "-H"))
    usage(false);
  int first = 1;
  if (!std::strcmp(argv[1], "-V") || !std::strcmp(argv[1], "-v") || !std::strncmp(argv[1], "--v", 3))
    tool_print_version("kofrx");
  bool touch = false;
  if (!std::strcmp(argv[1], "-t")) {
    touch = true;
    first = 2;
  }
  int status = 0;
  for (int i = first; i < argc; ++i) {
    int s = touch ? touch_index(argv[i]) : rewrite_index(argv[i]);
    if (s > status) status = s;
  }
  return status;
}

void set_operation(operation_kind op) {
  if (kofr.operation != OP_NONE && kofr.operation != op)
    tool_fatal("two different operation options specified");
  kofr.operation = op;
}

}  // namespace

int kofr_run(char **files, int count, const char *archive) {
  bool quick = kofr.operation == OP_QUICK_APPEND;
  if (count == 0 && (kofr.operation == OP_DELETE || kofr.operation == OP_MOVE ||
                     kofr.operation == OP_REPLACE || quick)) {
    // Nothing to change; the archive is still created when missing.
    xof_file *arch = kofr_open(archive, nullptr);
    if (arch) xof_close(arch);
    kofr.output_filename = nullptr;
    made_archive.clear();
    return 0;
  }
  xof_file *arch = kofr_open(archive, count ? files[0] : nullptr);
  if (!arch) return 9;
  switch (kofr.operation) {
    case OP_PRINT_TABLE:
    case OP_PRINT_FILES:
    case OP_EXTRACT: {
      map_over(arch, archive, files, count);
      xof_close(arch);
      return 0;
    }
    case OP_DELETE:
      if (delete_members(arch, files, count))
        kofr_write(arch, archive);
      else
        kofr.output_filename = nullptr;
      return 0;
    case OP_MOVE:
      move_members(arch, archive, files, count);
      kofr_write(arch, archive);
      return 0;
    default:
      if (replace_members(arch, files, count, quick))
        kofr_write(arch, archive);
      else
        kofr.output_filename = nullptr;
      return 0;
  }
}

// The fuzz target of librarian scripts builds this file without its main.
#ifndef KOFR_NO_MAIN
int main(int argc, char **argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  program_name = argv[0];
  check_stdout_at_exit(program_name);
  if (KOFR_INDEXER < 0) {
    const char *base = std::strrchr(argv[0], '/');
    base = base ? base + 1 : argv[0];
    size_t n = std::strlen(base);
    is_indexer = n >= 5 && !std::strcmp(base + n - 5, "kofrx");
  } else {
    is_indexer = KOFR_INDEXER > 0;
  }
  if (argc > 1 && !std::strcmp(argv[1], "--help")) usage(true);
  if (argc > 1 && !std::strcmp(argv[1], "--version")) tool_print_version(is_indexer ? "kofrx" : "kofr");
  xof_init();
  tool_set_default_target();
  register_exit_handler(exit_handler);
  if (is_indexer) exit_with_cleanup(indexer_main(argc, argv));

  if (argc == 2 && !std::strcmp(argv[1], "-M")) exit_with_cleanup(kofr_script(stdin));
  if (argc < 2) usage(false);

  int arg = 1;
  bool dashes = argv[1][0] == '-';
  for (;;) {
    const char *word = argv[arg];
    for (const char *p = word[0] == '-' ? word + 1 : word; *p; ++p) {
      switch (*p) {
        case 'd': set_operation(OP_DELETE), kofr.operation_alters = 1; break;
        case 'm': set_operation(OP_MOVE), kofr.operation_alters = 1; break;
        case 'p': set_operation(OP_PRINT_FILES); break;
        case 'q': set_operation(OP_QUICK_APPEND), kofr.operation_alters = 1; break;
        case 'r': set_operation(OP_REPLACE), kofr.operation_alters = 1; break;
        case 't': set_operation(OP_PRINT_TABLE); break;
        case 'x': set_operation(OP_EXTRACT); break;
        case 'l': break;
        case 'c': kofr.silent_create = 1; break;
        case 'o': kofr.preserve_dates = 1; break;
        case 'V': kofr.show_version = 1; break;
        case 's': kofr.write_armap = 1; break;
        case 'S': kofr.write_armap = -1; break;
        case 'u': kofr.newer_only = 1; break;
        case 'v': kofr.verbose = 1; break;
        case 'a': kofr.position = POS_AFTER; break;
        case 'b':
        case 'i': kofr.position = POS_BEFORE; break;
        case 'M': kofr.mri_mode = 1; break;
        case 'N': kofr.counted_name_mode = 1; break;
        case 'f': kofr.truncate_names = 1; break;
        case 'P': kofr.full_pathname = 1; break;
        default:
          tool_error("illegal option -- %c", *p);
          usage(false);
      }
    }
    ++arg;
    if (!dashes || arg >= argc || argv[arg][0] != '-') break;
  }
  if (kofr.show_version) tool_print_version("kofr");
  if (arg >= argc) usage(false);
  if (kofr.mri_mode) exit_with_cleanup(kofr_script(stdin));

  if (kofr.operation == OP_QUICK_APPEND && kofr.write_armap) kofr.operation = OP_REPLACE;
  if ((kofr.operation == OP_NONE || kofr.operation == OP_PRINT_TABLE) && kofr.write_armap > 0)
    exit_with_cleanup(rewrite_index(argv[arg]));
  if (kofr.operation == OP_NONE) tool_fatal("no operation specified");
  if (kofr.newer_only && kofr.operation != OP_REPLACE)
    tool_fatal("`u' is only meaningful with the `r' option.");
  if (kofr.position != POS_DEFAULT) {
    if (arg >= argc) usage(false);
    kofr.position_name = argv[arg++];
  }
  if (kofr.counted_name_mode) {
    if (kofr.operation != OP_EXTRACT && kofr.operation != OP_DELETE)
      tool_fatal("`N' is only meaningful with the `x' and `d' options.");
    if (arg >= argc) usage(false);
    char *end = nullptr;
    long n = std::strtol(argv[arg++], &end, 10);
    if (n < 1) tool_fatal("Value for `N' must be positive.");
    kofr.counted_name_counter = static_cast<size_t>(n);
  }
  if (arg >= argc) usage(false);
  const char *archive = argv[arg++];
  int status = kofr_run(argv + arg, argc - arg, archive);
  made_archive.clear();  // the run came to its end: what it made stays
  exit_with_cleanup(status);
}
#endif

// Librarian scripts: one command per line, read from standard input.
namespace {

using token = libscript_token;

struct script_state {
  libscript_scanner scan;
  xof_file *output = nullptr;
  std::string temp_name;     // the output's temporary file
  bool temp_elsewhere = false;  // made outside the archive's folder
  std::string replace_name;  // the archive SAVE replaces
  std::list<xof_file *> members;
};

script_state &sc = *new script_state;

token next_token() { return libscript_next(sc.scan); }

void prompt() {
  if (kofr.interactive) {
    std::printf("KOFR >");
    flush_stdout();
  }
}

void maybe_quit() {
  if (!kofr.interactive) exit_with_cleanup(9);
}

// Drops the output archive and its temporary without writing it.
void discard_output() {
  if (!sc.output) return;
  named_output_discard(sc.output->filename);
  xof_close_all_done(sc.output);
  unlink(sc.temp_name.c_str());
  forget_temporary(sc.temp_name.c_str());
  sc.output = nullptr;
  sc.members.clear();
  kofr.output_archive = nullptr;
  kofr.output_filename = nullptr;
}

// The end of input without END: the output is dropped unwritten, and its
// temporary stays under the name the script's folder shows; one made in
// the temporary folder instead is nobody's to find and goes.
void keep_temporary() {
  if (!sc.output || sc.temp_elsewhere) {
    discard_output();
    return;
  }
  named_output_discard(sc.output->filename);
  xof_close_all_done(sc.output);
  forget_temporary(sc.temp_name.c_str());
  sc.output = nullptr;
  sc.members.clear();
  kofr.output_archive = nullptr;
  kofr.output_filename = nullptr;
}

void cmd_open(const std::string &name, bool create) {
  discard_output();
  size_t slash = name.rfind('/');
  std::string dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string temp = dir + "tmp-" + base;
  bool elsewhere_used = false;
  // Made exclusively: an existing file of that name is never overwritten.
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // A folder it cannot write: a temporary elsewhere, copied in at SAVE.
    char *elsewhere = tool_temp_name(temp.c_str(), &fd);
    if (elsewhere) {
      temp = elsewhere;
      std::free(elsewhere);
      elsewhere_used = true;
    }
  }
  xof_file *out = nullptr;
  if (fd >= 0) {
    close(fd);
    note_temporary(temp.c_str());
    kept_names.push_back(temp);
    out = xof_openw(kept_names.back().c_str(), nullptr);
    if (!out) unlink(temp.c_str());
  }
  if (!out) {
    std::fprintf(stderr, "%s: Can't open output archive %s\n", program_name, temp.c_str());
    maybe_quit();
    return;
  }
  sc.output = out;
  sc.temp_name = temp;
  sc.temp_elsewhere = elsewhere_used;
  kofr.output_archive = out;
  kofr.output_filename = sc.temp_name.c_str();
  if (!create) {
    xof_file *in = open_kept(name.c_str());
    const char *problem = nullptr;
    if (!in)
      problem = "%s: Can't open input archive %s\n";
    else if (!xof_check_format(in, xof_format_archive))
      problem = "%s: file %s is not an archive\n";
    if (problem) {
      std::fprintf(stderr, problem, program_name, name.c_str());
      discard_output();  // a failed OPEN leaves nothing that SAVE could write
      maybe_quit();
      return;
    }
    xof_set_error(xof_error_none);
    xof_file *previous = nullptr;
    while (xof_file *m = xof_archive_next_member(in, previous)) {
      sc.members.push_back(m);
      kept_files.push_back(m);
      previous = m;
    }
  }
  xof_set_format(out, xof_format_archive);
  out->has_index = true;
  sc.replace_name = name;
}

bool need_output(const char *message) {
  if (sc.output) return true;
  std::fprintf(stderr, message, program_name);
  maybe_quit();
  return false;
}

// Names come in the order written; the script's list holds them last-written
// first, which decides the order of the commands' messages.
void cmd_addmod(const std::vector<std::string> &names) {
  if (!need_output("%s: no open output archive\n")) return;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    xof_file *f = open_kept(n->c_str());
    if (!f) {
      std::fprintf(stderr, "%s: can't open file %s\n", program_name, n->c_str());
      maybe_quit();
      continue;
    }
    sc.members.push_front(f);
  }
}

void cmd_addlib(const std::string &lib, const std::vector<std::string> &names, bool listed) {
  if (!need_output("%s: no output archive specified yet\n")) return;
  std::vector<xof_file *> lm;
  kofr.operation_alters = 0;
  xof_file *arch = kofr_open(lib.c_str(), nullptr, lm);
  if (!arch) return;
  if (!listed) {
    for (xof_file *m : lm) sc.members.push_front(m);
    return;
  }
  // The list came reversed from the grammar; each name takes its members out
  // of the library in the library's order.
  std::list<xof_file *> rest(lm.begin(), lm.end());
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    bool found = false;
    for (auto it = rest.begin(); it != rest.end();) {
      if (*n == (*it)->filename) {
        sc.members.push_front(*it);
        it = rest.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    if (!found) std::fprintf(stderr, "No entry %s in archive.\n", n->c_str());
  }
}

void cmd_delete(const std::vector<std::string> &names) {
  if (!need_output("%s: no open output archive\n")) return;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    bool found = false;
    for (auto it = sc.members.begin(); it != sc.members.end();) {
      if (*n == (*it)->filename) {
        it = sc.members.erase(it);
        found = true;
      } else {
        ++it;
      }
    }
    if (!found) {
      std::fprintf(stderr, "%s: can't find module file %s\n", program_name, n->c_str());
      maybe_quit();
    }
  }
}

void cmd_replace(const std::vector<std::string> &names) {
  if (!need_output("%s: no open output archive\n")) return;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    bool found = false;
    for (auto it = sc.members.begin(); it != sc.members.end(); ++it) {
      if (*n != (*it)->filename) continue;
      found = true;
      xof_file *f = open_kept(n->c_str());
      if (!f) {
        std::fprintf(stderr, "%s: can't open file %s\n", program_name, n->c_str());
        maybe_quit();
        continue;
      }
      *it = f;
    }
    if (found) continue;
    std::fprintf(stderr, "%s: can't find module file %s\n", program_name, n->c_str());
    if (xof_file *f = open_kept(n->c_str())) {
      sc.members.push_back(f);
    } else {
      std::fprintf(stderr, "%s: can't open file %s\n", program_name, n->c_str());
      maybe_quit();
    }
  }
}

bool script_failed;

void cmd_extract(const std::vector<std::string> &names) {
  if (!need_output("%s: no open archive\n")) return;
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    xof_file *m = nullptr;
    for (xof_file *c : sc.members)
      if (*n == c->filename) {
        m = c;
        break;
      }
    if (!m) {
      std::fprintf(stderr, "%s: can't find module file %s\n", program_name, n->c_str());
      continue;
    }
    if (!extract_member(m, sc.replace_name.c_str())) exit_with_cleanup(1);
  }
}

void cmd_list() {
  if (!need_output("%s: no open output archive\n")) return;
  kofr.verbose = 1;
  std::printf("Current open archive is %s\n", sc.temp_name.c_str());
  for (xof_file *m : sc.members) tool_print_member_line(stdout, m, true);
}

void cmd_directory(const std::string &lib, const std::vector<std::string> &names, bool listed,
                   const std::string *out_name) {
  std::vector<xof_file *> lm;
  kofr.operation_alters = 0;
  size_t kept = kept_files.size();
  xof_file *arch = kofr_open(lib.c_str(), nullptr, lm);
  if (!arch) return;
  std::FILE *out = stdout;
  if (out_name) {
    out = named_output_fopen(out_name->c_str());
    if (!out && errno == EBUSY && refuse_input(out_name->c_str())) {
      script_failed = true;  // the listing goes where it would for any output not opened
      out = stdout;
    } else if (!out) {
      std::fprintf(stderr, "Can't open file %s\n", out_name->c_str());
      out = stdout;
    }
  }
  if (!listed) {
    for (xof_file *m : lm) tool_print_member_line(out, m, kofr.verbose);
  } else {
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
      bool found = false;
      for (xof_file *m : lm)
        if (*n == m->filename) {
          tool_print_member_line(out, m, kofr.verbose);
          found = true;
        }
      if (!found) std::fprintf(stderr, "No entry %s in archive.\n", n->c_str());
    }
  }
  xof_close(arch);
  kept_files.resize(kept);  // the archive and its members, closed now
  if (out != stdout && named_output_fclose(out, out_name->c_str(), true) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", program_name, out_name->c_str(), safe_strerror(errno));
    script_failed = true;
  }
}

void cmd_save() {
  if (!need_output("%s: no open output archive\n")) return;
  // A module added whole may not be the file replaced: it would become an
  // archive of itself.  A library's members may (the archive rewritten).
  struct stat replaced, module;
  if (stat(sc.replace_name.c_str(), &replaced) == 0)
    for (xof_file *m : sc.members)
      if (!is_archive_member(m) && stat(m->filename, &module) == 0 &&
          module.st_dev == replaced.st_dev && module.st_ino == replaced.st_ino) {
        tool_error("%s", output_is_input_text(sc.replace_name.c_str(), m->filename).c_str());
        discard_output();
        script_failed = true;
        return;
      }
  xof_file *first = nullptr;
  xof_file **tail = &first;
  for (xof_file *m : sc.members) {
    *tail = m;
    tail = &m->next_member;
  }
  *tail = nullptr;
  if (!xof_archive_set_members(sc.output, first)) {
    kofr.output_archive = nullptr;
    tool_xof_fatal(sc.replace_name.c_str());
  }
  if (!xof_close_or_release(sc.output)) {
    // The failed close released the record; the exit's clean-up removes
    // the temporary by its name.
    kofr.output_archive = nullptr;
    sc.output = nullptr;
    tool_xof_fatal(sc.replace_name.c_str());
  }
  kofr.output_archive = nullptr;
  kofr.output_filename = nullptr;
  sc.output = nullptr;
  sc.members.clear();
  if (kofr_replace_file(sc.temp_name.c_str(), sc.replace_name.c_str()) != 0) script_failed = true;
}

void syntax_error(int line) { std::printf("Syntax error in archive script, line %d\n", line + 1); }

// name_list: WORDs, each optionally after a comma.  The names come back in
// the order written.
bool name_list(const std::vector<token> &t, size_t &i, std::vector<std::string> &names) {
  for (;;) {
    if (t[i].kind == T_COMMA && t[i + 1].kind == T_WORD) {
      names.push_back(t[i + 1].text);
      i += 2;
    } else if (t[i].kind == T_WORD) {
      names.push_back(t[i].text);
      ++i;
    } else {
      return true;
    }
  }
}

// One statement; false at END.
bool run_statement(const std::vector<token> &t) {
  size_t i = 0;
  auto fail = [&]() {
    syntax_error(t[i].line);
    return true;
  };
  libscript_token_kind k = t[0].kind;
  if (k == T_LINE_END || k == T_EOF) return true;
  ++i;
  std::vector<std::string> names;
  switch (k) {
    case K_END:
      if (t[i].kind != T_LINE_END && t[i].kind != T_EOF) return fail();
      return false;
    case K_CLEAR:
    case K_LIST:
    case K_SAVE:
    case K_VERBOSE:
      if (t[i].kind != T_LINE_END && t[i].kind != T_EOF) return fail();
      if (k == K_CLEAR) {
        if (sc.output) sc.members.clear();
      } else if (k == K_LIST) {
        cmd_list();
      } else if (k == K_SAVE) {
        cmd_save();
      } else {
        kofr.verbose = !kofr.verbose;
      }
      return true;
    case K_ADDMOD:
    case K_DELETE:
    case K_EXTRACT:
    case K_REPLACE:
      name_list(t, i, names);
      if (t[i].kind != T_LINE_END && t[i].kind != T_EOF) return fail();
      if (k == K_ADDMOD) cmd_addmod(names);
      if (k == K_DELETE) cmd_delete(names);
      if (k == K_EXTRACT) cmd_extract(names);
      if (k == K_REPLACE) cmd_replace(names);
      return true;
    case K_OPEN:
    case K_CREATE: {
      if (t[i].kind != T_WORD) return fail();
      std::string name = t[i++].text;
      if (t[i].kind != T_LINE_END && t[i].kind != T_EOF) return fail();
      cmd_open(name, k == K_CREATE);
      return true;
    }
    case K_ADDLIB:
    case K_DIRECTORY: {
      if (t[i].kind != T_WORD) return fail();
      std::string lib = t[i++].text;
      bool listed = false;
      if (t[i].kind == T_LPAREN) {
        ++i;
        name_list(t, i, names);
        if (t[i].kind != T_RPAREN) return fail();
        ++i;
        listed = !names.empty();  // "()" gives no names: the same as none
      }
      std::vector<std::string> out;
      if (k == K_DIRECTORY) name_list(t, i, out);
      if (t[i].kind != T_LINE_END && t[i].kind != T_EOF) return fail();
      if (k == K_ADDLIB) {
        cmd_addlib(lib, names, listed);
      } else {
        // The optional names were reversed by the grammar: the output file
        // is the last one written.
        cmd_directory(lib, names, listed, out.empty() ? nullptr : &out.back());
      }
      return true;
    }
    default:
      i = 0;
      return fail();
  }
}

}  // namespace

int kofr_script(std::FILE *in) {
  sc.scan.in = in;
  kofr.interactive = isatty(fileno(in));
  prompt();
  bool ended = false;  // by END, not by the end of input
  for (;;) {
    std::vector<token> line;
    token t;
    do {
      t = next_token();
      line.push_back(t);
    } while (t.kind != T_LINE_END && t.kind != T_EOF);
    line.push_back({T_EOF, "", sc.scan.line_number});  // lookahead past the end stays in bounds
    if (!run_statement(line)) {
      ended = true;
      break;
    }
    if (t.kind == T_EOF) break;
    prompt();
  }
  if (ended)
    discard_output();
  else
    keep_temporary();
  return script_failed ? 1 : 0;
}

// For the fuzz target: one script as "kofr -M" runs it, where an exit ends
// the script and not the process, and what the script opened is closed
// after it.  The status, or -1 after an exit.
namespace {
struct script_exit {};
}  // namespace

int kofr_script_for_test(std::FILE *in) {
  static bool ready;
  if (!ready) {
    program_name = "kofr";
    xof_init();
    tool_set_default_target();
    // Run newest first: the output's clean-up, then the end of the script.
    register_exit_handler([] { throw script_exit{}; });
    register_exit_handler(exit_handler);
    ready = true;
  }
  int status;
  try {
    status = kofr_script(in);
  } catch (const script_exit &) {
    discard_output();
    status = -1;
  }
  // An archive takes its members along: the files to close are picked first.
  std::vector<xof_file *> opened;
  for (xof_file *f : kept_files)
    if (!is_archive_member(f)) opened.push_back(f);
  for (xof_file *f : opened) xof_close_all_done(f);
  kept_files.clear();
  input_names.clear();
  kept_names.clear();
  sc.members.clear();
  sc.scan = libscript_scanner();
  script_failed = false;
  kofr = kofr_state();
  xof_set_error(xof_error_none);
  return status;
}
