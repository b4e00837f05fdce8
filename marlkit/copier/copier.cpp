// The copier's road: one file (archive, object or core), one archive through
// a temporary directory, and one object in its fixed order of steps.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "marlkit/copier/copier.h"
#include "support/named_output.h"
#include "support/paths.h"
#include "marlkit/debug/debug.h"
#include "marlkit/copier/safe_rename.h"
#include "marlkit/tool.h"
#include "support/alloc.h"
#include "support/tempfile.h"
#include "xof/archive.h"
#include "xof/reloc.h"

// Copies a file as the global options ask. copier_copy_file tells archives from objects and cores.
// An archive goes to copier_copy_archive, which passes its members through copier_copy_object into
// a temporary directory and reopens the results as members of the new archive; an object or core
// goes to copier_copy_object directly. Failures gather in copier_opts.status, which also stops the
// member loop, while paths in progress stand on one pending list for the exit handler. copier_opts
// holds the symbol arrays of the current object too, so only one object can be copied at a time.
copier_options copier_opts;

namespace {

// Outputs and directories being made, newest last: a fatal exit removes
// them so that a failed run leaves nothing behind.
enum class path_kind {
  directory,
  own,     // a file of the copier's own making
  output,  // the user's output: dropped while in progress, a device or a link kept
};
struct pending_path {
  std::string path;
  path_kind kind;
};
std::vector<pending_path> pending_paths;
bool cleanup_registered = false;

// Goes newest first so that files are removed before the directory holding them, since rmdir needs
// it empty. The list is cleared at the end, so a second call does nothing.
void remove_pending_paths() {
  for (auto p = pending_paths.rbegin(); p != pending_paths.rend(); ++p) {
    const char *path = p->path.c_str();
    if (p->kind == path_kind::directory) {
      rmdir(path);
    } else if (p->kind == path_kind::output) {
      remove_failed_output(path);
    } else {
      named_output_discard(path);
      unlink(path);
    }
  }
  pending_paths.clear();
}

// The exit handler is registered with the first path. Everything but the user's output is also
// noted as temporary, which untrack_path has to undo by the same test.
void track_path(const char *path, path_kind kind) {
  if (!cleanup_registered) {
    register_exit_handler(remove_pending_paths);
    cleanup_registered = true;
  }
  pending_paths.push_back({path, kind});
  if (kind != path_kind::output) note_temporary(path);
}

// Searches from the newest entry, so of two equal paths the later one goes; a path that is not
// listed is ignored.
void untrack_path(const char *path) {
  for (auto p = pending_paths.rbegin(); p != pending_paths.rend(); ++p)
    if (p->path == path) {
      if (p->kind != path_kind::output) forget_temporary(path);
      // A reverse iterator's base() points one past its element, so stepping on first gives the
      // forward iterator of the element itself.
      pending_paths.erase(std::next(p).base());
      return;
    }
}

}  // namespace

void copier_track_output(const char *path) { track_path(path, path_kind::own); }
void copier_untrack_output(const char *path) { untrack_path(path); }

// The name is joined to the temporary directory, so it must be a single plain component: "a.o"
// passes, while null, "", ".", ".." and "x/a.o" do not.
bool copier_member_name_is_safe(const char *name) {
  return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
         !std::strchr(name, '/');
}

namespace {

// A directory made with mkdtemp beside `path` (so nobody can own it first).
std::string make_temp_directory(const char *path) {
  // The slash is kept: "out/lib.a" gives "out/stXXXXXX", and a path without a slash gives a
  // directory in the current one.
  const char *slash = std::strrchr(path, '/');
  std::string name = slash ? std::string(path, slash - path + 1) : std::string();
  name += "stXXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with its own
  // terminating NUL.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) return buffer.data();
  // The fatal message names the first directory tried, so it must give that attempt's error, not
  // the second one's.
  int saved = errno;
  // Beside an output in a folder the program cannot write (a device, a file
  // it may only rewrite): the temporary folder.
  std::string spare = std::string(temp_dir_name()) + "stXXXXXX";
  buffer.assign(spare.begin(), spare.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data())) return buffer.data();
  tool_fatal("cannot mkdir %s for archive copying (error: %s)", name.c_str(), safe_strerror(saved));
}

struct archive_temp_entry {
  std::string path;
  xof_file *reopened;  // null for a directory
};

// The member of an archive being copied: its temporary file, and the name
// it is known by, "<archive>(<member>)".
std::string member_temp, member_shown;

