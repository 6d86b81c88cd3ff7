// Invented printer reports for the benchmarks, as the printer sends them
// (lines ended by "\r"):
// - the sample report, of the largest size the exchange delivers: loose
//   blanks, pairs side by side, times and hardware addresses with colons, a
//   CRUM line;
// - the tiny-pairs report, 20,000 lines "k0:v" ... "k9:v", where the cost
//   per line outweighs the cost per byte.
// Benchmarks take a share of either.
#pragma once
#include <cstdint>
#include <string>

// The whole sample report, exactly kReportBufferSize - 1 bytes.
const std::string &SampleReport();
// The first `percent` of the sample report, cut back to a whole line.
std::string SampleReportShare(uint32_t percent);

// The whole tiny-pairs report, 100,000 bytes.
const std::string &TinyPairsReport();
// The first `percent` of the tiny-pairs report, cut back to a whole line.
std::string TinyPairsReportShare(uint32_t percent);
