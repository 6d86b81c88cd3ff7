// The two byte operations the report exchange uses to reach the printer.
// Declared without Windows types so the exchange stays portable: the
// program implements them over the USB pipes (link/printer_link.cpp),
// native tests over an in-process simulated printer.
#pragma once
#include <cstdint>

// One write of count bytes; true only when all count bytes were written.
bool LinkWrite(const uint8_t *data, uint32_t count);
// One read of up to count bytes within the bounded wait; true when the read
// completed, whatever the number of bytes delivered in *received.
bool LinkRead(uint8_t *buffer, uint32_t count, uint32_t *received);
