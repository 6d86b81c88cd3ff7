// An invented printer report of the largest size the exchange delivers, as
// the printer sends it: loose blanks, pairs side by side, times and hardware
// addresses with colons, a CRUM line. Benchmarks take a share of it.
#pragma once
#include <cstdint>
#include <string>

// The whole report, exactly kReportBufferSize - 1 bytes, lines ended by "\r".
const std::string &SampleReport();
// The first `percent` of the report, cut back to a whole line.
std::string SampleReportShare(uint32_t percent);
