// Fuzz target: the whole assembler over one source text, with options chosen
// by the first byte.
//
// The assembler keeps its state in globals and ends by exiting, and a fork
// per input costs milliseconds, so the target runs it in this process and
// puts the state back afterwards:
// - the libraries' variables live in two sections of their own (see
//   kymat_fuzz_sections.h), copied back from a snapshot taken at start-up;
// - every block allocated during a run is recorded and the ones still live
//   at the end are freed, streams and descriptors the run opened are closed;
// - blocks the libraries' static initialisers made keep their contents from
//   the snapshot too: operator delete leaves them alive during a run and
//   their bytes are put back afterwards;
// - exit (the target is linked with --wrap=exit) jumps back here;
// - an internal error of a fuzzing build exits with a status of its own
//   (see messages.cpp), which fails the input like any status but 0 and 1;
// - an input that asks for more work than the budget below is abandoned.
#include <fcntl.h>
#include <poll.h>
#include <getopt.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kymat/driver.h"

extern "C" {
extern char __start_kymat_fuzz_data[] __attribute__((weak));
extern char __stop_kymat_fuzz_data[] __attribute__((weak));
extern char __start_kymat_fuzz_bss[] __attribute__((weak));
extern char __stop_kymat_fuzz_bss[] __attribute__((weak));
void __real_exit(int status);
int __lsan_do_recoverable_leak_check();
FILE* __real_fopen(const char* path, const char* mode);
FILE* __real_fdopen(int fd, const char* mode);
int __real_fclose(FILE* f);
int __real___cxa_atexit(void (*fn)(void*), void* arg, void* dso);
int __real___cxa_guard_acquire(uint64_t* guard);
}

