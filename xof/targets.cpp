// The target vector, the default target and target selection by name.
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "xof/xof.h"

// The order matters: name lookup and xof_search_for_target take the first match, and entry 0 is
// the fallback default. The loops stop at the null, so a new target goes before it and
// XOF_TARGET_VECTOR_LENGTH grows by one.
const xof_target *const xof_target_vector[XOF_TARGET_VECTOR_LENGTH] = {
    &xof_elf32_littlenios2_vec, &xof_elf32_little_vec, &xof_elf32_big_vec,
    &xof_srec_vec,              &xof_symbolsrec_vec,   &xof_tekhex_vec,
    &xof_binary_vec,            &xof_ihex_vec,         nullptr,
};

const xof_target *const xof_associated_vector[] = {nullptr};

namespace {

// Process-wide state: xof_set_default_target changes it for every later xof_find_target that falls
// back to the default.
const xof_target *default_vector = &xof_elf32_littlenios2_vec;

// Configuration triplets and the target each one stands for.
struct triplet_row {
  const char *pattern;
  const xof_target *target;
};
constexpr triplet_row triplet_table[] = {
    {"nios2-*-*", &xof_elf32_littlenios2_vec},
};

}  // namespace

const xof_target *xof_default_vector() { return default_vector; }

// Exact names win over triplets. "nios2-unknown-elf" equals no target name but matches
// "nios2-*-*", so it selects elf32-littlenios2.
const xof_target *find_target_by_name(const char *name) {
  for (const xof_target *const *t = xof_target_vector; *t; t++)
    if (strcmp(name, (*t)->target_name) == 0)
      return *t;
  for (const triplet_row &row : triplet_table)
    if (fnmatch(row.pattern, name, 0) == 0)
      return row.target;
  xof_set_error(xof_error_invalid_target);
  return nullptr;
}

// An unknown name leaves the previous default in force.
bool xof_set_default_target(const char *name) {
  if (default_vector && strcmp(name, default_vector->target_name) == 0)
    return true;
  const xof_target *target = find_target_by_name(name);
  if (!target)
    return false;
  default_vector = target;
  return true;
}

// An explicit name beats the environment variable, and the word "default" from either source
// selects the default target. On an unknown name file->target is untouched, but target_defaulted
// is already false.
const xof_target *xof_find_target(const char *name, xof_file *file) {
  const char *target_name = name ? name : getenv("VADIRARUZER");
  if (!target_name || strcmp(target_name, "default") == 0) {
    file->target_defaulted = true;
    file->target = default_vector ? default_vector : xof_target_vector[0];
    return file->target;
  }
  file->target_defaulted = false;
  const xof_target *target = find_target_by_name(target_name);
  if (!target)
    return nullptr;
  file->target = target;
  return target;
}

// The caller frees the array but not the strings, which belong to the target records.
const char **xof_target_list() {
  size_t n = XOF_TARGET_VECTOR_LENGTH;
  auto **names = static_cast<const char **>(xof_malloc(n * sizeof(char *)));
  if (!names)
    return nullptr;
  size_t out = 0;
  // Entry 0 is listed once even if the vector repeats it further on. Skipping can only shorten the
  // list, so the array always has room for the final null.
  for (const xof_target *const *t = xof_target_vector; *t; t++)
    if (t == xof_target_vector || *t != xof_target_vector[0])
      names[out++] = (*t)->target_name;
  names[out] = nullptr;
  return names;
}

// Stops at the first target the callback accepts. Finding none returns null without setting an
// error.
const xof_target *xof_search_for_target(bool (*search)(const xof_target *, void *),
                                        void *data) {
  for (const xof_target *const *t = xof_target_vector; *t; t++)
    if (search(*t, data))
      return *t;
  return nullptr;
}
