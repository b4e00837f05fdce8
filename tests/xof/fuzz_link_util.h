// Pieces the linker fuzz targets share: the input opened from memory as a
// Nios II ELF file, a reporter that keeps the run quiet, the fixed object
// the run script writes, and a link of that object with the input.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "xof/elf.h"
#include "xof/elf_link.h"
#include "xof/nios2_elf32.h"
#include "xof/xof.h"

namespace fuzz_link {

inline void quiet_reporter(const char *, ...) {}

// Once per process: the library set up and its messages silenced.
inline void init_quiet()
{
  xof_init();
  xof_set_error_handler(quiet_reporter);
}

// A read-only file over a copy of the bytes, with the Nios II ELF target.
inline xof_file *open_in_memory(const uint8_t *data, size_t size, const char *name)
{
  xof_file *f = _xof_new();
  if (!f)
    return nullptr;
  if (!xof_find_target("elf32-littlenios2", f)) {
    _xof_delete(f);
    return nullptr;
  }
  auto *mem = static_cast<xof_in_memory *>(std::calloc(1, sizeof(xof_in_memory)));
  mem->buffer = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  std::memcpy(mem->buffer, data, size);
  mem->size = size;
  mem->capacity = size;
  f->in_memory = mem;
  f->flags |= XOF_IN_MEMORY;
  f->filename = name;
  f->direction = xof_direction_read;
  return f;
}

// The fixed object's bytes, from the file named by the variable; a run
// without it is a broken run script, not an input to survive.
inline std::vector<uint8_t> load_fixed(const char *variable)
{
  std::vector<uint8_t> bytes;
  if (const char *path = std::getenv(variable)) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (bytes.empty())
    std::abort();  // the run script writes it
  return bytes;
}

// What placing does with an input section marked SEC_EXCLUDE.
enum class excluded { placed, skipped, discarded };

// Appends every input section with contents (and no larger than limit) to
// the output section of its name, then lays the outputs out from 0x1000.
// Discarded sections go to the absolute section; cooked sizes, where asked
// and set, stand in for the raw ones.
inline void place(xof_file *out, const std::vector<xof_file *> &inputs, size_t limit,
                  excluded exclude, bool cooked = false)
{
  xof_vma next = 0x1000;
  for (xof_file *in : inputs)
    for (xof_section *s = in->sections; s; s = s->next) {
      if (!(s->flags & SEC_HAS_CONTENTS) || s->raw_size > limit || s->alignment_power > 12)
        continue;
      if ((s->flags & SEC_EXCLUDE) && exclude != excluded::placed) {
        if (exclude == excluded::discarded)
          s->output_section = &xof_abs_section;
        continue;
      }
      uint32_t size = cooked && s->cooked_size ? s->cooked_size : s->raw_size;
      xof_section *o = xof_get_section_by_name(out, s->name);
      if (!o) {
        o = xof_make_section(out, s->name);
        if (!o)
          continue;
        xof_set_section_flags(out, o, SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS);
      }
      uint32_t a = 1u << s->alignment_power;
      uint32_t offset = (o->raw_size + a - 1) & ~(a - 1);
      s->output_section = o;
      s->output_offset = offset;
      xof_link_order *l = xof_new_link_order(out, o);
      l->type = lo_indirect;
      l->offset = offset;
      l->size = size;
      l->u.indirect.section = s;
      xof_set_section_size(out, o, offset + size);
      if (s->alignment_power > o->alignment_power)
        o->alignment_power = s->alignment_power;
    }
  for (xof_section *o = out->sections; o; o = o->next) {
    o->vma = o->lma = next;
    next += o->raw_size + 16;
  }
}

// One relaxation pass over every placed section of the inputs; discarded
// ones (in the absolute section) are left alone where asked.
inline void relax(const std::vector<xof_file *> &inputs, xof_link_info *info,
                  bool skip_discarded = false)
{
  for (xof_file *f : inputs)
    for (xof_section *s = f->sections; s; s = s->next)
      if (s->output_section && !(skip_discarded && xof_is_abs_section(s->output_section))) {
        bool again = false;
        f->target->relax_section(f, s, info, &again);
      }
}

// Links the fixed object with the input into an output kept in memory, with
// the given link flags (an executable one marks the output executable and
// keeps it despite errors).  Once both files' symbols are in, body(out,
// fixed, in, info) runs the link's steps; finish(fixed, in) always runs
// before the output is closed.
template <class Body, class Finish>
void link_with_fixed(const std::vector<uint8_t> &fixed_bytes, const uint8_t *data, size_t size,
                     uint32_t flags, Body body, Finish finish)
{
  xof_file *fixed = open_in_memory(fixed_bytes.data(), fixed_bytes.size(), "fixed.o");
  xof_file *in = open_in_memory(data, size, "fuzz.o");
  if (!fixed || !in || !xof_check_format(fixed, xof_format_object) ||
      !xof_check_format(in, xof_format_object)) {
    if (in)
      xof_close(in);
    if (fixed)
      xof_close(fixed);
    return;
  }
  bool executable = !(flags & XOF_LINK_RELOCATABLE);
  xof_file *out = xof_create("out", fixed);
  if (out && xof_make_writable(out)) {
    xof_set_format(out, xof_format_object);
    if (executable)
      xof_set_file_flags(out, out->flags | EXEC_P | D_PAGED);
    xof_link_info info{};
    info.callbacks = &xof_accepting_link_callbacks;
    info.discard = 1;
    info.flags = flags;
    info.input_files = fixed;
    fixed->link_next = in;
    info.hash = out->target->link_hash_table_create(out);
    nios2_elf32_set_link_info(&info);
    nios2_elf32_set_noinhibit_exec(executable);
    if (info.hash && fixed->target->link_add_symbols(fixed, &info) &&
        in->target->link_add_symbols(in, &info))
      body(out, fixed, in, &info);
    finish(fixed, in);
    // A write that fails leaves the record open.
    if (!xof_close(out)) {
      out->target->close_and_cleanup(out);
      xof_close_all_done(out);
    }
    _xof_link_hash_table_free(info.hash);
    nios2_elf32_set_link_info(nullptr);
  } else if (out) {
    xof_close(out);
  }
  xof_close(in);
  xof_close(fixed);
}

template <class Body>
void link_with_fixed(const std::vector<uint8_t> &fixed_bytes, const uint8_t *data, size_t size,
                     uint32_t flags, Body body)
{
  link_with_fixed(fixed_bytes, data, size, flags, body, [](xof_file *, xof_file *) {});
}

// Adds the input to an executable link whose output is never written; the
// output takes target where one is given.  body(out, info) runs once the
// link's table exists.
template <class Body>
void link_unwritten(xof_file *in, const xof_target *target, Body body)
{
  xof_file *out = xof_create("out", in);
  if (out && xof_make_writable(out)) {
    xof_set_format(out, xof_format_object);
    if (target)
      out->target = target;
    xof_link_info info{};
    info.callbacks = &xof_accepting_link_callbacks;
    info.flags = XOF_LINK_EXECUTABLE;
    info.input_files = in;
    info.hash = out->target->link_hash_table_create(out);
    nios2_elf32_set_link_info(&info);
    if (info.hash)
      body(out, &info);
    _xof_link_hash_table_free(info.hash);
    nios2_elf32_set_link_info(nullptr);
    out->target->close_and_cleanup(out);
    xof_close_all_done(out);
  } else if (out) {
    xof_close(out);
  }
}

}  // namespace fuzz_link
