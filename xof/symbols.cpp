// Symbols: the generic symbol operations, class letters and the dumper's
// symbol line head.
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "xof/xof.h"

namespace {

// One row of the name lookup, which comes before the flag lookup. Letters are stored as a local
// symbol shows them; xof_symbol_class_letter raises them for globals.
struct section_letter_row {
  const char *prefix;
  char letter;
};
// Tried in this order; the first prefix the section name begins with wins.
constexpr section_letter_row section_letters[] = {
    {".bss", 'b'},     {"code", 't'},     {".data", 'd'},   {"*DEBUG*", 'N'},
    {".debug", 'N'},   {".drectve", 'i'}, {".edata", 'e'},  {".fini", 't'},
    {".idata", 'i'},   {".init", 't'},    {".pdata", 'p'},  {".rdata", 'r'},
    {".rodata", 'r'},  {".sbss", 's'},    {".scommon", 'c'}, {".sdata", 'g'},
    {".text", 't'},    {"vars", 'd'},     {"zerovars", 'b'},
};

// Matches by prefix, so suffixed names share their family's letter: .text.startup gives 't', and
// .init_array gives 't' through .init. The '?' result tells the caller to try the section flags.
char letter_of_section_name(const char *name) {
  for (const section_letter_row &row : section_letters)
    if (strncmp(name, row.prefix, strlen(row.prefix)) == 0)
      return row.letter;
  return '?';
}

// The order of the tests decides when several flags are set: code beats data, and read-only beats
// small data, so SEC_DATA | SEC_READONLY | SEC_SMALL_DATA gives 'r'.
char letter_of_section_flags(uint32_t flags) {
  if (flags & SEC_CODE)
    return 't';
  if (flags & SEC_DATA) {
    if (flags & SEC_READONLY)
      return 'r';
    if (flags & SEC_SMALL_DATA)
      return 'g';
    return 'd';
  }
  // Reached only without SEC_CODE and SEC_DATA. Lack of contents is tested before debugging and
  // read-only, so an empty read-only section gives 'b', not 'n'.
  if (!(flags & SEC_HAS_CONTENTS))
    return (flags & SEC_SMALL_DATA) ? 's' : 'b';
  if (flags & SEC_DEBUGGING)
    return 'N';
  if (flags & SEC_READONLY)
    return 'n';
  return '?';
}

}  // namespace

// Allocates just the shared record. A format with a larger symbol record must bind its own
// make_empty_symbol, or its code would reach past this allocation.
xof_symbol *_xof_generic_make_empty_symbol(xof_file *file) {
  auto *symbol = static_cast<xof_symbol *>(xof_zalloc(file, sizeof(xof_symbol)));
  if (symbol)
    symbol->the_file = file;
  return symbol;
}

bool xof_is_local_label(xof_file *file, const xof_symbol *symbol) {
  if (symbol->flags & (SYM_GLOBAL | SYM_WEAK | SYM_SECTION_SYM))
    return false;
  // The target's slot may read the name at once, as the generic one does, so a nameless symbol
  // must stop here.
  if (!symbol->name)
    return false;
  return file->target->is_local_label_name(file, symbol->name);
}

// With leading_char '_', "L5" is local; with any other, ".L5" is, and so is every other name
// starting with a dot. An empty name matches neither.
bool xof_generic_is_local_label_name(xof_file *file, const char *name) {
  char local = file->target->leading_char == '_' ? 'L' : '.';
  return name[0] == local;
}

// Only an object file opened purely for writing accepts a symbol table; otherwise the file is left
// unchanged.
bool xof_set_symtab(xof_file *file, xof_symbol **symbols, uint32_t count) {
  if (file->format != xof_format_object || file->direction == xof_direction_read ||
      file->direction == xof_direction_both) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  // Keeps the caller's pointer without copying, so the array must stay valid for as long as the
  // file uses it.
  file->outsymbols = symbols;
  file->symcount = count;
  return true;
}

void xof_print_symbol_value_and_flags(xof_file *file, FILE *stream, const xof_symbol *symbol) {
  uint32_t flags = symbol->flags;
  xof_vma value = symbol->value;
  if (symbol->section)
    value += symbol->section->vma;
  xof_fprintf_vma(file, stream, value);
  char scope = ' ';
  // '!' exposes the contradictory case of a symbol marked both local and global.
  if ((flags & SYM_LOCAL) && (flags & SYM_GLOBAL))
    scope = '!';
  else if (flags & SYM_LOCAL)
    scope = 'l';
  else if (flags & SYM_GLOBAL)
    scope = 'g';
  char kind = ' ';
  if (flags & SYM_FUNCTION)
    kind = 'F';
  else if (flags & SYM_FILE)
    kind = 'f';
  else if (flags & SYM_OBJECT)
    kind = 'O';
  // Each flag has a fixed column, with a blank when unset, so lines stay aligned: a plain global
  // function prints 'g', five blanks and 'F'. Debugging and dynamic share a column, and debugging
  // wins.
  fprintf(stream, " %c%c%c%c%c%c%c", scope, (flags & SYM_WEAK) ? 'w' : ' ',
          (flags & SYM_CONSTRUCTOR) ? 'C' : ' ', (flags & SYM_WARNING) ? 'W' : ' ',
          (flags & SYM_INDIRECT) ? 'I' : ' ',
          (flags & SYM_DEBUGGING) ? 'd' : (flags & SYM_DYNAMIC) ? 'D' : ' ', kind);
}

