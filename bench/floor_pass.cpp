// Kept in its own file so the call stays a call the counter can toggle on.
#include "bench/floor_pass.h"

#include <cstring>

uint32_t FloorPass(char *buffer, const char *received, uint32_t length) {
    std::memcpy(buffer, received, length + 1);
    uint32_t lines = 0;
    const char *p = buffer;
    const char *end = buffer + length;
    while (const void *q = std::memchr(p, '\r', static_cast<size_t>(end - p))) {
        ++lines;
        p = static_cast<const char *>(q) + 1;
    }
    return lines;
}
