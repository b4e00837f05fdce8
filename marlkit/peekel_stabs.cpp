// peekel's raw stabs display.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "marlkit/peekel.h"
#include "marlkit/tool.h"
#include "xof/stabs.h"
#include "xof/xof.h"

namespace {

constexpr size_t STAB_SIZE = 12;

// Reads a whole section; nullptr after a message when it cannot be read.
std::unique_ptr<std::vector<uint8_t>> read_stabs(xof_file *file, xof_section *section) {
  auto data = std::make_unique<std::vector<uint8_t>>();
  const bool in_memory = (section->flags & SEC_IN_MEMORY) && section->contents;
  // A section larger than its file is refused before anything is allocated.
  if (!in_memory && uint64_t(section->raw_size) > uint64_t(xof_get_size(file))) {
    xof_set_error(xof_error_file_truncated);
  } else {
    data->resize(section->raw_size);
    if (xof_get_section_contents(file, section, data->data(), 0, section->raw_size)) return data;
  }
  tool_error("Reading %s section of %s failed: %s", section->name, file->filename,
             xof_error_text(xof_get_error()));
  dump_exit_status = 1;
  return nullptr;
}

// The string section of a pair; nullptr after a message when it is missing
// or cannot be read.
std::unique_ptr<std::vector<uint8_t>> read_strings(xof_file *file, const char *name) {
  xof_section *section = xof_get_section_by_name(file, name);
  if (!section) {
    std::printf("No %s section present\n\n", name);
    return nullptr;
  }
  return read_stabs(file, section);
}

void dump_print_stabs(xof_file *file, const char *name, const std::vector<uint8_t> &stabs,
                      const std::vector<uint8_t> &strings, uint64_t &next_base) {
  const xof_target *t = file->target;
  uint64_t base = 0;
  std::printf("Contents of %s section:\n\n", name);
  std::printf("Symnum n_type n_othr n_desc n_value  n_strx String");
  long number = -1;
  // Only whole entries are read; a ragged tail is ignored.
  for (size_t at = 0; at + STAB_SIZE <= stabs.size(); at += STAB_SIZE, ++number) {
    const uint8_t *p = stabs.data() + at;
    uint32_t strx = t->header_get_32(p);
    uint8_t type = p[4];
    uint8_t other = p[5];
    uint16_t desc = t->header_get_16(p + 6);
    uint32_t value = t->header_get_32(p + 8);
    std::printf("\n%-6ld ", number);
    if (const char *type_name = xof_stab_type_name(type))
      std::printf("%-6s", type_name);
    else if (type == 0)
      std::printf("HdrSym");
    else
      std::printf("%-6d", type);
    std::printf(" %-6d %-6d ", other, desc);
    xof_fprintf_vma(file, stdout, value);
    std::printf(" %-6lu", (unsigned long)strx);
    if (type == 0) {
      // Start of the next unit's strings.
      base = next_base;
      next_base += value;
    } else if (base + strx < strings.size()) {
      // The text ends at its NUL or at the end of the section.
      const char *s = reinterpret_cast<const char *>(strings.data()) + base + strx;
      size_t room = strings.size() - (base + strx);
      std::printf(" %.*s", int(strnlen(s, room)), s);
    } else {
      std::printf(" *");
    }
  }
  std::printf("\n\n");
}

bool is_stab_section(const char *section_name, const char *stab_name) {
  size_t len = std::strlen(stab_name);
  if (std::strncmp(section_name, stab_name, len) != 0) return false;
  const char *rest = section_name + len;
  return *rest == '\0' || (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9');
}

void dump_stabs_section(xof_file *file, const char *stab_name, const char *string_name) {
  std::unique_ptr<std::vector<uint8_t>> strings;
  uint64_t next_base = 0;
  for (xof_section *s = file->sections; s; s = s->next) {
    if (!is_stab_section(s->name, stab_name)) continue;
    if (!strings) {
      strings = read_strings(file, string_name);
      if (!strings) return;
    }
    if (auto stabs = read_stabs(file, s))
      dump_print_stabs(file, s->name, *stabs, *strings, next_base);
  }
}

}  // namespace

void dump_stabs(xof_file *file) {
  dump_stabs_section(file, ".stab", ".stabstr");
  dump_stabs_section(file, ".stab.excl", ".stab.exclstr");
  dump_stabs_section(file, ".stab.index", ".stab.indexstr");
  dump_stabs_section(file, "$TRZ_SYMBOLS$", "$TRZ_STRINGS$");
}