// The special sections and weakness are settled first, because their letters carry their own case;
// only the ordinary letters below follow the local or global scope.
char xof_symbol_class_letter(const xof_symbol *symbol) {
  const xof_section *section = symbol->section;
  uint32_t flags = symbol->flags;
  if (section && (section->flags & SEC_IS_COMMON))
    return 'C';
  if (section == &xof_und_section) {
    if (flags & SYM_WEAK)
      return (flags & SYM_OBJECT) ? 'v' : 'w';
    return 'U';
  }
  if (section == &xof_ind_section)
    return 'I';
  if (flags & SYM_WEAK)
    return (flags & SYM_OBJECT) ? 'V' : 'W';
  if (!(flags & (SYM_LOCAL | SYM_GLOBAL)))
    return '?';
  char letter;
  if (section == &xof_abs_section)
    letter = 'a';
  else if (!section)
    return '?';
  else {
    // The name takes precedence over the flags: a section called .data gives 'd' even if it is
    // marked SEC_CODE.
    letter = letter_of_section_name(section->name);
    if (letter == '?')
      letter = letter_of_section_flags(section->flags);
  }
  // A global in .text turns from 't' into 'T'. The cast keeps the table index from going negative
  // where char is signed.
  if (flags & SYM_GLOBAL)
    letter = char(char_toupper_table[static_cast<unsigned char>(letter)]);
  return letter;
}

// Case matters: 'w' and 'v' are undefined weak symbols, while 'W' and 'V' are defined ones.
bool xof_is_undefined_class_letter(char letter) {
  return letter == 'U' || letter == 'w' || letter == 'v';
}

// Sets only type, value and name. The stab fields keep what the caller had in them.
void xof_fill_symbol_info(const xof_symbol *symbol, xof_symbol_info *info) {
  info->type = xof_symbol_class_letter(symbol);
  if (xof_is_undefined_class_letter(info->type) || !symbol->section)
    info->value = 0;
  else
    info->value = symbol->section->vma + symbol->value;
  info->name = symbol->name;
}

void _xof_generic_get_symbol_info(xof_file *, xof_symbol *symbol, xof_symbol_info *info) {
  xof_fill_symbol_info(symbol, info);
}

// On a non-negative count from the reader, *out receives a malloc'd array that the caller must
// free, even when the count is 0. On the early zero return and on errors, *out and *element_size
// are not written.
long _xof_generic_read_symbols_compact(xof_file *file, bool dynamic, void **out,
                                       unsigned int *element_size) {
  const xof_target *t = file->target;
  long bytes = dynamic ? t->get_dynamic_symtab_upper_bound(file) : t->get_symtab_upper_bound(file);
  if (bytes == 0)
    return 0;
  if (bytes < 0) {
    xof_set_error(xof_error_no_symbols);
    return -1;
  }
  auto **symbols = static_cast<xof_symbol **>(xof_malloc(size_t(bytes)));
  if (!symbols) {
    xof_set_error(xof_error_no_symbols);
    return -1;
  }
  long count = dynamic ? t->read_dynamic_symtab(file, symbols) : t->read_symtab(file, symbols);
  if (count < 0) {
    free(symbols);
    xof_set_error(xof_error_no_symbols);
    return -1;
  }
  *out = symbols;
  *element_size = sizeof(xof_symbol *);
  return count;
}

// Each element is already a symbol pointer, so the existing symbol is returned and the caller's
// record stays unused.
xof_symbol *_xof_generic_compact_symbol_to_symbol(xof_file *, bool, const void *element,
                                                  xof_symbol *) {
  return *static_cast<xof_symbol *const *>(element);
}

// A qsort-style comparison of entries that begin with a uint32_t. Subtracting instead would wrap:
// 0 minus 0xffffffff is 1, which would sort 0 last.
int compare_index_entries(const void *a, const void *b) {
  uint32_t x = *static_cast<const uint32_t *>(a);
  uint32_t y = *static_cast<const uint32_t *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
