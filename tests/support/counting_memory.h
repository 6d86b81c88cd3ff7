// Test replacement for buffers/buffers.cpp: counts every buffer obtained and
// released, and can make the N-th allocation (counted from the last reset)
// fail, so tests can walk every "cannot be obtained" path.
#pragma once
#include <cstdint>

void ResetAllocationCounts();
// 1 = the next allocation fails; 0 = no failure planned.
void FailAllocationNumber(uint32_t n);
// Makes every allocation fail until reset.
void FailEveryAllocation(bool on);
uint32_t AllocationsAttempted();
uint32_t BuffersOutstanding();
