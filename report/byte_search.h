// The formatter's and the matchers' search for one byte in a short range.
#pragma once
#include <cstring>

// Keys, values and normalised lines are mostly a few bytes long, where a
// library call costs more than looking at the bytes.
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
