// Rewrites the received report text as the aligned two-column report and
// fills the summary fields on the way.
#pragma once
#include <cstdint>

namespace reference {

// Size of the acquisition cycle's report buffer and of the formatter's
// scratch copy.
constexpr uint32_t kReportBufferSize = 102400;

extern int32_t keyColumnWidth;

// buffer: kReportBufferSize bytes holding NUL-terminated, non-empty received
// text. Returns the text to show: buffer itself, rewritten in place, or,
// when the formatted report does not fit kReportBufferSize, a larger buffer
// from ObtainBuffer that the caller must ReleaseBuffer.
char *FormatReport(char *buffer);

// The steps of the two passes, open to tests. Pieces and lines are byte
// ranges [begin, end) that the steps only read; output grows only at its end.

// Where a pass writes: text[0, length) plus a NUL at text[length]. Appends
// never write past capacity (NUL included); what does not fit is cut off.
// Pass 1 also counts what the layout of its lines will take, so the layout
// can be sized before it is written: pairLines pair lines, each laid out as
// keyColumnWidth bytes of key plus layoutBytes' share of the rest.
struct ReportOutput {
    char *text;
    uint32_t length;
    uint32_t capacity;
    uint32_t pairLines;
    uint32_t layoutBytes;
};

// Pass 1 for one received line (no carriage return in it).
void NormalizeLine(ReportOutput *output, const char *begin, const char *end);
// Appends the piece without its leading and trailing blanks; returns the
// number of bytes appended.
int32_t AppendTrimmed(ReportOutput *output, const char *begin, const char *end);
// Writes one pair line "key:value\r" and raises keyColumnWidth to the key.
void NormalizePair(ReportOutput *output, const char *begin, const char *end);
// Splits a line with two or more colons into pair lines at double blanks.
void NormalizePairs(ReportOutput *output, const char *begin, const char *end);
// Pass 2 for one normalised line: the key padded to keyWidth, " : ", the
// value and "\r\n"; a line without a colon followed by "\r\n".
void LayoutLine(ReportOutput *output, const char *begin, const char *end, int32_t keyWidth);

} // namespace reference
