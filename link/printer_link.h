// Discovery of the first attached printer of a supported vendor and the two
// pipe handles to it. Lives for one acquisition cycle.
#pragma once
#include "link/vendor_match.h"
#include "protocol/link_io.h"

#include <windows.h>

extern HANDLE writePipe;
extern HANDLE readPipe;

// True when a supported printer was found and both pipes are open.
bool OpenPrinterLink();
// Closes whichever pipe is open; true only when both were open and closed.
bool ClosePrinterLink();
