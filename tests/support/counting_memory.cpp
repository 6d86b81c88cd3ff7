// Counting, failable replacement for the production allocation helper.
// Atomic counters: the worker thread allocates while a test thread reads.
#include "tests/support/counting_memory.h"

#include "buffers/buffers.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<uint32_t> attempted{0};
// Signed, so releasing more than was obtained goes below zero and reads back as a huge unsigned
// count, not as 0.
std::atomic<int32_t> outstanding{0};
std::atomic<uint32_t> failAt{0};
std::atomic<bool> failAll{false};
} // namespace

void ResetAllocationCounts() {
    attempted = 0;
    outstanding = 0;
    failAt = 0;
    failAll = false;
}

void FailAllocationNumber(uint32_t n) {
    failAt = n == 0 ? 0 : attempted.load() + n;
}

void FailEveryAllocation(bool on) {
    failAll = on;
}

uint32_t AllocationsAttempted() {
    return attempted.load();
}

uint32_t BuffersOutstanding() {
    return static_cast<uint32_t>(outstanding.load());
}

void *ObtainBuffer(uint32_t size) {
    // The incremented value is kept, so each thread compares its own number even when two allocate
    // at once. Refused requests count as attempts too.
    uint32_t number = ++attempted;
    if (failAll || number == failAt.load())
        return nullptr;
    // malloc(0) may return null, which would look like a failed allocation.
    void *p = std::malloc(size == 0 ? 1 : size);
    if (p)
        ++outstanding;
    return p;
}

void ReleaseBuffer(void *buffer) {
    if (!buffer)
        return;
    --outstanding;
    std::free(buffer);
}
