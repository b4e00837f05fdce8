// Raw binary images: any file read as one ".data" section at address 0 with
// symbols for its start, end and size; written, each loaded section's bytes
// at its load address less the lowest load address that counts.
#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "xof/simple_formats.h"
#include "xof/simple_internal.h"

namespace {

// The private word of an output whose file positions are laid out.
char layout_done;

// "_binary_<file name>_<suffix>" with every character but ASCII letters and
// digits made "_"; the directories of the name are kept.
const char *binary_symbol_name(xof_file *file, const char *suffix) {
  const char *name = file->filename ? file->filename : "";
  size_t size = std::strlen(name) + std::strlen(suffix) + 10;
  auto *buf = static_cast<char *>(xof_alloc(file, size));
  if (!buf)
    return "";
  std::snprintf(buf, size, "_binary_%s_%s", name, suffix);
  for (char *p = buf; *p; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9')))
      *p = '_';
  return buf;
}

bool counts_for_layout(const xof_section *s) {
  const uint32_t want = SEC_HAS_CONTENTS | SEC_LOAD | SEC_ALLOC;
  return (s->flags & want) == want && !(s->flags & SEC_NEVER_LOAD) && s->raw_size != 0;
}

void lay_out(xof_file *file) {
  bool found = false;
  xof_vma low = 0;
  for (xof_section *s = file->sections; s; s = s->next)
    if (counts_for_layout(s) && (!found || s->lma < low)) {
      low = s->lma;
      found = true;
    }
  for (xof_section *s = file->sections; s; s = s->next) {
    s->filepos = xof_file_ptr(uint32_t(s->lma - low));
    const uint32_t placed = SEC_HAS_CONTENTS | SEC_ALLOC;
    if ((s->flags & placed) == placed && !(s->flags & SEC_NEVER_LOAD) && s->raw_size != 0 &&
        s->lma < low)
      _xof_report("Warning: Writing section `%s' to huge (ie negative) file offset 0x%lx.",
                  s->name, static_cast<unsigned long>(s->filepos));
  }
}

}  // namespace

const xof_target *binary_recognise(xof_file *file) {
  // Anything is a raw image, so a file is one only when the caller says so.
  if (file->target_defaulted) {
    xof_set_error(xof_error_wrong_format);
    return nullptr;
  }
  file->symcount = 3;
  // An in-memory file has no descriptor to stat: its buffer gives the size.
  uint64_t size;
  if (file->flags & XOF_IN_MEMORY) {
    size = uint64_t(xof_get_size(file));
  } else {
    struct stat st;
    if (xof_stat(file, &st) != 0) {
      xof_set_error(xof_error_system_call);
      return nullptr;
    }
    size = uint64_t(st.st_size);
  }
  if (size > UINT32_MAX) {
    xof_set_error(xof_error_file_too_big);
    return nullptr;
  }
  xof_section *data = xof_make_section(file, ".data");
  if (!data)
    return nullptr;
  data->flags = SEC_ALLOC | SEC_LOAD | SEC_DATA | SEC_HAS_CONTENTS;
  data->vma = data->lma = 0;
  data->raw_size = uint32_t(size);
  data->filepos = 0;
  file->tdata = data;
  if (xof_get_arch(file) == xof_arch_unknown && binary_default_arch != 0)
    file->arch_info = xof_lookup_arch(binary_default_arch, binary_default_mach);
  if (!file->arch_info)
    file->arch_info = &xof_default_arch;
  return file->target;
}

bool binary_read_contents(xof_file *file, xof_section *section, void *buffer,
                          xof_file_ptr offset, size_t count) {
  if (xof_seek(file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  return xof_bread(buffer, count, file) == count;
}

long binary_symbol_array_size(xof_file *) { return long(4 * sizeof(xof_symbol *)); }

long binary_read_symbols(xof_file *file, xof_symbol **symbols) {
  auto *data = static_cast<xof_section *>(file->tdata);
  if (!data || file->direction == xof_direction_write) {
    symbols[0] = nullptr;
    return 0;
  }
  auto *syms = static_cast<xof_symbol *>(xof_zalloc(file, 3 * sizeof(xof_symbol)));
  if (!syms)
    return 0;
  const char *suffixes[3] = {"start", "end", "size"};
  const xof_vma values[3] = {0, data->raw_size, data->raw_size};
  for (int i = 0; i < 3; i++) {
    syms[i].the_file = file;
    syms[i].name = binary_symbol_name(file, suffixes[i]);
    syms[i].value = values[i];
    syms[i].flags = SYM_GLOBAL;
    syms[i].section = i < 2 ? data : &xof_abs_section;
    symbols[i] = &syms[i];
  }
  symbols[3] = nullptr;
  return 3;
}

bool binary_add_contents(xof_file *file, xof_section *section, const void *data,
                         xof_file_ptr offset, size_t count) {
  if (count == 0)
    return true;
  if (file->tdata != &layout_done) {
    lay_out(file);
    file->tdata = &layout_done;
  }
  if (!(section->flags & (SEC_LOAD | SEC_ALLOC)) || (section->flags & SEC_NEVER_LOAD))
    return true;
  return _xof_generic_set_section_contents(file, section, data, offset, count);
}
