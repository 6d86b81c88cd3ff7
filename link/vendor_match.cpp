// The vendor rule of the printer link (link/vendor_match.h).
#include "link/vendor_match.h"

#include <cstring>

// Lower case on purpose, searched case-sensitively: the platform reports
// device paths in lower case.
const char *const supportedVendorIds[kSupportedVendorCount] = {"vid_04e8", "vid_0924", "vid_03f0"};
const char *const supportedVendorNames[kSupportedVendorCount] = {"Samsung", "Xerox", "HP"};

bool IsSupportedDevicePath(const char *path) {
    for (const char *vendor : supportedVendorIds) {
        if (std::strstr(path, vendor))
            return true;
    }
    return false;
}
