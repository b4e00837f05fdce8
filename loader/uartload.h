// uartload: the board-side serial loader stub for the ARM board, kept as its
// instruction words and written out as an ARM ELF executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t uartload_entry = 0xf00000;   // uart_load_loop
constexpr size_t uartload_word_count = 17;
extern const uint32_t uartload_program[uartload_word_count];

// The whole executable, byte for byte.
std::vector<uint8_t> uartload_image();

// Writes the image to path as a named output (a regular file replaced whole,
// a device or a pipe written through); on failure returns false with the
// reason in error and leaves a regular file as it was.
bool uartload_write(const std::string &path, std::string &error);
