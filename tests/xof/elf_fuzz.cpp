// libFuzzer target of the ELF reader: the input is opened as an in-memory
// file and recognised with each ELF target; then everything readable is read,
// printed to a null stream, and every relocation applied to a copy of its
// section's contents with the sections mapped to themselves.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xof/elf.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

namespace {

FILE *null_stream()
{
  static FILE *f = discard_stream();
  return f;
}

void quiet_reporter(const char *, ...) {}

xof_file *open_in_memory(const uint8_t *data, size_t size, const char *target)
{
  xof_file *f = _xof_new();
  if (!f)
    return nullptr;
  if (!xof_find_target(target, f)) {
    _xof_delete(f);
    return nullptr;
  }
  auto *mem = static_cast<xof_in_memory *>(std::calloc(1, sizeof(xof_in_memory)));
  mem->buffer = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  std::memcpy(mem->buffer, data, size);
  mem->size = size;
  f->in_memory = mem;
  f->flags |= XOF_IN_MEMORY;
  f->filename = "fuzz.o";
  f->direction = xof_direction_read;
  return f;
}

// Sizes the harness will allocate: the library's bounds are checked against
// the file, so anything larger than a small multiple of it is a finding.
bool sane(long bound, size_t input)
{
  return bound >= 0 && static_cast<uint64_t>(bound) <= 64 * uint64_t{input} + 4096;
}

void exercise(xof_file *f, size_t input)
{
  FILE *null = null_stream();
  std::vector<xof_symbol *> syms(1, nullptr);
  long bound = f->target->get_symtab_upper_bound(f);
  if (bound >= 0) {
    if (!sane(bound, input))
      std::abort();
    syms.assign(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
    if (f->target->read_symtab(f, syms.data()) < 0)
      syms.assign(1, nullptr);
  }
  std::vector<xof_symbol *> dynsyms(1, nullptr);
  bound = f->target->get_dynamic_symtab_upper_bound(f);
  if (bound >= 0) {
    if (!sane(bound, input))
      std::abort();
    dynsyms.assign(static_cast<size_t>(bound) / sizeof(xof_symbol *) + 1, nullptr);
    if (f->target->read_dynamic_symtab(f, dynsyms.data()) < 0)
      dynsyms.assign(1, nullptr);
  }
  for (xof_symbol **s = syms.data(); *s; ++s)
    f->target->print_symbol(f, null, *s, xof_print_symbol_all);
  for (xof_symbol **s = dynsyms.data(); *s; ++s)
    f->target->print_symbol(f, null, *s, xof_print_symbol_all);
  f->target->print_private_file_data(f, null);

  for (xof_section *s = f->sections; s; s = s->next) {
    s->output_section = s;
    s->output_offset = 0;
  }
  for (xof_section *s = f->sections; s; s = s->next) {
    // Contents that cannot be in the file are not read (NOBITS sections).
    std::vector<uint8_t> contents;
    if (s->raw_size <= input) {
      contents.resize(s->raw_size ? s->raw_size : 1);
      if (!xof_get_section_contents(f, s, contents.data(), 0, s->raw_size))
        contents.clear();
    }
    bound = xof_get_reloc_upper_bound(f, s);
    if (bound < 0)
      continue;
    if (!sane(bound, input))
      std::abort();
    std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
    long n = xof_read_relocs(f, s, relocs.data(), syms.data());
    if (contents.empty() || contents.size() < s->raw_size)
      continue;
    for (long i = 0; i < n; ++i) {
      const char *message = nullptr;
      xof_perform_relocation(f, relocs[i], contents.data(), s, nullptr, &message);
    }
    const char *file = nullptr, *func = nullptr;
    unsigned line = 0;
    f->target->find_nearest_line(f, s, syms.data(), 0, &file, &func, &line);
  }

  bound = f->target->get_dynamic_reloc_upper_bound(f);
  if (bound >= 0) {
    if (!sane(bound, input))
      std::abort();
    std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
    f->target->read_dynamic_relocs(f, relocs.data(), dynsyms.data());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    xof_init();
    xof_set_error_handler(quiet_reporter);
    return true;
  }();
  (void)init;
  for (const char *target : {"elf32-littlenios2", "elf32-little", "elf32-big"}) {
    xof_file *f = open_in_memory(data, size, target);
    if (!f)
      continue;
    xof_set_error(xof_error_none);
    if (xof_seek(f, 0, SEEK_SET) == 0 && xof_elf32_recognise_object(f)) {
      f->format = xof_format_object;
      exercise(f, size);
    }
    xof_close(f);
  }
  return 0;
}
