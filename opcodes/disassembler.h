// The record between a disassembler client and an instruction printer.
//
// A client fills a disasm_info (disasm_info_init, then its own data and
// hooks), picks the printer for the file's architecture and calls it once
// per instruction, advancing by its result.  The printer reads the bytes
// through read_memory, prints through output_func and reports back what it
// decoded in the insn_* fields.
#pragma once

#include <cstdint>

using xof_vma = uint32_t;
struct xof_file;
struct xof_section;
struct xof_symbol;
struct disasm_info;

// Formatted output: (stream, format, arguments...) -> characters written.
using dis_output_func = int (*)(void *stream, const char *format, ...);

// An instruction printer: (address, record) -> octets consumed, or -1
// after a failed read.
using insn_printer = int (*)(xof_vma address, disasm_info *info);

// Status of a read outside the buffer.
inline constexpr int DIS_STATUS_OUT_OF_BOUNDS = 5;

// Byte orders of byte_order and display_byte_order.
inline constexpr int DIS_BIG_ENDIAN = 0;
inline constexpr int DIS_LITTLE_ENDIAN = 1;
inline constexpr int DIS_UNKNOWN_ENDIAN = 2;

struct disasm_info {
  dis_output_func output_func;
  void *stream;
  void *client_data;  // the client's; printers never touch it
  int flavour;
  int arch;
  uint32_t mach;
  int byte_order;
  xof_section *section;
  xof_symbol **symbols;  // symbols the client offers for the current address
  int symbol_count;
  uint32_t flags;  // the client's; printers do not read them
  void *private_data;

  int (*read_memory)(xof_vma address, uint8_t *dest, unsigned length, disasm_info *info);
  void (*memory_error)(int status, xof_vma address, disasm_info *info);
  void (*print_address)(xof_vma address, disasm_info *info);
  bool (*symbol_at_address)(xof_vma address, disasm_info *info);
  bool (*symbol_is_valid)(xof_symbol *symbol, disasm_info *info);

  const uint8_t *buffer;
  xof_vma buffer_vma;
  uint32_t buffer_length;  // octets

  // Printer's advice for the client's hex column.
  int bytes_per_line;  // 0: the client's default
  int bytes_per_chunk;
  int display_byte_order;
  uint32_t octets_per_byte;

  // What the printer decoded last (valid when insn_info_valid is 1).
  uint8_t insn_info_valid;
  uint8_t branch_delay_insns;
  uint8_t data_size;
  int insn_type;  // 0 not an instruction, 1 an instruction that does not branch
  xof_vma target;
  xof_vma target2;

  const char *options;  // the client's printer options text
};

// Clears the record and sets the stream, the output function, unknown byte
// orders, one octet per byte and the default hooks below.
void disasm_info_init(disasm_info *info, void *stream, dis_output_func output_func);

// An output_func over a stdio stream (the stream is a FILE *).
int dis_fprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The printer for the open file's architecture, or nullptr.
insn_printer dis_select_printer(const xof_file *file);

// Per-architecture preparation before the first instruction (nothing for
// Nios II).
void dis_target_init(disasm_info *info);

// Help for the printer's options (Nios II has none, so it prints nothing).
void dis_print_options_help(void *stream);

// Default hooks.
int dis_read_buffer(xof_vma address, uint8_t *dest, unsigned length, disasm_info *info);
void dis_report_memory_error(int status, xof_vma address, disasm_info *info);
void dis_print_address_hex(xof_vma address, disasm_info *info);
bool dis_symbol_at_address_any(xof_vma address, disasm_info *info);
bool dis_symbol_valid_any(xof_symbol *symbol, disasm_info *info);

// The Nios II printer: reads one little-endian word and prints it.  Gives 4,
// or -1 after reporting a failed read.
int print_insn_nios2(xof_vma address, disasm_info *info);
// Decodes and prints one word already read; gives 4.
int nios2_print_insn_word(xof_vma address, uint32_t word, disasm_info *info);
// Prints one operand of the word; its result (0) is not used.
int nios2_print_insn_arg(char letter, uint32_t word, xof_vma address, disasm_info *info);
