// The emulator harness.  Memory: the code page, RAM from 0x8000 filled with
// 0xee, and the UART page as MMIO; nothing else is mapped.
#include "uartload_emu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <memory>

namespace {

// Loads an ARM program from an ELF file, runs it on unicorn against a modelled UART, and judges
// the run from its logs. arm_image_read() fills the image that emu_execute() maps; during the run
// the callbacks append accesses and instruction counts to one emu_run, which emu_check() then
// compares with the bytes fed in. The callbacks reach that emu_run and the feed through raw
// pointers, so both must outlive the emulation. A run ends when the model sees three polls with
// nothing left to feed, at the instruction limit, or on an emulator error.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// No bounds check here or in le32(): arm_image_read() compares sizes before it calls them.
uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::string hex(uint64_t v)
{
  // "0x", at most 16 digits and the terminator take 19 bytes.
  char buf[32];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// State of the UART during one run. The pointers are borrowed; next is the index of the first byte
// not yet handed out, and only a data read moves it.
struct uart_model {
  uc_engine *uc = nullptr;
  emu_run *run = nullptr;
  const std::vector<uint8_t> *feed = nullptr;
  size_t next = 0;
  // Never reset, since an exhausted feed cannot fill up again.
  int dry_polls = 0;
};

uint64_t uart_read(uc_engine *, uint64_t offset, unsigned size, void *user)
{
  auto *m = static_cast<uart_model *>(user);
  uint32_t value = 0;
  bool pending = m->next < m->feed->size();
  if (offset == 0x14) {
    // The two status values differ in bit 0, which says that a byte is waiting. Polling consumes
    // nothing.
    value = pending ? 0x61 : 0x60;
    // The program has no end of its own to detect, so the third poll on an empty queue ends the
    // run. An empty feed ends the same way.
    if (!pending && ++m->dry_polls == 3) {
      m->run->stopped_by_model = true;
      uc_emu_stop(m->uc);
    }
  } else if (offset == 0x00) {
    // The bits above the byte are deliberate junk: a program that stores more than the low 8 bits
    // leaves it in RAM. With nothing pending the low byte reads as 0.
    value = 0xabcd00 | (pending ? (*m->feed)[m->next++] : 0);
  }
  // Recorded for each offset, known or not, so that emu_check() can object to the strange ones;
  // those read as 0.
  m->run->uart.push_back({'R', static_cast<uint32_t>(offset), size, value});
  return value;
}

// Writes are only logged and change nothing in the model.
void uart_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user)
{
  auto *m = static_cast<uart_model *>(user);
  m->run->uart.push_back({'W', static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value)});
}

// The address range of the program, end excluded, and the run to count into.
struct code_range {
  emu_run *run;
  uint64_t start, end;
};

void on_code(uc_engine *, uint64_t address, uint32_t, void *user)
{
  auto *c = static_cast<code_range *>(user);
  c->run->instructions++;
  // The counters are per 4-byte word, so an address inside the range but not on a word boundary
  // also counts as outside.
  if (address >= c->start && address < c->end && (address - c->start) % 4 == 0)
    c->run->executed[(address - c->start) / 4]++;
  else
    c->run->outside_code.push_back(address);
}

void on_memory(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t value,
               void *user)
{
  if (address >= emu_uart_base && address < emu_uart_base + 0x1000)
    return;   // the model records those
  auto *run = static_cast<emu_run *>(user);
  // For a load, unicorn gives no meaningful value, so only kind, address and size can be relied
  // on.
  run->memory.push_back({type == UC_MEM_WRITE ? 'W' : 'R', address, size, value});
}

bool on_unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                 void *user)
{
  auto *run = static_cast<emu_run *>(user);
  const char *what = type == UC_MEM_FETCH_UNMAPPED ? "fetch" : type == UC_MEM_WRITE_UNMAPPED
                                                                   ? "store" : "load";
  // Returning false makes unicorn stop with an error. This text is set first, and emu_execute()
  // keeps it in place of unicorn's more general one.
  run->error = "unmapped " + std::to_string(size) + "-byte " + what + " at " + hex(address);
  return false;
}

struct uc_closer {
  void operator()(uc_engine *uc) const { uc_close(uc); }
};

}  // namespace

