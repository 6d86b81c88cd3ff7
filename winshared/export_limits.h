// The file nbq.exe's export writes into TEMP and the buffer its path is
// kept in (ui/export.cpp); nbq-check fails a TEMP that would not fit it.
#pragma once

namespace export_limits {

const char kReportFileName[] = "\\Info.nbq";
const unsigned kTempReportPathSize = 256;
// The longest TEMP, in bytes of the code page, whose path with the file
// name and the NUL fits the buffer.
const unsigned kLongestTemp = kTempReportPathSize - sizeof kReportFileName;

} // namespace export_limits
