// Architecture records and the generic operations on them.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "support/alloc.h"
#include "xof/xof.h"

// Holds the constant architecture records and finds them by name or by architecture and machine
// number. Each entry of xof_archures_list heads a chain linked through `next`; find_arch walks the
// chains in order and the first record accepted wins. A file only points at its record, so the
// per-file queries read through arch_info and need it set. xof_default_arch is on no chain, so no
// search returns it; a file receives it when xof_default_set_arch_mach finds no match.
const xof_arch_info xof_default_arch = {
    32, 32, 8, xof_arch_unknown, 0, "unknown", "unknown", 2, true,
    xof_default_compatible, xof_default_scan, nullptr,
};

const xof_arch_info xof_nios2_arch_mach1 = {
    32, 32, 8, xof_arch_nios2, 1, "nios2", "nios2", 3, false,
    nios2_compatible, xof_default_scan, nullptr,
};

// Heads the chain, so it wins when a name fits both records, as "nios2" does, since they share
// their printable name.
const xof_arch_info xof_nios2_arch = {
    32, 32, 8, xof_arch_nios2, 0, "nios2", "nios2", 3, true,
    nios2_compatible, xof_default_scan, &xof_nios2_arch_mach1,
};

const xof_arch_info *const xof_archures_list[] = {&xof_nios2_arch, nullptr};

namespace {

// Machine numbers that the name scanner knows, and the pair each names.
struct arch_number_row {
  unsigned long number;
  int arch;
  unsigned long mach;
};
// The first row with the scanned number decides. 68020 gives the pair 2 and 4, so only a record
// with that architecture and machine accepts it.
constexpr arch_number_row arch_numbers[] = {
    {1, 2, 1},          {3, 2, 3},          {4, 2, 4},         {5, 2, 5},
    {6, 2, 6},          {7, 2, 7},          {8, 2, 8},         {68000, 2, 1},
    {68010, 2, 3},      {68020, 2, 4},      {68030, 2, 5},     {68040, 2, 6},
    {68060, 2, 7},      {68332, 2, 8},      {5200, 2, 9},      {5206, 2, 10},
    {5307, 2, 11},      {5407, 2, 12},      {5282, 2, 13},     {3000, 8, 3000},
    {4000, 8, 4000},    {6000, 23, 6000},   {32000, 10, 32000}, {7410, 32, 45},
    {7708, 32, 48},     {7729, 32, 61},     {7750, 32, 64},
};

// Also serves as a plain visitor: an `accept` that always returns false is called on every record.
template <typename F> const xof_arch_info *find_arch(F &&accept) {
  for (const xof_arch_info *const *chain = xof_archures_list; *chain; chain++)
    for (const xof_arch_info *ap = *chain; ap; ap = ap->next)
      if (accept(ap))
        return ap;
  return nullptr;
}

}  // namespace

const xof_arch_info *xof_scan_arch(const char *name) {
  return find_arch([&](const xof_arch_info *ap) { return ap->scan(ap, name); });
}

// The caller owns the returned array but not the strings in it. Returns null when the allocation
// fails.
const char **xof_arch_list() {
  // Starts at 1 to leave room for the closing null: two records make n = 3.
  size_t n = 1;
  // The comma expression counts the record and then yields false, which keeps the walk going.
  find_arch([&](const xof_arch_info *) { return n++, false; });
  auto **names = static_cast<const char **>(xof_malloc(n * sizeof(char *)));
  if (!names)
    return nullptr;
  size_t i = 0;
  find_arch([&](const xof_arch_info *ap) { return names[i++] = ap->printable_name, false; });
  names[i] = nullptr;
  return names;
}

const xof_arch_info *xof_lookup_arch(int arch, unsigned long mach) {
  return find_arch([&](const xof_arch_info *ap) {
    // Machine 0 also matches the record marked as default, whatever its own machine number is.
    return ap->arch == arch && (ap->mach == mach || (mach == 0 && ap->the_default));
  });
}

const char *xof_printable_arch_mach(int arch, unsigned long mach) {
  const xof_arch_info *ap = xof_lookup_arch(arch, mach);
  return ap ? ap->printable_name : "UNKNOWN!";
}

// An 8-bit byte gives 8 / 8 = 1, which is also the answer for a pair that has no record.
unsigned int xof_arch_mach_octets_per_byte(int arch, unsigned long mach) {
  const xof_arch_info *ap = xof_lookup_arch(arch, mach);
  return ap ? unsigned(ap->bits_per_byte) / 8 : 1;
}

