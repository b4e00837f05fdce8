// uartload on the emulator: the words come from the built file's PT_LOAD.
#include "uartload_emu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include "kit_test_paths.h"

namespace {

// Runs the built uartload program on the emulator and expects no findings, then damages the
// program or its file and expects the matching complaint. The usual path is built_file() to
// arm_image_read() to emu_execute() to emu_check(), with feed_of() supplying the bytes to be
// copied. Tests stop early if the image cannot be read, because the later steps depend on it.
std::vector<uint8_t> built_file()
{
  // A file that cannot be opened yields an empty vector, which arm_image_read() then refuses as
  // too short.
  std::ifstream in(KIT_BIN_DIR "/uartload", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The bytes go 1, 8, 15 and so on modulo 256. As 7 is odd, all 256 values occur before the pattern
// repeats, so neighbours differ and a lost or doubled byte shows.
std::vector<uint8_t> feed_of(size_t count)
{
  std::vector<uint8_t> feed(count);
  for (size_t i = 0; i < count; ++i)
    feed[i] = static_cast<uint8_t>(i * 7 + 1);
  return feed;
}

std::string joined(const std::vector<std::string> &findings)
{
  std::string text;
  for (const std::string &f : findings)
    text += f + "\n";
  return text;
}

// Turns the program's byte store (single data transfer, B set, L clear) into
// a word store, wherever it is.
void byte_store_to_word(std::vector<uint8_t> &code)
{
  for (size_t at = 0; at + 4 <= code.size(); at += 4) {
    uint32_t w = code[at] | code[at + 1] << 8 | code[at + 2] << 16 |
                 static_cast<uint32_t>(code[at + 3]) << 24;
    // The mask picks bits 27-26, B (bit 22) and L (bit 20). For example 0xe5c01000, strb r1, [r0],
    // matches, and clearing 0x40 in its third byte, which is bit 22, gives 0xe5801000, str r1,
    // [r0].
    if ((w & 0x0c500000) == 0x04400000)
      code[at + 2] &= ~0x40;
  }
}

struct emu_case {
  const char *name;
  size_t bytes;
  uint32_t regs;
  // Changes the code before the run; null runs it as built.
  std::function<void(std::vector<uint8_t> &)> mutate;
  const char *expect;   // a finding that must be among them; null: none at all
};

TEST(UartloadEmu, Runs)
{
  arm_image image;
  ASSERT_EQ(arm_image_read(built_file(), image), "");
  // Two register presets show that the result does not hang on what the registers held. With
  // 0x8010 bytes the last one lands at 0x1000f, so the address has to carry beyond 16 bits.
  const emu_case cases[] = {
      {"300 bytes, registers preset", 300, 0xdeadbeef, nullptr, nullptr},
      {"300 bytes, registers zero", 300, 0, nullptr, nullptr},
      {"0x8010 bytes, past 0x10000", 0x8010, 0xdeadbeef, nullptr, nullptr},
      {"byte store made a word store", 300, 0xdeadbeef, byte_store_to_word,
       "4-byte store at 0x8000"},
      // movw is no ARMv5 instruction: the ARM926 model must refuse it.
      {"movw r0, #0 first", 300, 0xdeadbeef,
       [](std::vector<uint8_t> &code) {
         // Low byte first, so the word is 0xe3000000.
         code[0] = 0x00, code[1] = 0x00, code[2] = 0x00, code[3] = 0xe3;
       },
       "emulator error"},
  };
  for (const emu_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that a mutation does not reach the next one.
    arm_image run_image = image;
    if (c.mutate)
      c.mutate(run_image.code);
    std::vector<uint8_t> feed = feed_of(c.bytes);
    auto start = std::chrono::steady_clock::now();
    emu_run run = emu_execute(run_image, feed, c.regs);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> findings = emu_check(run_image, feed, run);
    if (!c.expect) {
      // Comparing the joined text, not just a count, puts each finding in the failure output.
      EXPECT_EQ(joined(findings), "");
      // The instruction limit bounds the work; the clock only guards
      // against a hang.
      EXPECT_LT(seconds, 10.0 * KIT_TIME_SCALE);
    } else {
      // Other findings may stand beside the expected one: a program storing words also fails the
      // count of byte stores.
      EXPECT_NE(joined(findings).find(c.expect), std::string::npos) << joined(findings);
    }
  }
}

TEST(UartloadEmu, NothingAssumedOfTheRegisters)
{
  arm_image image;
  ASSERT_EQ(arm_image_read(built_file(), image), "");
  std::vector<uint8_t> feed = feed_of(300);
  emu_run preset = emu_execute(image, feed, 0xdeadbeef);
  emu_run zero = emu_execute(image, feed, 0);
  ASSERT_EQ(preset.setup_error, "");
  // Whole accesses are compared here, values included, so both runs must poll and read in the same
  // order.
  EXPECT_EQ(preset.uart, zero.uart);
  EXPECT_EQ(preset.ram, zero.ram);
  // Fatal on a mismatch, because the loop indexes both logs by the same k. mem_access has no
  // operator==, so the addresses are compared one by one.
  ASSERT_EQ(preset.memory.size(), zero.memory.size());
  for (size_t k = 0; k < preset.memory.size(); ++k)
    EXPECT_EQ(preset.memory[k].address, zero.memory[k].address);
}

TEST(UartloadEmu, CopyGoesPast0x10000)
{
  arm_image image;
  ASSERT_EQ(arm_image_read(built_file(), image), "");
  std::vector<uint8_t> feed = feed_of(0x8010);
  emu_run run = emu_execute(image, feed, 0xdeadbeef);
  // Needed before the indexing below: after a failed set-up ram is empty. Index 0x8010 is the byte
  // after the copy.
  ASSERT_GE(run.ram.size(), 0x8011u);
  // Indexes count from 0x8000, so these 16 bytes are the ones at 0x10000 to 0x1000f.
  for (size_t k = 0x8000; k < 0x8010; ++k)
    EXPECT_EQ(run.ram[k], feed[k]) << "at 0x" << std::hex << emu_ram_base + k;
  EXPECT_EQ(run.ram[0x8010], 0xee);
}

TEST(UartloadEmu, MalformedImagesAreRefused)
{
  const std::vector<uint8_t> good = built_file();
  // Writes v low byte first, the order in which arm_image_read() reads it.
  auto put32 = [](std::vector<uint8_t> &f, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
      f[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  // Each entry breaks one thing in a good file. Offset 28 holds the position of the program
  // headers; 52 + 4 and 52 + 16 are the file offset and size in the first of them, which relies on
  // the table following the 52-byte header directly. The large values are chosen so that sums kept
  // in 32 bits could wrap and look valid.
  const struct {
    const char *name;
    std::function<void(std::vector<uint8_t> &)> mutate;
    const char *message;
  } cases[] = {
      {"short", [](std::vector<uint8_t> &f) { f.resize(40); }, "too short"},
      {"magic", [](std::vector<uint8_t> &f) { f[1] = 'X'; }, "not an ELF file"},
      {"class 2", [](std::vector<uint8_t> &f) { f[4] = 2; }, "class"},
      {"machine", [](std::vector<uint8_t> &f) { f[18] = 3; }, "machine"},
      {"program headers past the end", [&](std::vector<uint8_t> &f) { put32(f, 28, 0xfffffff0); },
       "outside the file"},
      {"PT_LOAD offset past the end", [&](std::vector<uint8_t> &f) { put32(f, 52 + 4, 0x7fffffff); },
       "outside the file"},
      {"PT_LOAD size past the end", [&](std::vector<uint8_t> &f) { put32(f, 52 + 16, 0xfffffffc); },
       "outside the file"},
      {"cut inside the text", [](std::vector<uint8_t> &f) { f.resize(0x8020); },
       "outside the file"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> file = good;
    c.mutate(file);
    arm_image image;
    // Only part of the message is matched; "outside the file" serves for both the header table and
    // the segment contents.
    EXPECT_NE(arm_image_read(file, image).find(c.message), std::string::npos) << c.name;
  }
}

}  // namespace
