// peekel's file walk: opening each named file, walking archive members and
// recognising each object.
#include <cstdlib>
#include <memory>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "xof/xof.h"

dump_settings dump_opts;
int dump_exit_status = 0;

void dump_report_xof_error(const char *file_name) {
  tool_xof_error(file_name);
  dump_exit_status = 1;
}

namespace {

// Reports an ambiguous match with its candidates.
void report_matching(const char *file_name, char **matching) {
  dump_report_xof_error(file_name);
  if (xof_get_error() == xof_error_format_ambiguous && matching) tool_print_matching_formats(matching);
  std::free(matching);
}

}  // namespace

void dump_checked_file(xof_file *file) {
  char **matching = nullptr;
  if (xof_check_format_matches(file, xof_format_object, &matching)) {
    dump_file_contents(file);
    return;
  }
  if (xof_get_error() == xof_error_format_ambiguous) {
    report_matching(file->filename, matching);
    return;
  }
  std::free(matching);
  if (xof_get_error() != xof_error_format_not_recognized) {
    dump_report_xof_error(file->filename);
    return;
  }
  matching = nullptr;
  if (xof_check_format_matches(file, xof_format_core, &matching)) {
    dump_file_contents(file);
    return;
  }
  report_matching(file->filename, matching);
}

namespace {

// Closes a file when it goes out of scope.
struct file_closer {
  void operator()(xof_file *file) const { xof_close(file); }
};
using file_ptr = std::unique_ptr<xof_file, file_closer>;

}  // namespace

void dump_named_file(const char *name, const char *target) {
  int64_t size = tool_input_size(name);
  if (size < 0) {
    dump_exit_status = 1;
    return;
  }
  // An empty file holds nothing to dump and is passed over silently.
  if (size == 0) return;
  file_ptr file(xof_openr(name, target));
  if (!file) {
    dump_report_xof_error(name);
    return;
  }
  if (!xof_check_format(file.get(), xof_format_archive)) {
    dump_checked_file(file.get());
    return;
  }
  std::printf("In archive %s:\n", file->filename);
  file_ptr previous;
  for (;;) {
    xof_set_error(xof_error_none);
    file_ptr member(file->target->open_next_archived_file(file.get(), previous.get()));
    if (!member) break;
    dump_checked_file(member.get());
    // The previous member stays open until the next one has been dumped.
    previous = std::move(member);
  }
  if (xof_get_error() != xof_error_no_more_members) dump_report_xof_error(file->filename);
}
