// Production allocation: plain malloc/free. Tests link tests/support/
// counting_memory.cpp in place of this file.
#include "buffers/buffers.h"

#include <cstdlib>

void *ObtainBuffer(uint32_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void ReleaseBuffer(void *buffer) {
    std::free(buffer);
}