// An output written under a temporary name: the library's messages give
// the name the user knows.
void show_as(xof_file *file, const char *shown) {
  // Nothing to do when both names agree. If the allocation fails, shown_name is left as it was and
  // the copy goes on.
  if (std::strcmp(shown, file->filename) == 0) return;
  size_t size = std::strlen(shown) + 1;
  if (auto *copy = static_cast<char *>(xof_alloc(file, size))) {
    std::memcpy(copy, shown, size);
    file->shown_name = copy;
  }
}

}  // namespace

// Maps a name the copier writes under to the one messages should give: the in-place temporary to
// in_place_of, the current member's file to "<archive>(<member>)", any other to itself, null to
// null. The result may point into member_shown, so use it before the next member starts.
const char *copier_shown(const char *output_name) {
  if (!output_name) return output_name;
  if (copier_opts.in_place_temp && std::strcmp(output_name, copier_opts.in_place_temp) == 0)
    return copier_opts.in_place_of;
  if (!member_temp.empty() && member_temp == output_name) return member_shown.c_str();
  return output_name;
}

// Writes each member to a temporary file, reopens it and chains it through next_member, then gives
// the chain to the output. After the setup steps the result tells only whether the output closed
// well; a member's failure shows in copier_opts.status, so callers must look at both.
bool copier_copy_archive(xof_file *input, xof_file *output, const char *output_target,
                         const char *output_name) {
  std::string dir = make_temp_directory(output->filename);
  track_path(dir.c_str(), path_kind::directory);
  // A deque never moves its elements: a reopened file keeps pointing at
  // its entry's path as its name.
  std::deque<archive_temp_entry> entries;
  // Undoes everything the copy made, newest first.
  auto clean = [&] {
    for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
      if (e->reopened) {
        xof_close(e->reopened);
        unlink(e->path.c_str());
      } else {
        rmdir(e->path.c_str());
      }
      untrack_path(e->path.c_str());
    }
    entries.clear();
    rmdir(dir.c_str());
    untrack_path(dir.c_str());
  };

  output->has_index = input->has_index;
  // Clears any older error, so that the test below judges only the read of the first member.
  xof_set_error(xof_error_none);
  xof_file *member = xof_archive_next_member(input, nullptr);
  if (!member && xof_get_error() != xof_error_no_more_members &&
      xof_get_error() != xof_error_none) {
    // An unreadable first member is no empty archive.
    tool_xof_error(input->filename);
    copier_opts.status = 1;
    xof_close(input);
    xof_close_or_release(output);
    clean();
    return false;
  }
  if (!xof_set_format(output, input->format)) {
    tool_xof_error(copier_shown(output_name));
    copier_opts.status = 1;
    clean();
    return false;
  }
  xof_file *first = nullptr;
  xof_file *last = nullptr;
  while (copier_opts.status == 0 && member) {
    const char *member_name = member->filename;
    if (!copier_member_name_is_safe(member_name)) {
      tool_error("%s: member name '%s' is not a plain file name; not copied", input->filename,
                 member_name ? member_name : "");
      copier_opts.status = 1;
      break;
    }
    std::string path = dir + "/" + member_name;
    struct stat st;
    // The path exists already when an earlier member had the same name. Of two members "a.o" the
    // first becomes <dir>/a.o and the second <dir>/stXXXXXX/a.o, so both keep their plain name in
    // the new archive.
    if (lstat(path.c_str(), &st) == 0) {
      // A second member of one name goes into a directory of its own.
      std::string sub = make_temp_directory(path.c_str());
      // Entered before the file that goes inside: clean walks backwards and so reaches the file
      // first.
      entries.push_back({sub, nullptr});
      track_path(sub.c_str(), path_kind::directory);
      path = sub + "/" + member_name;
    }
    // Set before the open, because copier_shown recognises the member's file by comparing with
    // member_temp.
    member_temp = path;
    member_shown = std::string(copier_shown(output_name)) + "(" + member_name + ")";
    xof_file *out = xof_openw(path.c_str(), output_target);
    if (out) show_as(out, member_shown.c_str());
    struct stat member_stat;
    bool have_stat = false;
    if (copier_opts.preserve_dates) {
      if (input->target->stat_arch_elt(member, &member_stat) != 0)
        tool_error("internal stat error on %s", member_name);
      else
        have_stat = true;
    }
    entries.push_back({path, nullptr});
    if (!out) {
      tool_xof_error(copier_shown(path.c_str()));
      copier_opts.status = 1;
      entries.pop_back();
      break;
    }
    track_path(path.c_str(), path_kind::own);
    bool ok = false;
    // A member that is not an object is an error: ok stays false and its temporary file is removed
    // below.
    if (xof_check_format(member, xof_format_object)) {
      ok = copier_copy_object(member, out);
    } else {
      tool_xof_error(xof_display_name(member));
    }
    // The close of a failed member's output only adds noise.
    if (!xof_close_or_release(out) && ok) {
      tool_xof_error(copier_shown(path.c_str()));
      copier_opts.status = 1;
    }
    // The status is tested as well because a failed close sets only that.
    if (!ok || copier_opts.status != 0) {
      unlink(path.c_str());
      untrack_path(path.c_str());
      entries.pop_back();
      copier_opts.status = 1;
    } else {
      // Set after the close, as writing would change the times again, and before the file is read
      // back as a member.
      if (have_stat) restore_file_times(path.c_str(), &member_stat);
      // The name comes from the entry, as the local path dies with this round of the loop.
      xof_file *back = xof_openr(entries.back().path.c_str(), output_target);
      if (!back) {
        tool_xof_error(copier_shown(path.c_str()));
        copier_opts.status = 1;
      } else {
        entries.back().reopened = back;
        if (last)
          last->next_member = back;
        else
          first = back;
        last = back;
      }
    }
    member_temp.clear();
    // The next member is found from the current one, so this has to come before the current one is
    // closed.
    xof_file *next = xof_archive_next_member(input, member);
    xof_close(member);
    member = next;
    // Null is the normal end only with no_more_members or no error; anything else means the
    // archive could not be read to its end.
    if (!member && xof_get_error() != xof_error_no_more_members &&
        xof_get_error() != xof_error_none) {
      tool_xof_error(input->filename);
      copier_opts.status = 1;
    }
  }
  member_temp.clear();
  // Still set when the loop ended early, by a break or by a failure with members left.
  if (member) xof_close(member);
  if (last) last->next_member = nullptr;
  // With no member copied, first is null and the output gets an empty list.
  xof_archive_set_members(output, first);
  // The input's name dies with its close.
  std::string input_name = input->filename ? input->filename : "";
  // Must come before clean, which closes and unlinks the member files that the output's list
  // refers to.
  bool closed = xof_close_or_release(output);
  if (!closed) {
    tool_xof_error(copier_shown(output_name));
    copier_opts.status = 1;
  }
  // The input's close error is reported only when the output closed well, so one failed copy does
  // not give two messages.
  if (!xof_close(input) && closed) {
    tool_xof_error(input_name.c_str());
    copier_opts.status = 1;
  }
  clean();
  return closed;
}

