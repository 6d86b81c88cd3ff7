// Invented printer reports for the benchmarks, as the printer sends them
// (lines ended by "\r"), one of each shape the formatter's cost depends on:
// - "sample": the largest size the exchange delivers, short keys, loose
//   blanks, pairs side by side, times and hardware addresses with colons, a
//   CRUM line;
// - "long-key": the same with one key of 40 bytes, 19 more than the longest
//   of the rest, so every other pair line is padded by dozens of blanks;
// - "three-pairs": full size, three pairs on every line;
// - "typical": a 16-line report of a few hundred bytes, where the call's
//   fixed costs show;
// - "tiny": 20,000 lines "k0:v" ... "k9:v" that hold no summary key, where
//   the cost per line outweighs the cost per byte;
// - "colons": full size, lines thick with colons and no summary key, where
//   the matchers' colon-keyed search has the most to look at;
// - "plain": full size, lines without a colon.
// Benchmarks take a share of one.
#pragma once
#include <cstdint>
#include <string>

// The names above, in that order, ended by a null.
extern const char *const kBenchReports[];

// The whole report of that name; null for an unknown name.
const std::string *BenchReport(const char *name);
// The first `percent` of the report, cut back to a whole line.
std::string BenchReportShare(const std::string &report, uint32_t percent);
