// The block masks the formatter's searches stand on. The 32-bit Windows
// program uses the word arithmetic, these tests the vector form as well:
// both must flag exactly the bytes a plain loop flags, for every byte value
// at every place in a block, whatever the bytes around it are.
#include "report/byte_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

struct Class {
    const char *name;
    unsigned char byte;
    bool lineEnd;
};
const Class kClasses[] = {{"line end", '\r', true}, {"colon", ':', false}, {"blank", ' ', false}};

uint32_t LoopMask(const char *block, const Class &c) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < byte_search::kBlockSize; ++i) {
        unsigned char byte = static_cast<unsigned char>(block[i]);
        if (byte == c.byte || (c.lineEnd && byte == 0))
            mask |= 1u << i;
    }
    return mask;
}

void ExpectMasksOf(const char *block) {
    for (const Class &c : kClasses) {
        SCOPED_TRACE(c.name);
        uint32_t expected = LoopMask(block, c);
        EXPECT_EQ(expected, byte_search::WordMask(block, c.byte, c.lineEnd));
#if defined(__SSE2__)
        EXPECT_EQ(expected, byte_search::VectorMask(block, c.byte, c.lineEnd));
#endif
    }
}

TEST(ByteSearchTest, EveryByteValueAtEveryPlace) {
    // Backgrounds next to the sought bytes (one above and below each) catch
    // a borrow or carry from one byte of a word into the next.
    const unsigned char backgrounds[] = {0x00, 0x01, 0x0c, 0x0e, 0x1f, 0x21,
                                         0x39, 0x3b, 0x7f, 0x80, 0xff, 'a'};
    for (unsigned char background : backgrounds) {
        for (uint32_t place = 0; place < byte_search::kBlockSize; ++place) {
            for (unsigned value = 0; value < 256; ++value) {
                char block[byte_search::kBlockSize];
                for (char &byte : block)
                    byte = static_cast<char>(background);
                block[place] = static_cast<char>(value);
                SCOPED_TRACE(testing::Message() << "background " << unsigned(background)
                                                << " place " << place << " value " << value);
                ExpectMasksOf(block);
                if (HasFailure())
                    return;
            }
        }
    }
}

TEST(ByteSearchTest, MixedBlocks) {
    // Runs of sought bytes side by side, as in "::", "  " and "\r\r".
    const char alphabet[] = {'\r', '\0', ':', ' ', 'x', '\x80', '\xff', '\x0d' + 1};
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        char block[byte_search::kBlockSize];
        for (char &byte : block)
            byte = alphabet[random() % sizeof alphabet];
        ExpectMasksOf(block);
        if (HasFailure())
            return;
    }
}

} // namespace
