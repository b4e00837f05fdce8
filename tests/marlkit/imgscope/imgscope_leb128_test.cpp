// LEB128 as the DWARF displays decode it.
#include "marlkit/imgscope/dwarf.h"

#include <gtest/gtest.h>

using imgscope::decode_leb128;

namespace {

struct leb_case {
    std::vector<uint8_t> bytes;
    bool is_signed;
    int64_t value;
    unsigned len;
};

TEST(Leb128, Table)
{
    const leb_case cases[] = {
        {{0xe5, 0x8e, 0x26}, false, 624485, 3},
        {{0x7f}, true, -1, 1},
        {{0x7f}, false, 127, 1},
        {{0x80, 0x7f}, true, -128, 2},
        {{0x3f}, true, 63, 1},
        // Bits past 31 are dropped; a value that filled 32 bits is not extended.
        {{0xff, 0xff, 0xff, 0xff, 0x7f}, false, 0xffffffff, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 6},
        {{0x80, 0x80, 0x80, 0x80, 0x08}, true, INT32_MIN, 5},
    };
    for (const leb_case& c : cases) {
        unsigned len = 0;
        uint64_t v = decode_leb128(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.is_signed, &len);
        EXPECT_EQ(static_cast<int64_t>(v), c.value) << c.bytes.size() << " bytes";
        EXPECT_EQ(len, c.len);
    }
}

TEST(Leb128, StopsAtTheEndOfTheData)
{
    // The last byte still has its continuation bit: nothing past it is read.
    std::vector<uint8_t> bytes = {0x81, 0x82};
    unsigned len = 0;
    uint64_t v = decode_leb128(bytes.data(), bytes.data() + bytes.size(), false, &len);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(v, 0x101u);
}

}  // namespace
