// The formatter's and the matchers' searches in report text.
//
// Report lines are a few dozen bytes long and are searched several times
// each (line end, colons, gaps between pairs), so a search looks at a block
// of 16 bytes at a time: one load flags every line end, colon and blank of
// the block as the bits of three masks. Where the compiler may use SSE2
// (always on x86-64) a block takes a handful of vector instructions; the
// 32-bit Windows program, which must run on processors without SSE2, gets
// the same masks from 64-bit word arithmetic.
//
// A block is loaded from `at` only when its 16 bytes lie before `readEnd`;
// nearer to readEnd the bytes that lie there are copied into a block padded
// with NULs, so a search never reads outside what its caller may read, and
// the padding reads as the end of the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both targets (x86-64 natively, i686 on Windows) are little-endian: a
// word's first byte is its lowest, so its flag is the lowest bit.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the block searches read a word's first byte as its lowest");

namespace byte_search {

constexpr uint32_t kBlockSize = 16;

// The top bit of every byte of `word` that equals `byte`, and no other bit.
// Exact for every byte, not just the first (no borrow runs from one byte
// into the next).
inline uint64_t FlagBytes(uint64_t word, unsigned char byte) {
    constexpr uint64_t kEveryByte = 0x0101010101010101ull;
    constexpr uint64_t kLowSevenBits = 0x7f7f7f7f7f7f7f7full;
    uint64_t differs = word ^ (kEveryByte * byte);
    return ~(((differs & kLowSevenBits) + kLowSevenBits) | differs) & ~kLowSevenBits;
}

// The eight top bits of FlagBytes gathered into the low eight bits, in
// byte order: the multiplication moves the flag of byte k to bit 56 + k.
inline uint32_t GatherFlags(uint64_t flags) {
    return static_cast<uint32_t>(((flags >> 7) * 0x0102040810204080ull) >> 56);
}

// Bit i of the mask stands for byte i of the 16 at `block`: set when the
// byte is `byte`, or, for a line end, a carriage return or NUL. By word
// arithmetic; open so that native tests can hold it to the vector form.
inline uint32_t WordMask(const char *block, unsigned char byte, bool lineEnd) {
    uint32_t mask = 0;
    for (uint32_t half = 0; half < 2; ++half) {
        uint64_t word;
        std::memcpy(&word, block + 8 * half, sizeof word);
        uint64_t flags = FlagBytes(word, byte);
        if (lineEnd)
            flags |= FlagBytes(word, '\0');
        mask |= GatherFlags(flags) << (8 * half);
    }
    return mask;
}

#if defined(__SSE2__)
inline uint32_t VectorMask(const char *block, unsigned char byte, bool lineEnd) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block));
    __m128i flags = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(byte)));
    if (lineEnd)
        flags = _mm_or_si128(flags, _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_movemask_epi8(flags));
}
#endif

inline uint32_t Mask(const char *block, unsigned char byte, bool lineEnd = false) {
#if defined(__SSE2__)
    return VectorMask(block, byte, lineEnd);
#else
    return WordMask(block, byte, lineEnd);
#endif
}

inline uint32_t LineEnds(const char *block) {
    return Mask(block, '\r', true);
}
inline uint32_t Colons(const char *block) {
    return Mask(block, ':');
}
inline uint32_t Blanks(const char *block) {
    return Mask(block, ' ');
}

// Whether the block at `at` lies before readEnd.
inline bool WholeBlock(const char *at, const char *readEnd) {
    return readEnd - at >= static_cast<std::ptrdiff_t>(kBlockSize);
}

// The same for the bytes from `at` to readEnd, fewer than a block, the
// rest read as NULs. Copied byte by byte, not by a call: the passes' loops
// stay free of calls, so the compiler keeps their state in registers.
inline uint32_t TailMask(const char *at, const char *readEnd, uint32_t (*mask)(const char *)) {
    char block[kBlockSize] = {};
    for (uint32_t i = 0; at + i < readEnd; ++i)
        block[i] = at[i];
    return mask(block);
}

inline const char *At(const char *block, uint32_t mask) {
    return block + __builtin_ctz(mask);
}

} // namespace byte_search

// The searches read nothing at or past readEnd.

// Where the line that holds `at` ends: its carriage return or the text's
// NUL (or readEnd).
inline const char *FindLineEnd(const char *at, const char *readEnd) {
    using namespace byte_search;
    for (; WholeBlock(at, readEnd); at += kBlockSize) {
        if (uint32_t ends = LineEnds(at))
            return At(at, ends);
    }
    return at < readEnd ? At(at, TailMask(at, readEnd, LineEnds)) : readEnd;
}

// The first byte of the class `mask` flags in [at, end), or null.
inline const char *FindIn(const char *at, const char *end, const char *readEnd,
                          uint32_t (*mask)(const char *)) {
    using namespace byte_search;
    for (; at < end; at += kBlockSize) {
        uint32_t found = WholeBlock(at, readEnd) ? mask(at) : TailMask(at, readEnd, mask);
        if (found) {
            const char *first = At(at, found);
            return first < end ? first : nullptr;
        }
    }
    return nullptr;
}

inline const char *FindColon(const char *at, const char *end, const char *readEnd) {
    return FindIn(at, end, readEnd, byte_search::Colons);
}

// The first of two blanks in a row in [at, end), or null. A pair ends
// before `end` too: the byte at `end` is a line end, or end is readEnd,
// past which the search sees NULs.
inline const char *FindDoubleBlank(const char *at, const char *end, const char *readEnd) {
    using namespace byte_search;
    // A block shows a pair that starts at any of its first 15 bytes.
    constexpr uint32_t kStarts = kBlockSize - 1;
    for (; at < end; at += kStarts) {
        uint32_t blanks = WholeBlock(at, readEnd) ? Blanks(at) : TailMask(at, readEnd, Blanks);
        if (uint32_t pairs = blanks & (blanks >> 1) & ((1u << kStarts) - 1)) {
            const char *first = At(at, pairs);
            return first < end ? first : nullptr;
        }
    }
    return nullptr;
}

// The first `byte` in [begin, end), or null.
inline const char *FindByte(const char *begin, const char *end, char byte) {
    if (end - begin > 16)
        return static_cast<const char *>(
            std::memchr(begin, byte, static_cast<size_t>(end - begin)));
    for (const char *p = begin; p < end; ++p) {
        if (*p == byte)
            return p;
    }
    return nullptr;
}