// Each read is preceded by the size check it needs, and image is written only once the whole set
// of checks has passed, so a refused file leaves it untouched. Only the first PT_LOAD counts;
// later ones are not looked at.
std::string arm_image_read(const std::vector<uint8_t> &file, arm_image &image)
{
  if (file.size() < 52)
    return "file too short for an ELF header";
  if (file[0] != 0x7f || file[1] != 'E' || file[2] != 'L' || file[3] != 'F')
    return "not an ELF file";
  if (file[4] != 1)
    return "not ELF class 1";
  if (file[5] != 1)
    return "not little-endian";
  if (le16(file, 18) != 40)
    return "machine is not ARM (40)";
  uint32_t phoff = le32(file, 28);
  uint16_t phentsize = le16(file, 42), phnum = le16(file, 44);
  // The loop reads fields up to byte 32 of each entry, whatever stride the file claims.
  if (phentsize < 32)
    return "program header entries too small";
  for (uint32_t k = 0; k < phnum; ++k) {
    // 64 bits, because the offset comes from the file: 0xfffffff0 + 32 would wrap to 0x10 in 32
    // bits and pass the test below.
    uint64_t at = phoff + static_cast<uint64_t>(k) * phentsize;
    if (at + 32 > file.size())
      return "program header " + std::to_string(k) + " lies outside the file";
    if (le32(file, at) != 1)
      continue;
    uint32_t offset = le32(file, at + 4), filesz = le32(file, at + 16);
    if (static_cast<uint64_t>(offset) + filesz > file.size())
      return "PT_LOAD contents lie outside the file";
    // The run keeps one execution counter per word, so the code has to be whole words, and at
    // least one.
    if (filesz == 0 || filesz % 4 != 0)
      return "PT_LOAD size is not a whole number of instruction words";
    image.entry = le32(file, 24);
    image.vaddr = le32(file, at + 8);
    image.code.assign(file.begin() + offset, file.begin() + offset + filesz);
    return "";
  }
  return "no PT_LOAD program header";
}

emu_run emu_execute(const arm_image &image, const std::vector<uint8_t> &feed, uint32_t regs)
{
  emu_run run;
  uc_engine *raw = nullptr;
  if (uc_err err = uc_open(UC_ARCH_ARM, UC_MODE_ARM, &raw)) {
    run.setup_error = std::string("uc_open: ") + uc_strerror(err);
    return run;
  }
  // From here on the engine is closed on each return path; before this point there was none to
  // close.
  std::unique_ptr<uc_engine, uc_closer> uc(raw);
  auto fail = [&](const char *what, uc_err err) {
    run.setup_error = std::string(what) + ": " + uc_strerror(err);
    return run;
  };
  // Must precede the mappings, since unicorn accepts a CPU model only while the engine is not yet
  // initialised.
  if (uc_err err = uc_ctl_set_cpu_model(raw, UC_CPU_ARM_926))
    return fail("cpu model", err);

  // unicorn maps whole 4 KiB pages: 100 bytes at 0x2000074 would map 0x2000000 up to 0x2001000.
  // There is no write permission, so a store into the code ends the run with an error.
  uint64_t code_page = image.vaddr & ~0xfffull;
  uint64_t code_end = (static_cast<uint64_t>(image.vaddr) + image.code.size() + 0xfff) & ~0xfffull;
  if (uc_err err = uc_mem_map(raw, code_page, code_end - code_page, UC_PROT_READ | UC_PROT_EXEC))
    return fail("mapping the code", err);
  if (uc_err err = uc_mem_write(raw, image.vaddr, image.code.data(), image.code.size()))
    return fail("writing the code", err);

  // At least one spare page follows the copy: 300 bytes give 0x2000. A byte written past the end
  // thus lands in filled RAM and can be seen.
  size_t ram_size = (feed.size() + 0x1000 + 0xfff) & ~static_cast<size_t>(0xfff);
  std::vector<uint8_t> fill(ram_size, 0xee);
  if (uc_err err = uc_mem_map(raw, emu_ram_base, ram_size, UC_PROT_READ | UC_PROT_WRITE))
    return fail("mapping RAM", err);
  uc_mem_write(raw, emu_ram_base, fill.data(), fill.size());

  uart_model model{raw, &run, &feed, 0, 0};
  if (uc_err err = uc_mmio_map(raw, emu_uart_base, 0x1000, uart_read, &model, uart_write, &model))
    return fail("mapping the UART", err);

  run.executed.assign(image.code.size() / 4, 0);
  code_range range{&run, image.vaddr, image.vaddr + image.code.size()};
  uc_hook code_hook, mem_hook, bad_hook;
  // A begin address above the end address (1, 0) makes unicorn call the hook for all addresses.
  uc_hook_add(raw, &code_hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_code), &range, 1, 0);
  uc_hook_add(raw, &mem_hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
              reinterpret_cast<void *>(on_memory), &run, 1, 0);
  uc_hook_add(raw, &bad_hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(on_unmapped), &run,
              1, 0);

  // r0 to r14; the program counter is set by uc_emu_start() from the entry.
  const int regs_ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                          UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  for (int id : regs_ids)
    uc_reg_write(raw, id, &regs);

  // About 40 instructions per byte, and some for the set-up and the end.
  size_t limit = feed.size() * 40 + 1000;
  // The stop address lies outside RAM and the UART page, and the time limit of 0 means none, so
  // the instruction count is what bounds the run: 13000 for 300 bytes. Reaching it is no error to
  // unicorn; emu_check() recognises it by stopped_by_model still being false.
  uc_err err = uc_emu_start(raw, image.entry, 0xfffffffc, 0, limit);
  if (err != UC_ERR_OK && run.error.empty())
    run.error = uc_strerror(err);
  run.ram.resize(ram_size);
  uc_mem_read(raw, emu_ram_base, run.ram.data(), ram_size);
  return run;
}

