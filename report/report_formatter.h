// Rewrites the received report text as the aligned two-column report and
// fills the summary fields on the way.
#pragma once
#include <cstdint>

// Size of the acquisition cycle's report buffer and of the formatter's
// scratch copy.
constexpr uint32_t kReportBufferSize = 102400;

extern int32_t keyColumnWidth;

// buffer: kReportBufferSize bytes holding NUL-terminated, non-empty received
// text. Returns the text to show: buffer itself, rewritten in place, or,
// when the formatted report does not fit kReportBufferSize, a larger buffer
// from ObtainBuffer that the caller must ReleaseBuffer.
char *FormatReport(char *buffer);
