// Architecture records: one per machine of a processor architecture.
#pragma once

#include <cstdint>

struct xof_file;

enum : int {
  xof_arch_unknown = 0,
  xof_arch_nios2 = 61,
};

struct xof_arch_info {
  int bits_per_word;
  int bits_per_address;
  int bits_per_byte;
  int arch;
  unsigned long mach;
  const char *arch_name;
  const char *printable_name;
  unsigned int section_align_power;
  bool the_default;  // the default machine of its architecture
  const xof_arch_info *(*compatible)(const xof_arch_info *a, const xof_arch_info *b);
  bool (*scan)(const xof_arch_info *info, const char *name);
  const xof_arch_info *next;  // next machine of the same architecture
};

// Given to files whose architecture is not set; not in the list.
extern const xof_arch_info xof_default_arch;
// The two Nios II machine records (machine 0, the default, then machine 1).
extern const xof_arch_info xof_nios2_arch;
extern const xof_arch_info xof_nios2_arch_mach1;

// The known architectures: a NULL-terminated array of chains.
extern const xof_arch_info *const xof_archures_list[];

const xof_arch_info *xof_scan_arch(const char *name);
// malloc'd NULL-terminated array of every record's printable name.
const char **xof_arch_list();
const xof_arch_info *xof_lookup_arch(int arch, unsigned long mach);
const char *xof_printable_arch_mach(int arch, unsigned long mach);
unsigned int xof_arch_mach_octets_per_byte(int arch, unsigned long mach);

const xof_arch_info *xof_get_arch_info(const xof_file *file);
void xof_set_arch_info(xof_file *file, const xof_arch_info *info);
int xof_get_arch(const xof_file *file);
unsigned long xof_get_mach(const xof_file *file);
unsigned int xof_arch_bits_per_byte(const xof_file *file);
unsigned int xof_arch_bits_per_address(const xof_file *file);
const char *xof_printable_name(const xof_file *file);
unsigned int xof_octets_per_byte(const xof_file *file);
// set_arch_mach slot of the binary target.
bool xof_default_set_arch_mach(xof_file *file, int arch, unsigned long mach);
const xof_arch_info *xof_arch_get_compatible(const xof_file *a, const xof_file *b,
                                             bool accept_unknowns);

const xof_arch_info *xof_default_compatible(const xof_arch_info *a, const xof_arch_info *b);
bool xof_default_scan(const xof_arch_info *info, const char *name);
// Compatibility of the Nios II records: a when both are of one architecture.
const xof_arch_info *nios2_compatible(const xof_arch_info *a, const xof_arch_info *b);