const xof_arch_info *xof_get_arch_info(const xof_file *file) { return file->arch_info; }
void xof_set_arch_info(xof_file *file, const xof_arch_info *info) { file->arch_info = info; }
int xof_get_arch(const xof_file *file) { return file->arch_info->arch; }
unsigned long xof_get_mach(const xof_file *file) { return file->arch_info->mach; }
unsigned int xof_arch_bits_per_byte(const xof_file *file) {
  return unsigned(file->arch_info->bits_per_byte);
}
unsigned int xof_arch_bits_per_address(const xof_file *file) {
  return unsigned(file->arch_info->bits_per_address);
}
const char *xof_printable_name(const xof_file *file) { return file->arch_info->printable_name; }

unsigned int xof_octets_per_byte(const xof_file *file) {
  return xof_arch_mach_octets_per_byte(xof_get_arch(file), xof_get_mach(file));
}

bool xof_default_set_arch_mach(xof_file *file, int arch, unsigned long mach) {
  const xof_arch_info *ap = xof_lookup_arch(arch, mach);
  if (ap) {
    file->arch_info = ap;
    return true;
  }
  // Even on failure the file is left with a valid record, so the queries that read through
  // arch_info still work.
  file->arch_info = &xof_default_arch;
  xof_set_error(xof_error_bad_value);
  return false;
}

const xof_arch_info *xof_arch_get_compatible(const xof_file *a, const xof_file *b,
                                             bool accept_unknowns) {
  // When both are unknown, `a` is the one examined below.
  const xof_file *unknown = nullptr;
  if (a->arch_info->arch == xof_arch_unknown)
    unknown = a;
  else if (b->arch_info->arch == xof_arch_unknown)
    unknown = b;
  if (unknown) {
    if (accept_unknowns || strcmp(unknown->target->target_name, "binary") == 0)
      return unknown->arch_info;
    return nullptr;
  }
  return a->arch_info->compatible(a->arch_info, b->arch_info);
}

// With equal architecture and word size the higher machine number wins: 1 against 3 gives the
// record with 3. On a tie the result is `a`.
const xof_arch_info *xof_default_compatible(const xof_arch_info *a, const xof_arch_info *b) {
  if (a->arch != b->arch || a->bits_per_word != b->bits_per_word)
    return nullptr;
  return b->mach > a->mach ? b : a;
}

// Machine numbers are ignored, so the result depends on argument order: the first record is
// returned.
const xof_arch_info *nios2_compatible(const xof_arch_info *a, const xof_arch_info *b) {
  return a->arch == b->arch ? a : nullptr;
}

// Tries the forms from strictest to loosest. The first two steps can only accept; from step 4 on,
// what remains of the name settles the answer.
bool xof_default_scan(const xof_arch_info *info, const char *name) {
  // 1. The architecture name of the default machine, or the printable name.
  if ((strcasecmp(name, info->arch_name) == 0 && info->the_default) ||
      strcasecmp(name, info->printable_name) == 0)
    return true;

  size_t arch_len = strlen(info->arch_name);
  const char *colon = strchr(info->printable_name, ':');
  if (!colon) {
    // 2. "<arch>[:]<printable name>".
    if (strncasecmp(name, info->arch_name, arch_len) == 0) {
      // Both "nios2:nios2" and "nios2nios2" are accepted here.
      const char *rest = name + arch_len;
      if (*rest == ':')
        rest++;
      if (strcasecmp(rest, info->printable_name) == 0)
        return true;
    }
  } else {
    // 3. The printable name without its colon.
    size_t before = size_t(colon - info->printable_name);
    // A printable name "foo:bar" is matched by "foobar".
    if (strncasecmp(name, info->printable_name, before) == 0 &&
        strcasecmp(name + before, colon + 1) == 0)
      return true;
  }

  // 4. Skip what matches the architecture name, then one ':'.
  const char *p = name;
  const char *a = info->arch_name;
  // Unlike the comparisons above, this one is case-sensitive, and it may stop partway through the
  // architecture name.
  while (*p && *a && *p == *a)
    p++, a++;
  if (*p == ':')
    p++;
  // Nothing is left to name a machine, as in "nios2:", so only the default record accepts.
  if (*p == '\0')
    return info->the_default;

  // 5. A machine number.
  if (!char_has_class(static_cast<unsigned char>(*p), CHAR_DIGIT))
    return false;
  // Conversion stops at the first character that is not a digit, so text after the number has no
  // effect.
  unsigned long number = strtoul(p, nullptr, 10);
  for (const arch_number_row &row : arch_numbers)
    if (row.number == number)
      return row.arch == info->arch && row.mach == info->mach;
  return false;
}
