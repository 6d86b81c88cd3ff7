// Which USB device paths belong to a supported vendor: the rule by which
// the printer link picks its printer, in a header of its own so that
// nbq-check names the printer nbq.exe takes by the very same rule rather
// than by a copy of it. Plain C strings, no Windows header: what it matches
// is the ANSI device path SetupAPI hands nbq.exe.
#pragma once

// USB vendor ids that make a device path supported (IsSupportedDevicePath).
// Discovery takes the first interface, in SetupAPI's order, whose path holds
// any of them, whatever its vendor: the order here decides nothing.
const int kSupportedVendorCount = 3;
extern const char *const supportedVendorIds[kSupportedVendorCount];
// The vendors' names, in the order of supportedVendorIds, for texts that
// name them; nbq.exe itself never shows them.
extern const char *const supportedVendorNames[kSupportedVendorCount];

// True when one of supportedVendorIds occurs anywhere in path (case counts).
bool IsSupportedDevicePath(const char *path);
