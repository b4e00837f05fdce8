// Queries and setters on an open file, and saving a file's state while a
// recogniser probes it.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "xof/elf.h"
#include "xof/xof_internal.h"

// Only an object file has relocations to ask its target about. For other formats the result is -1
// with the error set, so callers must test for a negative value before using it as a size.
long xof_get_reloc_upper_bound(xof_file *file, xof_section *section) {
  if (file->format != xof_format_object) {
    xof_set_error(xof_error_invalid_operation);
    return -1;
  }
  return file->target->get_reloc_upper_bound(file, section);
}

long xof_read_relocs(xof_file *file, xof_section *section, xof_reloc **relocs,
                     xof_symbol **symbols) {
  if (file->format != xof_format_object) {
    xof_set_error(xof_error_invalid_operation);
    return -1;
  }
  return file->target->read_relocs(file, section, relocs, symbols);
}

// Keeps the caller's array without copying it, so it must stay alive as long as the section may
// use it.
void xof_set_reloc(xof_file *, xof_section *section, xof_reloc **relocs, uint32_t count) {
  section->orelocation = relocs;
  section->reloc_count = count;
}

bool xof_set_file_flags(xof_file *file, uint32_t flags) {
  if (file->format != xof_format_object) {
    xof_set_error(xof_error_wrong_format);
    return false;
  }
  // Flags can be set only on a file that is purely for output; one that is also read is refused.
  if (file->direction == xof_direction_read || file->direction == xof_direction_both) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  file->flags = flags;
  // Tests that the flags are a subset of what the target supports: 0x5 against a supported 0x3
  // leaves 0x1 and is refused.
  if ((flags & file->target->supported_file_flags) != flags) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  return true;
}

bool xof_set_start_address(xof_file *file, xof_vma address) {
  file->start_address = address;
  return true;
}

// The value is narrowed to the width of xof_vma without an error, so use xof_scan_vma_fits on the
// same text to detect a number that is too large.
xof_vma xof_scan_vma(const char *text, const char **end, int base) {
  char *stop;
  unsigned long value = strtoul(text, &stop, base);
  if (end)
    *end = stop;
  return xof_vma(value);
}

bool xof_scan_vma_fits(const char *text, int base) {
  // Skips the blanks and the sign that strtoul would accept, so that the magnitude is tested. "-1"
  // is then judged as 1, where strtoull would have turned it into a huge value.
  const char *digits = text + std::strspn(text, " \t\n\v\f\r");
  if (*digits == '-' || *digits == '+') ++digits;
  // strtoull sets ERANGE on overflow but does not clear it on success, so errno is zeroed first
  // and read only after the call.
  errno = 0;
  return std::strtoull(digits, nullptr, base) <= 0xffffffffull && errno != ERANGE;
}

namespace {

// The backend pointer may be cast only for the ELF flavour. A null file also gives null, which
// makes the printers below use the plain format.
const xof_elf_backend *elf_backend_of(const xof_file *file) {
  if (!file || file->target->flavour != xof_flavour_elf)
    return nullptr;
  return static_cast<const xof_elf_backend *>(file->target->backend_data);
}

}  // namespace

// Without a backend hook the buffer needs 9 bytes, eight digits and the terminator: 0x1000 becomes
// "00001000".
void xof_sprintf_vma(xof_file *file, char *buffer, xof_vma address) {
  const xof_elf_backend *backend = elf_backend_of(file);
  if (backend && backend->sprintf_vma)
    backend->sprintf_vma(file, buffer, address);
  else
    snprintf(buffer, 9, "%08" PRIx32, address);
}

void xof_fprintf_vma(xof_file *file, FILE *stream, xof_vma address) {
  const xof_elf_backend *backend = elf_backend_of(file);
  if (backend && backend->fprintf_vma)
    backend->fprintf_vma(file, stream, address);
  else
    fprintf(stream, "%08" PRIx32, address);
}

// Moves the file's state aside and leaves it looking newly opened for a recogniser. The copy is
// shallow, so a successful save must be followed by either xof_preserve_restore or
// xof_preserve_finish. `marker` is not set here and must be initialised by the caller.
bool xof_preserve_save(xof_file *file, xof_preserve *preserve) {
  preserve->tdata = file->tdata;
  preserve->arch_info = file->arch_info;
  preserve->flags = file->flags;
  preserve->sections = file->sections;
  preserve->section_tail = file->section_tail;
  preserve->section_count = file->section_count;
  preserve->section_table = file->section_table;
  // A file's own section count: the table grows with its sections, so a
  // link of a thousand small objects does not clear a large table for each.
  if (!xof_hash_table_init_sized(&file->section_table, _xof_section_hash_new_entry,
                                 XOF_SECTION_HASH_SIZE)) {
    // The other fields are reset only after this point, so putting the table back is enough to
    // leave the file unchanged.
    file->section_table = preserve->section_table;
    return false;
  }
  file->section_table.spread = true;
  file->tdata = nullptr;
  file->arch_info = &xof_default_arch;
  file->flags &= XOF_IN_MEMORY;
  file->sections = nullptr;
  // The tail of an empty list is the address of the head pointer, so the first section added
  // becomes the head.
  file->section_tail = &file->sections;
  file->section_count = 0;
  return true;
}

void xof_preserve_restore(xof_file *file, xof_preserve *preserve) {
  // The probe's own table must be freed before the saved one is copied over it, or its memory
  // would be lost.
  xof_hash_table_free(&file->section_table);
  file->tdata = preserve->tdata;
  file->arch_info = preserve->arch_info;
  file->flags = preserve->flags;
  file->section_table = preserve->section_table;
  file->sections = preserve->sections;
  file->section_tail = preserve->section_tail;
  file->section_count = preserve->section_count;
  // A null marker means there is nothing to release. It is cleared afterwards so that the same
  // memory is not released twice.
  if (preserve->marker) {
    xof_release(file, preserve->marker);
    preserve->marker = nullptr;
  }
}

// Used when the new state is kept: only the saved section table is freed, so `preserve` must not
// be restored afterwards.
void xof_preserve_finish(xof_file *, xof_preserve *preserve) {
  xof_hash_table_free(&preserve->section_table);
}
