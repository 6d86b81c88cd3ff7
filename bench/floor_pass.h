// What merely touching a report once costs: the yardstick the formatter's
// figures are printed beside.
#pragma once
#include <cstdint>

// Copies the received text (length bytes and its NUL) into buffer, as the
// formatter's scratch copy does, and walks its lines with memchr for "\r",
// as any line-by-line pass must. Returns the number of lines.
uint32_t FloorPass(char *buffer, const char *received, uint32_t length);