// Tries the input as an archive, then as an object, then as a core. The output is opened only once
// the input is recognised, so an unknown format leaves an existing output untouched. Nothing is
// returned: failure is left in copier_opts.status. A null output_target means the input's own
// target.
void copier_copy_file(const char *input_name, const char *output_name, const char *input_target,
                      const char *output_target) {
  if (tool_file_size(input_name) < 1) {
    copier_opts.status = 1;
    return;
  }
  xof_file *input = xof_openr(input_name, input_target);
  if (!input) {
    tool_xof_error(input_name);
    copier_opts.status = 1;
    return;
  }
  if (xof_check_format(input, xof_format_archive)) {
    const char *target = output_target ? output_target : input->target->target_name;
    // The archive goes through the named-output path: a regular file takes
    // its name only once written whole, a device or a pipe is written
    // through.
    xof_file *output = xof_openw(output_name, target);
    if (output) show_as(output, copier_shown(output_name));
    if (!output) {
      tool_xof_error(copier_shown(output_name));
      copier_opts.status = 1;
      xof_close(input);
      return;
    }
    // Equal to output_name when the output is written directly. Otherwise it is a temporary name,
    // tracked so that a fatal exit removes it.
    std::string temp = named_output_path(output_name);
    bool own_temp = temp != output_name;
    if (own_temp) track_path(temp.c_str(), path_kind::own);
    // A failed close has dropped what it wrote; the old file stays.
    if (!copier_copy_archive(input, output, target, output_name)) {
      named_output_discard(output_name);
      copier_opts.status = 1;
    }
    if (own_temp) untrack_path(temp.c_str());
    return;
  }
  // Both start as null, which free accepts, so the paths below can free them without asking which
  // check filled them.
  char **object_matching = nullptr;
  char **core_matching = nullptr;
  xof_error object_error = xof_error_none;
  bool recognised = xof_check_format_matches(input, xof_format_object, &object_matching);
  if (!recognised) {
    // Saved at once, because the core check below may set an error of its own.
    object_error = xof_get_error();
    if (object_error == xof_error_format_ambiguous) {
      std::free(object_matching);
      object_matching = nullptr;
    }
    recognised = xof_check_format_matches(input, xof_format_core, &core_matching);
  }
  if (recognised) {
    std::free(object_matching);
    std::free(core_matching);
    const char *target = output_target ? output_target : input->target->target_name;
    xof_file *output = xof_openw(output_name, target);
    if (output) show_as(output, copier_shown(output_name));
    if (!output) {
      tool_xof_error(copier_shown(output_name));
      copier_opts.status = 1;
      xof_close(input);
      return;
    }
    // Tracked as the user's output, so a fatal exit goes through remove_failed_output, not the
    // plain unlink used for the copier's own files.
    track_path(output_name, path_kind::output);
    bool ok = copier_copy_object(input, output);
    if (!ok) {
      // Not written at all: the file it was to replace stays as it was.
      if (output->format < xof_format_count) output->target->close_and_cleanup(output);
      named_output_discard(output_name);
      xof_close_all_done(output);
      xof_close(input);
      remove_failed_output(output_name);
      untrack_path(output_name);
      copier_opts.status = 1;
      return;
    }
    if (!xof_close_or_release(output)) {
      tool_xof_error(copier_shown(output_name));
      copier_opts.status = 1;
      xof_close(input);
      remove_failed_output(output_name);
      untrack_path(output_name);
      return;
    }
    // The output is already closed here, yet it is still removed: a copy whose input fails on
    // close counts as failed.
    if (!xof_close(input)) {
      tool_xof_error(input_name);
      copier_opts.status = 1;
      remove_failed_output(output_name);
      untrack_path(output_name);
      return;
    }
    untrack_path(output_name);
    return;
  }
  xof_error core_error = xof_get_error();
  // tool_xof_error reports the current error, and the core check may have replaced it; the object
  // check's reason is the one to show.
  if (core_error != object_error) xof_set_error(object_error);
  tool_xof_error(input_name);
  if (object_error == xof_error_format_ambiguous && object_matching)
    tool_print_matching_formats(object_matching);
  if (core_error == xof_error_format_ambiguous && core_matching)
    tool_print_matching_formats(core_matching);
  std::free(object_matching);
  std::free(core_matching);
  copier_opts.status = 1;
  xof_close(input);
}

