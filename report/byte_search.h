// The formatter's and the matchers' searches in report text.
//
// Keys and values are mostly a few bytes long, where a library call costs
// more than looking at the bytes one by one; long runs go to the library.
// Where a short line or a run of colons is looked at as a whole, eight bytes
// are looked at per step: one 64-bit load and a few arithmetic operations
// flag every byte of the word that is sought. Callers load only words that
// lie within their text.
#pragma once
#include <cstdint>
#include <cstring>

// Both targets (x86-64 natively, i686 on Windows) are little-endian: a
// word's first byte is its lowest, so the lowest flag is the first match.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word searches read a word's first byte as its lowest");

namespace byte_search {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kLowSevenBits = 0x7f7f7f7f7f7f7f7full;

inline uint64_t LoadWord(const char *at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The top bit of every byte of `word` that equals `byte`, and no other bit.
// Exact for every byte, not just the first (no borrow runs from one byte
// into the next), so flags can be combined and walked.
inline uint64_t FlagBytes(uint64_t word, unsigned char byte) {
    uint64_t differs = word ^ (kEveryByte * byte);
    return ~(((differs & kLowSevenBits) + kLowSevenBits) | differs) & ~kLowSevenBits;
}

// The offset of the first flagged byte; flags must not be 0.
inline unsigned FirstFlagged(uint64_t flags) {
    return static_cast<unsigned>(__builtin_ctzll(flags)) >> 3;
}

// Every bit below the first flag (all bits when there is none), so
// `flags & BelowFirst(other)` keeps the flags that come before the first
// flag of `other`.
inline uint64_t BelowFirst(uint64_t flags) {
    return (flags & (0 - flags)) - 1;
}

} // namespace byte_search

// The first `byte` in [begin, end), or end when there is none. Keys and
// values are mostly a few bytes long, where the library call costs more
// than looking at the bytes one by one.
inline const char *ScanTo(const char *begin, const char *end, char byte) {
    if (end - begin > 16) {
        const void *found = std::memchr(begin, byte, static_cast<size_t>(end - begin));
        return found ? static_cast<const char *>(found) : end;
    }
    const char *p = begin;
    while (p < end && *p != byte)
        ++p;
    return p;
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
