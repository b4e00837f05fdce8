// libFuzzer target of the archive reader as its users walk it: the input,
// read from memory, is recognised as an archive; every member is walked,
// stat'ed and recognised, every index entry's member opened; then the
// archive is scanned by an ELF link of the fixed object (its path in
// ELF_LINK_FUZZ_FIXED), whose undefined symbols pull in the members whose
// index entries name them.  Nothing may hang, abort or touch memory it does
// not own.
#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "fuzz_link_util.h"
#include "xof/archive.h"

namespace {

std::vector<uint8_t> fixed_bytes;
// Walks stop here: a member chain that loops is the reader's to refuse, but
// a walk that follows one would never end.
constexpr int walk_limit = 4096;

void walk(xof_file *archive)
{
  int n = 0;
  for (xof_file *m = xof_archive_next_member(archive, nullptr); m && n < walk_limit;
       m = xof_archive_next_member(archive, m), ++n) {
    struct stat st;
    xof_stat(m, &st);
    xof_check_format(m, xof_format_object);
  }
  xof_archive_symbol *entry = nullptr;
  for (long i = xof_archive_next_index_entry(archive, -1, &entry); i >= 0 && n < 2 * walk_limit;
       i = xof_archive_next_index_entry(archive, i, &entry), ++n) {
    if (xof_file *m = _xof_archive_member_at(archive, entry->file_offset))
      xof_check_format(m, xof_format_object);
  }
}

void scan(const uint8_t *data, size_t size)
{
  xof_file *fixed = fuzz_link::open_in_memory(fixed_bytes.data(), fixed_bytes.size(), "fixed.o");
  xof_file *in = fuzz_link::open_in_memory(data, size, "fuzz.a");
  if (fixed && in && xof_check_format(fixed, xof_format_object) &&
      xof_check_format(in, xof_format_archive)) {
    fuzz_link::link_unwritten(fixed, nullptr, [&](xof_file *, xof_link_info *info) {
      fixed->link_next = in;
      if (fixed->target->link_add_symbols(fixed, info))
        in->target->link_add_symbols(in, info);
    });
  }
  if (in)
    xof_close(in);
  if (fixed)
    xof_close(fixed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    fuzz_link::init_quiet();
    fixed_bytes = fuzz_link::load_fixed("ELF_LINK_FUZZ_FIXED");
    return true;
  }();
  (void)init;
  if (xof_file *a = fuzz_link::open_in_memory(data, size, "fuzz.a")) {
    if (xof_check_format(a, xof_format_archive))
      walk(a);
    xof_close(a);
  }
  scan(data, size);
  return 0;
}
