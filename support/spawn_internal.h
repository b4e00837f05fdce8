// Seams for tests: fork and sleep behind spawn_program, so that a test can
// make fork fail and see the back-off without waiting for it.
#pragma once

#include <cstdint>
#include <sys/resource.h>
#include <sys/types.h>

using spawn_fork_fn = pid_t (*)();
using spawn_sleep_fn = unsigned (*)(unsigned seconds);
// Null restores fork() / sleep().
void spawn_set_seams(spawn_fork_fn fork_fn, spawn_sleep_fn sleep_fn);

// The count cpu_time_used makes of a resource-usage record.
int32_t cpu_time_of(const struct rusage &usage);
