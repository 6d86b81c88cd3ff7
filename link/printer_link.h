// Discovery of the first attached printer of a supported vendor and the two
// pipe handles to it. Lives for one acquisition cycle.
#pragma once
#include "protocol/link_io.h"

#include <windows.h>

extern HANDLE writePipe;
extern HANDLE readPipe;

// USB vendor ids that make a device path supported (IsSupportedDevicePath).
// Discovery takes the first interface, in SetupAPI's order, whose path holds
// any of them, whatever its vendor: the order here decides nothing.
const int kSupportedVendorCount = 3;
extern const char *const supportedVendorIds[kSupportedVendorCount];

// True when a supported printer was found and both pipes are open.
bool OpenPrinterLink();
// Closes whichever pipe is open; true only when both were open and closed.
bool ClosePrinterLink();
// True when one of supportedVendorIds occurs anywhere in path (case counts).
bool IsSupportedDevicePath(const char *path);
