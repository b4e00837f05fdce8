// libFuzzer target of the readers of S-records, Intel hex, Tektronix hex,
// raw binary images and ELF core files: the input is opened as an in-memory
// file and recognised by each of them, and by recognition over the whole
// vector; then every section and symbol is read and printed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xof/elf.h"
#include "xof/xof.h"
#include "fuzz/discard_output.h"

namespace {

FILE *null_stream() {
  static FILE *f = discard_stream();
  return f;
}

void quiet_reporter(const char *, ...) {}

xof_file *open_in_memory(const uint8_t *data, size_t size, const char *target) {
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
  f->filename = "fuzz.in";
  f->direction = xof_direction_read;
  return f;
}

void exercise(xof_file *f, size_t input) {
  FILE *null = null_stream();
  long bound = f->target->get_symtab_upper_bound(f);
  std::vector<xof_symbol *> syms(1, nullptr);
  if (bound > 0) {
    // Symbols come from the text: never more than the input's size.
    if (uint64_t(bound) > (uint64_t{input} + 4) * sizeof(xof_symbol *))
      std::abort();
    syms.assign(size_t(bound) / sizeof(xof_symbol *) + 1, nullptr);
    if (f->target->read_symtab(f, syms.data()) < 0)
      syms.assign(1, nullptr);
  }
  for (xof_symbol **s = syms.data(); *s; ++s) {
    f->target->print_symbol(f, null, *s, xof_print_symbol_all);
    f->target->print_symbol(f, null, *s, xof_print_symbol_name);
  }
  for (xof_section *s = f->sections; s; s = s->next) {
    // Tektronix sections may be sparse: their size is bounded, not their text.
    if (s->raw_size > 64 * uint64_t{input} + 65536)
      continue;
    std::vector<uint8_t> contents(s->raw_size ? s->raw_size : 1);
    xof_get_section_contents(f, s, contents.data(), 0, s->raw_size);
    if (s->raw_size > 2)
      xof_get_section_contents(f, s, contents.data(), 1, s->raw_size - 2);
  }
  if (f->format == xof_format_core) {
    xof_core_failing_command(f);
    xof_core_failing_signal(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool init = [] {
    xof_init();
    xof_set_error_handler(quiet_reporter);
    return true;
  }();
  (void)init;
  for (const char *target : {"srec", "symbolsrec", "tekhex", "ihex", "binary"}) {
    xof_file *f = open_in_memory(data, size, target);
    if (!f)
      continue;
    xof_set_error(xof_error_none);
    if (xof_seek(f, 0, SEEK_SET) == 0 && f->target->check_format[xof_format_object](f)) {
      f->format = xof_format_object;
      exercise(f, size);
    }
    xof_close(f);
  }
  for (const char *target : {"elf32-littlenios2", "elf32-little", "elf32-big"}) {
    xof_file *f = open_in_memory(data, size, target);
    if (!f)
      continue;
    if (xof_seek(f, 0, SEEK_SET) == 0 && xof_elf32_recognise_core(f)) {
      f->format = xof_format_core;
      exercise(f, size);
    }
    xof_close(f);
  }
  // Recognition over the whole vector, as the tools do it.
  if (xof_file *f = open_in_memory(data, size, nullptr)) {
    f->target_defaulted = true;
    if (xof_check_format(f, xof_format_object) || xof_check_format(f, xof_format_core))
      exercise(f, size);
    xof_close(f);
  }
  return 0;
}
