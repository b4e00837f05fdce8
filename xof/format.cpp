// Format recognition: which target's recogniser claims a file, and with
// which format.
#include <cstdio>
#include <cstdlib>

#include "xof/xof_internal.h"

namespace {

// Settles the format of a file, by probing targets on files open for reading and by asking the
// target already set on files open for writing. A check puts one target after another into the
// file, lets its recogniser for the wanted format look from offset 0, and sorts the answers into
// matches and member failures. A single survivor becomes the file's target; several are an
// ambiguity whose names the caller may receive. A format, once settled, is kept: later calls just
// compare against it.
constexpr const char *format_names[] = {"unknown", "object", "archive", "core"};

bool in_vector(const xof_target *const *vector, const xof_target *target) {
  for (; *vector; vector++)
    if (*vector == target)
      return true;
  return false;
}

}  // namespace

const char *xof_format_string(xof_format format) {
  if (format >= xof_format_count)
    return "invalid";
  // The enum value is the index, so the names must stay in the enum's order.
  return format_names[format];
}

bool xof_check_format(xof_file *file, xof_format format) {
  return xof_check_format_matches(file, format, nullptr);
}

bool xof_check_format_matches(xof_file *file, xof_format format, char ***matching) {
  return _xof_check_format_matches_in(file, format, matching, xof_target_vector,
                                      xof_default_vector());
}

bool _xof_check_format_matches_in(xof_file *file, xof_format format, char ***matching,
                                  const xof_target *const *vector,
                                  const xof_target *default_target) {
  if ((file->direction != xof_direction_read && file->direction != xof_direction_both) ||
      file->format >= xof_format_count || format >= xof_format_count) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (file->format != xof_format_unknown)
    return file->format == format;

  // Starting from one keeps the allocation non-zero even for an empty vector. Three targets give a
  // length of 4 and a block of 8 slots: matches from slot 0, member failures from slot 4.
  size_t vector_length = 1;
  for (const xof_target *const *t = vector; *t; t++)
    vector_length++;
  if (matching)
    *matching = nullptr;
  // First half: full matches; second half: targets whose recogniser failed
  // only because of an archive's members.
  auto **candidates =
      static_cast<const xof_target **>(xof_malloc(2 * vector_length * sizeof(xof_target *)));
  if (!candidates)
    return false;
  const xof_target **members = candidates + vector_length;

  const xof_target *saved_target = file->target;
  int match_count = 0;
  int member_count = 0;
  const xof_target *preferred_member = nullptr;

  // Every failure leaves the file as it was: format unknown, old target.
  auto fail = [&](xof_error error, bool set_error) {
    file->target = saved_target;
    file->format = xof_format_unknown;
    if (set_error)
      xof_set_error(error);
    free(candidates);
    return false;
  };
  auto succeed = [&](const xof_target *target) {
    file->target = target;
    free(candidates);
    return true;
  };

  // Set before probing, so that recognisers run with the wanted format in place; fail takes it
  // back.
  file->format = format;

  // A target named beforehand gets the first say, and its match ends the search without asking the
  // others.
  if (!file->target_defaulted) {
    if (xof_seek(file, 0, SEEK_SET) != 0)
      return fail(xof_error_none, false);
    const xof_target *right = file->target->check_format[format](file);
    if (right)
      return succeed(right);
    if (format == xof_format_archive && saved_target == &xof_binary_vec)
      return fail(xof_error_format_not_recognized, true);
    // Otherwise every target is tried, as if none had been named.
  }

  for (const xof_target *const *t = vector; *t; t++) {
    const xof_target *probe = *t;
    // The binary target accepts anything: it is never guessed.
    if (probe == &xof_binary_vec)
      continue;
    file->target = probe;
    if (xof_seek(file, 0, SEEK_SET) != 0)
      return fail(xof_error_none, false);
    // Preset so that a recogniser returning null without an error of its own counts as a mismatch,
    // not as whatever an earlier probe left behind.
    xof_set_error(xof_error_wrong_format);
    const xof_target *right = probe->check_format[format](file);
    if (right) {
      // The default target wins at once, even when earlier targets matched too.
      if (right == default_target)
        return succeed(right);
      candidates[match_count++] = right;
      continue;
    }
    xof_error error = xof_get_error();
    if (error == xof_error_wrong_member_format || error == xof_error_format_ambiguous) {
      members[member_count++] = probe;
      // Once this holds the default target, later member failures no longer displace it.
      if (preferred_member != default_target)
        preferred_member = probe;
    } else if (error != xof_error_wrong_format) {
      return fail(error, false);
    }
  }

  if (match_count == 0) {
    if (preferred_member && preferred_member == default_target)
      return succeed(default_target);
    // With no full match the member failures take over as candidates, so a lone target that
    // stumbled just over members is still accepted.
    for (int i = 0; i < member_count; i++)
      candidates[i] = members[i];
    match_count = member_count;
  }

  if (match_count > 1 && matching) {
    for (int i = 0; i < match_count; i++)
      if (in_vector(xof_associated_vector, candidates[i])) {
        candidates[0] = candidates[i];
        match_count = 1;
        break;
      }
  }

  if (match_count == 1)
    return succeed(candidates[0]);
  if (match_count == 0)
    return fail(xof_error_format_not_recognized, true);

  // Ambiguous: hand out the names, in vector order of probing.
  if (matching) {
    // The names belong to the targets; only the array is allocated here, and it passes to the
    // caller.
    auto **names = static_cast<char **>(xof_malloc((match_count + 1) * sizeof(char *)));
    if (names) {
      for (int i = 0; i < match_count; i++)
        names[i] = const_cast<char *>(candidates[i]->target_name);
      names[match_count] = nullptr;
    }
    *matching = names;
  }
  return fail(xof_error_format_ambiguous, true);
}

bool xof_set_format(xof_file *file, xof_format format) {
  if (file->direction == xof_direction_read || file->direction == xof_direction_both ||
      file->format >= xof_format_count || format >= xof_format_count) {
    xof_set_error(xof_error_invalid_operation);
    return false;
  }
  if (file->format != xof_format_unknown)
    return file->format == format;
  // Set before the call so that the target's set_format sees it, and reset on refusal so that a
  // later call can try again.
  file->format = format;
  if (!file->target->set_format[format](file)) {
    file->format = xof_format_unknown;
    return false;
  }
  return true;
}
