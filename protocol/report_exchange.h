// The service exchange that yields the printer's system data report.
#pragma once
#include <cstdint>

// Fills buffer with the report lines, each ended by "\r", leaving at least
// the last byte free. True when the end marker arrived and every line fitted;
// *total is then the number of text bytes (less than capacity).
bool RunReportExchange(char *buffer, uint32_t capacity, uint32_t *total);
