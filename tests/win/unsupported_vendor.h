// The one example of a vendor that NBQ does not support, for the link tests'
// rows that need "another vendor" beside a supported one. Named once, so
// that a vendor id added to supportedVendorIds cannot quietly turn those
// rows into two supported printers: VendorMatch.UnsupportedExampleStaysUnsupported
// fails, naming this file, when the list ever holds it.
#pragma once

// As a device path's vid_XXXX writes it; digits only, so Wine's lower-casing
// and the registry's upper case give the same text. It sorts before every
// supported id, which the several-printers case relies on.
constexpr const char *kUnsupportedVid = "0001";
