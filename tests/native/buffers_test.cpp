// The real ObtainBuffer and ReleaseBuffer (buffers/), which every other test
// replaces with the counting allocator. Linked alone with them, under
// AddressSanitizer, so a buffer shorter than asked for, one shared between
// two requests or a release that does not fit its obtain is reported
// here, where the heap's rounding cannot hide it as it does in nbq.exe.
#include "buffers/buffers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The sizes the program asks for: nothing and one byte (an export of an
// empty or one-byte pane takes length + 1), the link's interface detail
// record (260) and pipe name (263), a report buffer.
const uint32_t kSizes[] = {0, 1, 260, 263, 102400};
const size_t kCount = sizeof kSizes / sizeof kSizes[0];

TEST(Buffers, EveryByteAskedForIsOurs) {
    unsigned char *buffers[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        buffers[i] = static_cast<unsigned char *>(ObtainBuffer(kSizes[i]));
        ASSERT_NE(nullptr, buffers[i]) << "no buffer of " << kSizes[i] << " bytes";
        // Every byte written, the last one included: AddressSanitizer stops
        // the test at the first one outside the buffer.
        std::memset(buffers[i], static_cast<int>(0xA0 + i), kSizes[i]);
    }
    // All held at once, none shares a byte with another.
    for (size_t i = 0; i < kCount; ++i) {
        for (uint32_t at = 0; at < kSizes[i]; ++at) {
            if (buffers[i][at] != 0xA0 + i) {
                ADD_FAILURE() << "the buffer of " << kSizes[i] << " bytes was overwritten at "
                              << at;
                break;
            }
        }
    }
    for (size_t i = 0; i < kCount; ++i)
        ReleaseBuffer(buffers[i]);
}

TEST(Buffers, ReleaseTakesNull) {
    ReleaseBuffer(nullptr);
    void *buffer = ObtainBuffer(1);
    ASSERT_NE(nullptr, buffer);
    ReleaseBuffer(buffer);
    ReleaseBuffer(nullptr);
}

} // namespace
