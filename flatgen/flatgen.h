// flatgen: a linked Nios II ELF executable that kept its relocations
// (vork -q) into a flat executable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "flatgen/flat.h"

struct xof_file;
struct xof_section;
struct xof_symbol;

// Exit statuses.
enum : int {
  FLATGEN_OK = 0,
  FLATGEN_BAD_INPUT = 1,   // open failure, bad layout, bad relocations
  FLATGEN_USAGE = 2,       // usage, format and read errors
  FLATGEN_OUTPUT = 4,      // the output could not be written
};

struct flatgen_options {
  int verbose = 0;
  int ram = 0;
  int ktrace = 0;
  bool use_resolved = false;  // -a: keep the fields as linked
  int compress = 0;           // 0 none, 1 whole body (-z), 2 data on (-d)
  bool got_mode = false;      // -p
  uint32_t stack_size = 4096;
  std::string output;         // -o, else the input name + ".bflt"
  std::string reloc_file;     // -R
  std::string pic_file;       // -p
  std::string input;
  // The largest text + data image accepted; the fuzz target lowers it.
  uint64_t image_limit = UINT32_MAX;
};

// The converted program, ready to be written.
struct flat_program {
  flat_header header{};  // host order
  uint32_t text_start = 0;
  std::vector<uint8_t> text;
  std::vector<uint8_t> data;
  std::vector<uint32_t> relocs;  // host order
};

// Symbols of the image file by name and section: the first one wins.
class flat_symbol_index {
 public:
  explicit flat_symbol_index(const std::vector<xof_symbol *> &symbols);
  // Value (relative to the section) of the first symbol of that name
  // defined in that section, -1 when there is none.
  int64_t symbol_value_in_section(const char *name, const xof_section *section) const;
  // Address of the first "_gp" (value plus its section's address), -1 when
  // there is none.
  int64_t gp_value() const;

 private:
  struct key {
    const xof_section *section;
    std::string_view name;
    bool operator==(const key &) const = default;
  };
  struct key_hash {
    size_t operator()(const key &k) const;
  };
  std::unordered_map<key, const xof_symbol *, key_hash> by_name_;
  const xof_symbol *gp_ = nullptr;
};

// Gives each common symbol, in table order, the address after the bss plus
// the sizes of the commons before it (its value held its size) and returns
// the sum of the sizes.  The common section lies at 0, so the value is the
// address the relocations see.  The sum is not cut to 32 bits, so commons
// too large for the address space are seen as such.
uint64_t place_commons(const std::vector<xof_symbol *> &symbols, uint32_t bss_start,
                       uint32_t bss_length);

// Where output_relocs patches fields and what it found.
struct flat_reloc_context {
  xof_file *image = nullptr;
  xof_file *relfile = nullptr;
  const std::vector<xof_symbol *> *symbols = nullptr;     // of the image file
  std::vector<xof_symbol *> *rel_symbols = nullptr;       // of the relocation file
  uint8_t *text = nullptr;
  uint32_t text_len = 0;
  uint32_t text_start = 0;
  uint8_t *data = nullptr;
  uint32_t data_len = 0;
  uint32_t data_start = 0;
  const flatgen_options *options = nullptr;
};

struct flat_reloc_result {
  std::vector<uint32_t> words;
  int bad = 0;             // relocations that cannot be represented
  bool undefined = false;  // a relocation without a symbol
  bool read_error = false; // relocations that could not be read
};

flat_reloc_result output_relocs(const flat_reloc_context &context);

// The exit status a relocation pass leads to ("%d bad relocs" printed for
// bad ones; "No relocations in code!" for an empty list that is fine).
int flat_reloc_status(const flat_reloc_result &result);

// Opens the inputs, builds the images and relocation words and fills the
// header; messages on standard error.  Gives an exit status (0 on success).
int flatgen_build(const flatgen_options &options, flat_program &program);

// Writes the program through a temporary file in the output's directory
// (and gzip with -z/-d), renamed over the output at the end.  Gives an exit
// status; nothing is left behind on failure.
int flatgen_write(const flatgen_options &options, const flat_program &program);

// The program: options, build, write.
int flatgen_main(int argc, char **argv);
