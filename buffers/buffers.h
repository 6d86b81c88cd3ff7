// Every buffer the program takes from the free store goes through these two
// functions. Keeping them in one place lets the tests replace them at link
// time with a version that fails a chosen allocation and counts releases, so
// each "buffer cannot be obtained" path is really exercised.
#pragma once
#include <cstdint>

// Returns nullptr when the buffer cannot be obtained.
void *ObtainBuffer(uint32_t size);
// Accepts nullptr and does nothing with it.
void ReleaseBuffer(void *buffer);
