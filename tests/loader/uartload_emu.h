// Runs the uartload image on unicorn's ARM926 with a model of the UART, and
// checks what it did: the UART accesses, the stores, the code executed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct arm_image {
  uint32_t entry = 0;
  uint32_t vaddr = 0;            // of the first PT_LOAD
  std::vector<uint8_t> code;     // its p_filesz bytes
};

// Checks the ELF header and the first PT_LOAD against the file before taking
// anything from it; returns "" or what is wrong.
std::string arm_image_read(const std::vector<uint8_t> &file, arm_image &image);

struct uart_access {
  char kind;                     // 'R' or 'W'
  uint32_t offset;
  unsigned size;
  uint32_t value;
  bool operator==(const uart_access &) const = default;
};

struct mem_access {
  char kind;                     // 'R' or 'W'
  uint64_t address;
  int size;
  int64_t value;
};

struct emu_run {
  std::string setup_error;       // the emulator could not be set up
  std::vector<uart_access> uart;
  std::vector<mem_access> memory;          // data accesses outside the UART
  std::vector<uint64_t> outside_code;      // instructions executed elsewhere
  std::vector<uint32_t> executed;          // per code word, times executed
  std::vector<uint8_t> ram;                // 0x8000 upward after the run
  bool stopped_by_model = false; // the queue ran dry and was polled 3 times
  std::string error;             // the emulator's error, if any
  uint64_t instructions = 0;
};

constexpr uint32_t emu_ram_base = 0x8000;
constexpr uint32_t emu_uart_base = 0x3ffe000;

// Feeds the bytes through the UART model with r0-r14 preset to regs.
emu_run emu_execute(const arm_image &image, const std::vector<uint8_t> &feed, uint32_t regs);

// Everything that departs from the expected behaviour; empty when all holds.
std::vector<std::string> emu_check(const arm_image &image, const std::vector<uint8_t> &feed,
                                   const emu_run &run);