namespace {

// True when an option may drop, rename or alter symbols, or changes the sections they belong to.
// When false, copier_copy_object passes the input's symbols on unfiltered, so a new option that
// affects symbols has to be listed here, or it does nothing when given alone.
bool wants_filter() {
  const copier_options &o = copier_opts;
  return o.strip_mode == STRIP_MODE_DEBUG || o.strip_mode == STRIP_MODE_UNNEEDED ||
         o.strip_mode == STRIP_MODE_DEBUG_ONLY || o.strip_mode == STRIP_MODE_ALL ||
         o.discard_mode != DISCARD_UNSET || !o.strip_names.empty() || !o.keep_names.empty() ||
         !o.localize_names.empty() || !o.keep_global_names.empty() ||
         !o.weaken_names.empty() || o.symbol_prefix || o.sections_removed ||
         o.sections_copied || o.convert_debugging || o.change_leading_char ||
         o.remove_leading_char || !o.redefinitions.empty() || o.weaken_all;
}

// Fits copier_mark_reloc_symbols to the section callback; copier_opts.input_symbols must have been
// read before.
void mark_section(xof_file *input, xof_section *section, void *) {
  copier_mark_reloc_symbols(input, section, copier_opts.input_symbols.data());
}

}  // namespace

// The steps depend on their order: format and architecture, then sections, then the symbol table,
// then contents, then private data. False means the output is not usable; closing both files is
// left to the caller. Opposite byte orders and an unknown architecture the output refuses do not
// return but end the program.
bool copier_copy_object(xof_file *input, xof_file *output) {
  xof_endian in_order = input->target->byte_order;
  xof_endian out_order = output->target->byte_order;
  // Only two known and different orders are refused; an unknown one on either side passes.
  if (in_order != xof_endian_unknown && out_order != xof_endian_unknown && in_order != out_order)
    tool_fatal("Unable to change endianness of input file(s)");

  if (!xof_set_format(output, input->format)) {
    tool_xof_error(copier_shown(output->filename));
    return false;
  }
  if (copier_opts.verbose)
    std::printf("copy from %s(%s) to %s(%s)\n", input->filename, input->target->target_name,
                copier_shown(output->filename), output->target->target_name);

  // The change applies to whichever address was chosen, so both options combine: an input start of
  // 0x1000 with a change of 0x200 gives 0x1200.
  xof_vma start = copier_opts.start_set ? copier_opts.start_value : input->start_address;
  start += copier_opts.start_change;
  if (output->format != xof_format_core) {
    // A flag both set and cleared ends up cleared, and whatever the output's target does not
    // support is masked off. Input flags 0x3 with 0x10 set and 0x1 cleared give 0x12 before that
    // mask.
    uint32_t flags = (input->flags | copier_opts.file_flags_to_set) &
                     ~copier_opts.file_flags_to_clear & output->target->supported_file_flags;
    if (!xof_set_start_address(output, start) || !xof_set_file_flags(output, flags)) {
      tool_xof_error(input->filename);
      return false;
    }
  }

  int arch = xof_get_arch(input);
  unsigned long mach = xof_get_mach(input);
  // A refusal is passed over when the input's target was not defaulted and the output already has
  // the same architecture, so that at most the machine number differs.
  if (!output->target->set_arch_mach(output, arch, mach) &&
      (input->target_defaulted || arch != xof_get_arch(output))) {
    if (arch == xof_arch_unknown)
      tool_fatal("Unable to recognise the format of the input file %s", input->filename);
    tool_error("Warning: Output file cannot represent architecture %s",
               xof_printable_arch_mach(arch, mach));
    return false;
  }
  if (!xof_set_format(output, input->format)) {
    tool_xof_error(input->filename);
    return false;
  }

  // Resets what the previous object left, since the archive loop comes here once per member.
  copier_opts.input_symbols.clear();
  copier_opts.output_symbols.clear();
  copier_opts.rewriting_debugging = false;

  // A count of -1 means the symbols have not been read. The debugging step may read them early,
  // and the test further down then avoids a second read.
  long count = -1;
  auto read_symbols = [&] {
    long storage = input->target->get_symtab_upper_bound(input);
    if (storage < 0) {
      tool_xof_error(input->filename);
      return false;
    }
    // The bound is in bytes. A bound of 24 with 8-byte pointers gives 3 + 1 slots, and the extra
    // null keeps the array non-empty even for a bound of 0.
    copier_opts.input_symbols.assign(size_t(storage) / sizeof(xof_symbol *) + 1, nullptr);
    count = input->target->read_symtab(input, copier_opts.input_symbols.data());
    if (count < 0) {
      tool_xof_error(input->filename);
      return false;
    }
    return true;
  };

  // With --debugging the model is read before the output sections are set
  // up: an input that gives none keeps its debugging sections as they were.
  std::unique_ptr<debug_handle, void (*)(debug_handle *)> debugging(nullptr, debug_free);
  copier_stab_relocs stab_relocs;
  if (copier_opts.convert_debugging) {
    if (!read_symbols()) return false;
    if (!copier_read_stab_relocs(input, copier_opts.input_symbols.data(), stab_relocs)) {
      copier_opts.status = 1;
      return false;
    }
    debugging.reset(read_debugging_info(input, copier_opts.input_symbols.data(), count,
                                        stab_relocs.active ? &stab_relocs.deltas : nullptr));
    if (debugging) {
      copier_opts.rewriting_debugging = true;
      copier_keep_stab_symbols(input, stab_relocs);
    }
  }

  xof_map_over_sections(input, copier_make_output_section, output);
  if (!copier_make_added_sections(output)) return false;

  xof_section *debuglink = nullptr;
  if (copier_opts.debuglink_file) {
    debuglink = xof_create_debuglink_section(output, copier_opts.debuglink_file);
    if (!debuglink) {
      tool_xof_error(copier_opts.debuglink_file);
      return false;
    }
  }
  // Tested after the added and debuglink sections are made, so an output holding only those still
  // counts.
  if (!output->sections) {
    tool_error("there are no sections to be copied!");
    return false;
  }

  copier_gap_table gaps;
  bool gapping = copier_opts.gap_fill_set || copier_opts.pad_to_set;
  // Gaps lie between output sections, so they are worked out once the last one exists and filled
  // only after the contents are copied.
  if (gapping) copier_build_gaps(output, gaps);
  xof_map_over_sections(input, copier_divide_load_address, nullptr);

  if (count < 0 && !read_symbols()) return false;
  copier_copy_group_signatures(input);
  // Both candidate arrays live in copier_opts, so the one given to the output stays valid after
  // this returns, while the caller closes it, until the next object clears it.
  xof_symbol **output_array = copier_opts.input_symbols.data();
  uint32_t output_count = uint32_t(count);

  if (wants_filter()) {
    // The marks record which symbols relocations use, so they must be in place before the filter
    // runs; stripping everything skips them.
    if (copier_opts.strip_mode != STRIP_MODE_ALL)
      xof_map_over_sections(input, mark_section, nullptr);
    // One slot longer than the input count and filled with nulls, so a result that keeps every
    // input symbol still ends in a null.
    copier_opts.output_symbols.assign(size_t(count) + 1, nullptr);
    output_array = copier_opts.output_symbols.data();
    output_count = copier_filter_symbols(input, output, output_array,
                                         copier_opts.input_symbols.data(), uint32_t(count));
  } else {
    // Kept as they are, symbols still name the copy's sections, not the
    // input's numbers (its symbol tables, its relocation sections).
    for (uint32_t i = 0; i < output_count; ++i)
      (void)output->target->copy_private_symbol_data(input, output_array[i], output,
                                                     output_array[i]);
  }

  // The output gets its symbols before the new stabs are written: the ELF
  // writer lays out its symbol table at the first contents write.
  xof_set_symtab(output, output_array, output_count);
  if (debugging) {
    bool written = copier_write_debugging(output, debugging.get(), stab_relocs);
    debugging.reset();
    if (!written) {
      copier_opts.status = 1;
      return false;
    }
  }

  // The section callback has no result to return, so its failures arrive through
  // copier_opts.status, tested below.
  xof_map_over_sections(input, copier_copy_section_data, output);
  if (!copier_write_added_sections(output)) return false;
  if (debuglink && !xof_fill_debuglink_section(output, debuglink, copier_opts.debuglink_file)) {
    tool_xof_error(copier_opts.debuglink_file);
    return false;
  }
  // A failed section copy removes the output: no gaps to fill in it.
  if (copier_opts.status != 0) return false;
  if (gapping && !copier_write_gaps(output, gaps)) return false;

  // Only an ELF input in debug-only mode skips the private file data; in all other cases a failure
  // to copy it fails the object.
  if (!(input->target->flavour == xof_flavour_elf &&
        copier_opts.strip_mode == STRIP_MODE_DEBUG_ONLY) &&
      !output->target->copy_private_file_data(input, output)) {
    tool_error("%s: error copying private XOF data: %s", copier_shown(output->filename),
               xof_error_text(xof_get_error()));
    return false;
  }
  // Unlike the failures above, an unknown machine code is only reported, and the copy still
  // succeeds.
  if (copier_opts.alt_machine_code &&
      !xof_alt_mach_code(output, copier_opts.alt_machine_code))
    tool_error("unknown alternate machine code, ignored");
  return true;
}

// Reports address edits whose entry was never used, with separate messages for VMA and LMA.
// ADJUST_SET prints as '=', any other action as '+': an unused edit setting the VMA of .text to
// 0x1000 reads "--change-section-vma .text=0x00001000 never used".
void copier_warn_unused_entries() {
  if (!copier_opts.change_warnings) return;
  for (auto &entry : copier_opts.section_edits) {
    if (entry->used) continue;
    if (entry->vma_action != ADJUST_NONE)
      tool_error("%s %s%c0x%08lx never used", "--change-section-vma", entry->name.c_str(),
                 entry->vma_action == ADJUST_SET ? '=' : '+', (unsigned long)entry->vma_value);
    if (entry->lma_action != ADJUST_NONE)
      tool_error("%s %s%c0x%08lx never used", "--change-section-lma", entry->name.c_str(),
                 entry->lma_action == ADJUST_SET ? '=' : '+', (unsigned long)entry->lma_value);
  }
}