// Gathers findings instead of stopping at the first, except after a failed set-up, where the logs
// hold nothing to judge.
std::vector<std::string> emu_check(const arm_image &image, const std::vector<uint8_t> &feed,
                                   const emu_run &run)
{
  std::vector<std::string> found;
  if (!run.setup_error.empty())
    return {"emulator set-up failed: " + run.setup_error};
  if (!run.error.empty())
    found.push_back("emulator error: " + run.error);
  if (!run.stopped_by_model && run.error.empty())
    found.push_back("instruction limit reached after " + std::to_string(run.instructions) +
                    " instructions");

  // The UART: scratch, then line control, then polling and reading only.
  const uart_access scratch{'W', 0x1c, 4, 0xd9}, line_control{'W', 0x0c, 4, 3};
  if (run.uart.size() < 2 || !(run.uart[0] == scratch) || !(run.uart[1] == line_control))
    found.push_back("the run does not begin with 0xd9 to scratch, then 3 to line control");
  size_t reads = 0;
  // Starting at 2 also keeps k - 1 valid below.
  for (size_t k = 2; k < run.uart.size(); ++k) {
    const uart_access &a = run.uart[k];
    std::string where = std::string(1, a.kind) + " of " + std::to_string(a.size) +
                        " bytes at UART offset " + hex(a.offset) + " (access " +
                        std::to_string(k) + ")";
    if (a.kind != 'R' || a.size != 4 || (a.offset != 0x14 && a.offset != 0x00)) {
      found.push_back("unexpected " + where);
      continue;
    }
    if (a.offset == 0x00) {
      ++reads;
      // Each byte needs its own poll: two data reads in a row, or one after a status without bit
      // 0, are reported.
      const uart_access &prev = run.uart[k - 1];
      if (!(prev.kind == 'R' && prev.offset == 0x14 && (prev.value & 1)))
        found.push_back("receive read not right after a ready status: " + where);
    }
  }
  if (reads != feed.size())
    found.push_back(std::to_string(reads) + " receive reads for " + std::to_string(feed.size()) +
                    " bytes");

  // Memory: only byte stores, the k-th at 0x8000 + k.
  size_t stores = 0;
  // Loads are findings too, so the program may not even read constants from its own code page.
  for (const mem_access &m : run.memory) {
    std::string what = std::to_string(m.size) + "-byte " + (m.kind == 'W' ? "store" : "load") +
                       " at " + hex(m.address);
    if (m.kind != 'W' || m.size != 1) {
      found.push_back("unexpected " + what);
      continue;
    }
    // The expected address follows from the count of byte stores so far, right or wrong, so a
    // skipped address shows up again at each later store.
    if (m.address != emu_ram_base + stores)
      found.push_back(what + ", expected at " + hex(emu_ram_base + stores));
    ++stores;
  }
  if (stores != feed.size())
    found.push_back(std::to_string(stores) + " stores for " + std::to_string(feed.size()) +
                    " bytes");

  // The copy itself, and nothing past it.
  for (size_t k = 0; k < feed.size() && k < run.ram.size(); ++k)
    if (run.ram[k] != feed[k]) {
      // Only the first difference, as one slip would otherwise list the rest of the copy.
      found.push_back("byte at " + hex(emu_ram_base + k) + " is " + hex(run.ram[k]) +
                      ", fed " + hex(feed[k]));
      break;
    }
  if (feed.size() < run.ram.size() && run.ram[feed.size()] != 0xee)
    found.push_back("byte after the copy at " + hex(emu_ram_base + feed.size()) + " changed");

  // Code: every word executed, nothing outside it.
  for (uint64_t pc : run.outside_code) {
    found.push_back("instruction executed outside the program at " + hex(pc));
    break;
  }
  // A data word inside the segment would be reported here as well, since nothing executes it.
  for (size_t k = 0; k < run.executed.size(); ++k)
    if (run.executed[k] == 0)
      found.push_back("word at " + hex(image.vaddr + 4 * k) + " never executed");
  return found;
}