namespace {

bool in_run = false;
jmp_buf run_end;
int run_status = 0;

// The work budget.  An input that asks for far more work than its size
// suggests (ten million repetitions of a line, macros whose expansion
// doubles at each level, gigabytes of output) is out of scope and is
// abandoned, not reported: the assembler itself does all it is asked.
// Within these caps any input ends within a second of CPU time under
// the sanitizers, while a path quadratic in the statements,
// symbols or fragments of an input still shows as a slow input.
struct work_cap {
  const char* what;
  unsigned long long cap;
};
constexpr work_cap budget[] = {
    {"statements", 100000},
    {"messages", 20000},
    {"emissions", 100000},
    {"bytes of expansion text", 512u << 10},
    {"bytes of output", 16u << 20},
};
// Allocations of one run, followed by the target itself.
constexpr size_t allocation_cap = 250000;
unsigned long long spent[sizeof budget / sizeof *budget];
bool abandoned = false;

// A snapshot of one section.
struct section_copy {
  char* start = nullptr;
  size_t size = 0;
  char* saved = nullptr;
};
section_copy data_copy, bss_copy;

// Copies without the sanitizer's checks: the sections hold the redzones
// around instrumented variables.  Word by word, volatile so that the loop
// does not become a (checked) memcpy.
__attribute__((no_sanitize("address"))) void raw_copy(char* to, const char* from, size_t n) {
  size_t i = 0;
  if ((reinterpret_cast<uintptr_t>(to) | reinterpret_cast<uintptr_t>(from)) % 8 == 0)
    for (; i + 8 <= n; i += 8)
      *reinterpret_cast<volatile uint64_t*>(to + i) = *reinterpret_cast<const volatile uint64_t*>(from + i);
  for (; i < n; i++) static_cast<volatile char*>(to)[i] = static_cast<const volatile char*>(from)[i];
}

void snapshot(section_copy& c, char* start, char* stop) {
  if (!start || stop <= start) return;
  c.start = start;
  c.size = size_t(stop - start);
  c.saved = static_cast<char*>(mmap(nullptr, c.size, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (c.saved == MAP_FAILED) {
    c.saved = nullptr;
    return;
  }
  raw_copy(c.saved, c.start, c.size);
}

void restore(const section_copy& c) {
  if (c.saved) raw_copy(c.start, c.saved, c.size);
}

// Blocks allocated during a run: an append-only log plus an open-addressed
// index from address to log entry, both outside the heap (the hooks run
// inside malloc).
constexpr size_t log_capacity = size_t(1) << 22;
constexpr size_t index_slots = size_t(1) << 23;
uintptr_t* alloc_log = nullptr;  // 0: freed again during the run
uint32_t* slot_of_entry = nullptr;
uint32_t* index = nullptr;  // log entry + 1; 0 empty
size_t log_used = 0;
bool log_overflow = false;
bool tracking = false;

// Blocks made before the snapshot (by the libraries' static initialisers)
// belong to it: a run that frees one would leave the restored variables
// pointing at freed memory, so it is reported instead.
size_t static_entries = 0;
uintptr_t static_block_freed = 0;

// The libraries' own static blocks, with their contents at the snapshot.
struct static_block {
  char* at;
  size_t size;
  char* saved;
};
constexpr size_t max_static_blocks = 4096;
static_block library_blocks[max_static_blocks];
size_t library_block_count = 0;
bool* is_library_block = nullptr;  // per log entry


// The allocator hands out blocks of one size one after another: each page
// of blocks gets a group of 256 slots, at a place of its own in the index,
// so that neighbouring blocks share cache lines while no long runs of full
// slots form.
size_t slot_for(uintptr_t p) { return ((p >> 12) * 0x9E3779B97F4A7C15ull >> 40 << 8) | ((p >> 4) & 255); }

// Only the thread that runs the assembler is followed (the fuzzer has
// threads of its own).
thread_local bool runs_assembler = false;

void note_malloc(const volatile void* ptr, size_t) {
  if (!tracking || !ptr || !runs_assembler) return;
  if (log_used == log_capacity) {
    log_overflow = true;
    return;
  }
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  size_t s = slot_for(p) & (index_slots - 1);
  while (index[s]) s = (s + 1) & (index_slots - 1);
  alloc_log[log_used] = p;
  slot_of_entry[log_used] = uint32_t(s);
  index[s] = uint32_t(++log_used);
}

void note_free(const volatile void* ptr) {
  if (!tracking || !ptr || !runs_assembler) return;
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  size_t s = slot_for(p) & (index_slots - 1);
  while (index[s]) {
    size_t e = index[s] - 1;
    if (alloc_log[e] == p) {
      alloc_log[e] = 0;
      if (e < static_entries && is_library_block[e] && !static_block_freed) static_block_freed = p;
      return;
    }
    s = (s + 1) & (index_slots - 1);
  }
}

// Streams opened during a run.
constexpr size_t max_streams = 256;
FILE* streams[max_streams];
size_t stream_count = 0;

void note_stream(FILE* f) {
  if (in_run && f && stream_count < max_streams) streams[stream_count++] = f;
}

constexpr int max_fds = 1024;
bool open_before[max_fds];

// Which of the first descriptors are open, in one system call; the closed
// ones at the end of that range (the start of a gap).
constexpr int polled_fds = 128;
int find_open(bool* open) {
  pollfd fds[polled_fds];
  for (int i = 0; i < polled_fds; i++) fds[i] = pollfd{i, 0, 0};
  poll(fds, nfds_t(polled_fds), 0);
  int gap = 0;
  for (int i = 0; i < polled_fds; i++) {
    open[i] = !(fds[i].revents & POLLNVAL);
    gap = open[i] ? 0 : gap + 1;
  }
  return gap;
}

// Guards of the function-local statics first built during a run: cleared
// with their objects so the next run builds them again.
constexpr size_t max_guards = 4096;
uint64_t* guards[max_guards];
size_t guard_count = 0;

bool map_tables() {
  auto map = [](size_t bytes) -> void* {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  };
  alloc_log = static_cast<uintptr_t*>(map(log_capacity * sizeof(uintptr_t)));
  slot_of_entry = static_cast<uint32_t*>(map(log_capacity * sizeof(uint32_t)));
  index = static_cast<uint32_t*>(map(index_slots * sizeof(uint32_t)));
  is_library_block = static_cast<bool*>(map(log_capacity * sizeof(bool)));
  return alloc_log && slot_of_entry && index && is_library_block &&
         __sanitizer_install_malloc_and_free_hooks(note_malloc, note_free);
}

// Whether a block still live after start-up was made by the static
// initialiser of one of the assembler's sources (the fuzzer's own are named
// after its files).
bool made_by_library_initialiser(uintptr_t block) {
  void* trace[64];
  int thread;
  size_t n = __asan_get_alloc_stack(reinterpret_cast<void*>(block), trace, 64, &thread);
  for (size_t i = 0; i < n; i++) {
    char name[256];
    __sanitizer_symbolize_pc(trace[i], "%f", name, sizeof name);
    if (strncmp(name, "_GLOBAL__sub_I_", 15) == 0)
      return strncmp(name + 15, "Fuzzer", 6) != 0;
  }
  return false;
}

// Before the libraries' static initialisers.
__attribute__((constructor(101))) void follow_static_blocks() {
  runs_assembler = true;
  tracking = map_tables();
}

bool set_up() {
  if (!tracking) return false;
  tracking = false;
  static_entries = log_used;
  for (size_t e = 0; e < static_entries; e++)
    if (alloc_log[e] && made_by_library_initialiser(alloc_log[e])) {
      if (library_block_count == max_static_blocks) return false;
      static_block& b = library_blocks[library_block_count++];
      b.at = reinterpret_cast<char*>(alloc_log[e]);
      b.size = __sanitizer_get_allocated_size(b.at);
      b.saved = static_cast<char*>(malloc(b.size));
      if (!b.saved) return false;
      raw_copy(b.saved, b.at, b.size);
      is_library_block[e] = true;
    }
  std::sort(library_blocks, library_blocks + library_block_count,
            [](const static_block& x, const static_block& y) { return x.at < y.at; });
  // stdout's buffer is the program's own, not one a run allocates.
  static char stdout_buffer[BUFSIZ];
  setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  // The assembler's messages are not read: fewer writes.
  static char stderr_buffer[1 << 16];
  setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  snapshot(data_copy, __start_kymat_fuzz_data, __stop_kymat_fuzz_data);
  snapshot(bss_copy, __start_kymat_fuzz_bss, __stop_kymat_fuzz_bss);
  return data_copy.saved && bss_copy.saved;
}

const char* const option_choices[] = {nullptr, "--gdwarf2", "--gstabs", "-a", "-R", "-M",
                                      "-relax-all"};

std::string work_dir;
bool ready = false;

// The work of the run so far, as "statements 12, ..., allocations 34".
void print_work() {
  for (size_t i = 0; i < sizeof budget / sizeof *budget; i++)
    fprintf(stderr, "%s%s %llu", i ? ", " : "", budget[i].what, spent[i]);
  fprintf(stderr, ", allocations %zu", log_used - static_entries);
}

// Called by the fuzzing build of the assembler (see kymat_fuzz_sections.h).
void abandon_run(const char* what) {
  abandoned = true;
  if (getenv("KYMAT_FUZZ_BUDGET")) {
    fprintf(stderr, "kymat_fuzz: input abandoned: too many %s (", what);
    print_work();
    fprintf(stderr, ")\n");
  }
  longjmp(run_end, 1);
}

void run(const char* option, char* source, char* object) {
  char prog[] = "kymat";
  char dash_o[] = "-o";
  char opt_copy[32] = {};
  char* argv[6];
  int argc = 0;
  argv[argc++] = prog;
  if (option) {
    strncpy(opt_copy, option, sizeof opt_copy - 1);
    argv[argc++] = opt_copy;
  }
  argv[argc++] = dash_o;
  argv[argc++] = object;
  argv[argc++] = source;
  argv[argc] = nullptr;
  // The fuzzer opens descriptors of its own after start-up (its output).
  for (int fd = polled_fds, gap = find_open(open_before); fd < max_fds; fd++) {
    open_before[fd] = gap < 32 && fcntl(fd, F_GETFD) != -1;
    gap = open_before[fd] ? 0 : gap + 1;
  }
  optind = 0;
  for (unsigned long long& s : spent) s = 0;
  abandoned = false;
  run_status = 0;
  in_run = true;
  tracking = true;
  if (setjmp(run_end) == 0) kymat::kymat_main(argc, argv);
  tracking = false;
  in_run = false;
  // The budget's test judges each run by the work it did.
  if (getenv("KYMAT_FUZZ_BUDGET")) {
    fprintf(stderr, "kymat_fuzz: work of the run: ");
    print_work();
    fprintf(stderr, "\n");
    fflush(stderr);
  }
}

void clean_up() {
  // The run's streams free their own blocks: still followed.
  tracking = true;
  for (size_t i = stream_count; i-- > 0;) __real_fclose(streams[i]);
  stream_count = 0;
  tracking = false;
  // Descriptors are handed out lowest first: the run's own end at the
  // first long gap.
  bool open_now[polled_fds];
  int gap = find_open(open_now);
  for (int fd = 3; fd < polled_fds; fd++)
    if (open_now[fd] && !open_before[fd]) close(fd);
  for (int fd = polled_fds; fd < max_fds && gap < 32; fd++) {
    if (open_before[fd]) continue;
    if (fcntl(fd, F_GETFD) == -1) {
      gap++;
      continue;
    }
    gap = 0;
    close(fd);
  }
  restore(data_copy);
  restore(bss_copy);
  for (size_t i = 0; i < library_block_count; i++)
    raw_copy(library_blocks[i].at, library_blocks[i].saved, library_blocks[i].size);
  for (size_t i = 0; i < guard_count; i++) *guards[i] = 0;
  guard_count = 0;
  for (size_t e = static_entries; e < log_used; e++) {
    index[slot_of_entry[e]] = 0;
    if (alloc_log[e]) free(reinterpret_cast<void*>(alloc_log[e]));
  }
  log_used = static_entries;
}

}  // namespace

// The program's operator new and delete: plain malloc and free, except
// that a run never frees a block of the libraries' static initialisers.
namespace {

bool is_library_static(void* p) {
  if (!in_run || !p) return false;
  // library_blocks is sorted by address.
  char* a = static_cast<char*>(p);
  size_t lo = 0, hi = library_block_count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (library_blocks[mid].at < a)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < library_block_count && library_blocks[lo].at == a;
}

void release(void* p) noexcept {
  if (!is_library_static(p)) free(p);
}

void* allocate(size_t n) {
  void* p = malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(size_t n, std::align_val_t a) {
  void* p = nullptr;
  if (posix_memalign(&p, size_t(a) < sizeof(void*) ? sizeof(void*) : size_t(a), n ? n : 1) != 0)
    throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return malloc(n ? n : 1); }
void* operator new(size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }

// operator new is malloc here, so the allocation kind cannot be matched
// (the sanitizer build of the kit's tests still checks it).
// A small quarantine keeps the many short runs in memory the process
// already has.
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0:quarantine_size_mb=32";
}

extern "C" void kymat_fuzz_spend(int work, unsigned long long amount) {
  if (!in_run || work < 0 || size_t(work) >= sizeof budget / sizeof *budget) return;
  // Work refused is not counted as done.
  if (amount > budget[work].cap - spent[work]) abandon_run(budget[work].what);
  spent[work] += amount;
  if (log_used - static_entries > allocation_cap) abandon_run("allocations");
}

extern "C" void __wrap_exit(int status) {
  if (!in_run) __real_exit(status);
  run_status = status;
  longjmp(run_end, 1);
}

extern "C" FILE* __wrap_fopen(const char* path, const char* mode) {
  FILE* f = __real_fopen(path, mode);
  note_stream(f);
  return f;
}

extern "C" FILE* __wrap_fdopen(int fd, const char* mode) {
  FILE* f = __real_fdopen(fd, mode);
  note_stream(f);
  return f;
}

extern "C" int __wrap_fclose(FILE* f) {
  for (size_t i = 0; i < stream_count; i++)
    if (streams[i] == f) {
      streams[i] = streams[--stream_count];
      break;
    }
  return __real_fclose(f);
}

// The libraries' lazily built statics are rebuilt each run from the
// snapshot; their destructors are not wanted at exit.
extern "C" int __wrap___cxa_atexit(void (*fn)(void*), void* arg, void* dso) {
  if (in_run) return 0;
  return __real___cxa_atexit(fn, arg, dso);
}

extern "C" int __wrap___cxa_guard_acquire(uint64_t* guard) {
  if (in_run) {
    if (guard_count == max_guards) {
      fprintf(stderr, "kymat_fuzz: too many statics to follow in one run\n");
      fflush(stderr);
      abort();
    }
    guards[guard_count++] = guard;
  }
  return __real___cxa_guard_acquire(guard);
}

// Locale data the library would load once per run is not part of the
// state put back: messages stay untranslated.
extern "C" char* __wrap_setlocale(int, const char*) { return const_cast<char*>("C"); }

void remove_work_dir() {
  unlink((work_dir + "/in.s").c_str());
  unlink((work_dir + "/out.o").c_str());
  rmdir(work_dir.c_str());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Each input writes its source and the assembler its object: in memory
  // where the system has a file system there, as the disk's costs
  // (truncating, journalling) would be paid on every input.
  char in_memory[] = "/dev/shm/kymat-fuzz-XXXXXX";
  char on_disk[] = "/tmp/kymat-fuzz-XXXXXX";
  const char* made = mkdtemp(in_memory);
  if (!made) made = mkdtemp(on_disk);
  if (!made) return 0;
  work_dir = made;
  atexit(remove_work_dir);
  ready = set_up();
  if (!ready) fprintf(stderr, "kymat_fuzz: cannot take the snapshot of the assembler's state\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!ready || size == 0) return 0;
  const char* option = option_choices[data[0] % (sizeof option_choices / sizeof *option_choices)];
  std::string source = work_dir + "/in.s";
  std::string object = work_dir + "/out.o";
  FILE* f = __real_fopen(source.c_str(), "wb");
  if (!f) return 0;
  if (size > 1) fwrite(data + 1, 1, size - 1, f);
  if (__real_fclose(f) != 0) return 0;
  run(option, source.data(), object.data());
  clean_up();
  // KYMAT_FUZZ_LEAKS=1 looks for leaks after every run (slow: for
  // replaying a corpus).
  static int runs = 0;
  runs++;
  if (getenv("KYMAT_FUZZ_LEAKS") && __lsan_do_recoverable_leak_check()) {
    fprintf(stderr, "kymat_fuzz: leak after run %d (log %zu static %zu)\n", runs, log_used, static_entries);
    fflush(stderr);
    abort();
  }
  if (static_block_freed) {
    fprintf(stderr, "kymat_fuzz: the run freed a block made by a static initialiser:\n");
    __asan_describe_address(reinterpret_cast<void*>(static_block_freed));
    fflush(stderr);
    abort();
  }
  if (log_overflow) {
    fprintf(stderr, "kymat_fuzz: too many allocations to follow in one run\n");
    fflush(stderr);
    abort();
  }
  if (!abandoned && run_status != 0 && run_status != 1) {
    fprintf(stderr, "kymat_fuzz: the assembler ended with status %d\n", run_status);
    fflush(stderr);
    abort();
  }
  return 0;
}
