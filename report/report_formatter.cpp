// The report formatter: turns the printer's loose "key : value" lines, some
// carrying several pairs side by side, into one pair per line with the
// values in one column, so the fixed-pitch report pane and the exported file
// read as a table.
//
// Two passes, because the column can only be placed once the longest key is
// known: pass 1 normalises every line and measures keys, pass 2 lays the
// lines out and lets the summary matchers see each one. Pass 1 reads the
// received text where it arrived and writes the normalised text into the
// scratch copy; pass 2 reads that and lays it out over the received text.
// So no pass copies a whole text, and the received text stays intact until
// pass 2 starts: that is what the report falls back to when its layout has
// nowhere to go.
//
// Each rule is written once, as a plain loop over bytes: where a line ends
// and where its colons are (ScanLine), where the next line starts
// (SkipLineBreaks), trimming (Trim), splitting a line at double blanks
// (FindDoubleBlank), laying a line out (LayoutLine) and the length that
// takes (LaidOutLength, both in line_layout.h), which pass 1 adds up so
// the layout's buffer is sized before pass 2 writes it.
#include "report/report_formatter.h"

#include "buffers/buffers.h"
#include "report/line_layout.h"
#include "report/summary_fields.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstring>

int32_t keyColumnWidth = 0;

namespace {

using namespace line_layout;

// A layout this large comes only from a degenerate text (tens of thousands
// of pairs under one enormous key); asking a 32-bit process for it is
// pointless, so such a report keeps its received text.
constexpr uint64_t kLargestLayout = uint64_t{16} * 1024 * 1024;

[[gnu::always_inline]] inline void PutByte(Output *output, char byte) {
    output->text[output->length++] = byte;
}

// The bytes a line's scan stops at: a colon, or the line's end, its
// carriage return or the NUL that ends the text.
constexpr std::array<bool, UCHAR_MAX + 1> ScanStops() {
    std::array<bool, UCHAR_MAX + 1> stops = {};
    stops[static_cast<unsigned char>(':')] = true;
    stops[static_cast<unsigned char>('\r')] = true;
    stops[0] = true;
    return stops;
}
constexpr std::array<bool, UCHAR_MAX + 1> kScanStops = ScanStops();

// A line [begin, end) and its first two colons, null where it has fewer.
struct Line {
    char *begin;
    char *end;
    const char *firstColon;
    const char *secondColon;
};

Line ScanLine(char *begin) {
    char *cursor = begin;
    const char *first = nullptr;
    const char *second = nullptr;
    for (;; ++cursor) {
        while (!kScanStops[static_cast<unsigned char>(*cursor)])
            ++cursor;
        if (*cursor != ':')
            return {begin, cursor, first, second};
        if (!first)
            first = cursor;
        else if (!second)
            second = cursor;
    }
}

// Lines are runs of bytes other than "\r"; carriage returns only separate,
// so runs of them, and those at either end, yield no empty line. From the
// start of the text or a line's end, where the next line starts; at the
// text's NUL when none is left.
char *SkipLineBreaks(char *cursor) {
    while (*cursor == '\r')
        ++cursor;
    return cursor;
}

struct Piece {
    const char *begin;
    const char *end;
};

Piece Trim(const char *begin, const char *end) {
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    return {begin, end};
}

// Values hold single blanks every few bytes, so the loop looks at every
// second byte first: where it is no blank, neither it nor the byte before
// it can start a double blank.
const char *FindDoubleBlank(const char *begin, const char *end) {
    const char *cursor = begin;
    while (cursor + 1 < end) {
        if (cursor[1] != ' ')
            cursor += 2;
        else if (cursor[0] == ' ')
            return cursor;
        else
            ++cursor;
    }
    return nullptr;
}

const char *FindColon(const char *begin, const char *end) {
    return static_cast<const char *>(std::memchr(begin, ':', static_cast<size_t>(end - begin)));
}

void Add(LayoutSize *total, LayoutSize size) {
    total->keyColumns += size.keyColumns;
    total->bytes += size.bytes;
}

// Pass 1's steps append normalised lines and add what their layout takes
// to `layout`.

uint32_t AppendTrimmed(Output *output, const char *begin, const char *end) {
    Piece piece = Trim(begin, end);
    uint32_t length = static_cast<uint32_t>(piece.end - piece.begin);
    Put(output, piece.begin, length);
    return length;
}

// The piece [begin, end) and its first colon as "key:value\r"; raises
// keyColumnWidth to the key.
void NormalizePair(Output *output, const char *begin, const char *colon, const char *end,
                   LayoutSize *layout) {
    const char *line = output->text + output->length;
    int32_t keyLength = static_cast<int32_t>(AppendTrimmed(output, begin, colon));
    if (keyLength > keyColumnWidth)
        keyColumnWidth = keyLength;
    PutByte(output, ':');
    AppendTrimmed(output, colon + 1, end);
    Add(layout, LaidOutLength(line, line + keyLength, output->text + output->length));
    PutByte(output, '\r');
}

// A line with two or more colons, from its first one on, split into pairs
// at double blanks.
void NormalizePairs(Output *output, const char *begin, const char *colon, const char *end,
                    LayoutSize *layout) {
    const char *piece = begin;
    for (;;) {
        // Blanks right after the colon belong to no gap: an empty value
        // followed by a gap takes the next pair as its value.
        const char *value = Trim(colon + 1, end).begin;
        const char *gap = FindDoubleBlank(value, end);
        if (!gap) {
            NormalizePair(output, piece, colon, end, layout);
            return;
        }
        NormalizePair(output, piece, colon, gap, layout);
        piece = gap + 1;
        colon = FindColon(piece, end);
        if (!colon)
            return; // a colon-free tail is not a pair and is dropped
    }
}

void NormalizeLine(Output *output, const Line &line, LayoutSize *layout) {
    if (!line.firstColon) {
        const char *plain = output->text + output->length;
        AppendTrimmed(output, line.begin, line.end);
        Add(layout, LaidOutLength(plain, nullptr, output->text + output->length));
        PutByte(output, '\r');
    } else if (!line.secondColon) {
        // One pair only: its value is never split, double blanks or not.
        NormalizePair(output, line.begin, line.firstColon, line.end, layout);
    } else {
        NormalizePairs(output, line.begin, line.firstColon, line.end, layout);
    }
}

// Pass 1: the received text, ended by its NUL, normalised into `output`,
// which holds as many bytes as the received text's buffer. No line grows by
// more than the carriage return that ended it pays for: a piece's trimmed
// key and value and its colon take no more than the piece, and its "\r" the
// blank that ends it or the line's "\r". So the text written never runs
// ahead of the text read, and only a last line without a carriage return
// can reach the end of the buffer, and then by its final "\r" alone, which
// the NUL takes the place of: the end of the text ends that line just as
// well.
LayoutSize Normalise(char *text, Output *output) {
    LayoutSize layout = {0, 0};
    for (char *begin = SkipLineBreaks(text); *begin != '\0';) {
        Line line = ScanLine(begin);
        NormalizeLine(output, line, &layout);
        begin = SkipLineBreaks(line.end);
    }
    if (output->length == output->capacity)
        --output->length;
    output->text[output->length] = '\0';
    return layout;
}

// Pass 2: every normalised line shown to the summary matchers, then laid
// out into `output` if it fits whole with the NUL after it. A layout sized
// by pass 1 holds every line; one with room for its NUL alone holds none.
void MatchAndLayout(char *text, Output *output, int32_t keyWidth) {
    SummaryMatchState state = {false, false, false, false};
    for (char *begin = SkipLineBreaks(text); *begin != '\0';) {
        Line line = ScanLine(begin);
        char *next = SkipLineBreaks(line.end);
        // The matchers take NUL-terminated text: the line's carriage return
        // is overwritten, the text is ours to cut.
        *line.end = '\0';
        UpdateSummaryFields(line.begin, line.end, line.firstColon, &state);
        if (Bytes(LaidOutLength(line.begin, line.firstColon, line.end), keyWidth) <
            output->capacity - output->length)
            LayoutLine(output, line.begin, line.firstColon, line.end, keyWidth);
        begin = next;
    }
    output->text[output->length] = '\0';
}

} // namespace

char *FormatReport(char *buffer) {
    keyColumnWidth = 0;
    char *scratch = static_cast<char *>(ObtainBuffer(kReportBufferSize));
    if (!scratch)
        return buffer;

    // The text ends at its first NUL, and where the buffer does at the
    // latest.
    buffer[kReportBufferSize - 1] = '\0';
    // Pass 1.
    Output normalised = {scratch, 0, kReportBufferSize};
    LayoutSize layout = Normalise(buffer, &normalised);

    int32_t keyWidth = keyColumnWidth;
    uint64_t needed = Bytes(layout, keyWidth) + 1;
    char *target = buffer;
    uint32_t capacity = kReportBufferSize;
    if (needed > kReportBufferSize) {
        // The padded report outgrew the buffer: it gets one of its own, sized
        // exactly, which the caller shows and releases.
        target = needed <= kLargestLayout
                     ? static_cast<char *>(ObtainBuffer(static_cast<uint32_t>(needed)))
                     : nullptr;
        if (!target) {
            // Nowhere to lay it out: the fields are still filled from the
            // normalised lines, the layout goes to an output with room for
            // its NUL alone, and the pane gets the received text, whole.
            char nowhere[1];
            Output none = {nowhere, 0, 1};
            MatchAndLayout(scratch, &none, keyWidth);
            ReleaseBuffer(scratch);
            return buffer;
        }
        capacity = static_cast<uint32_t>(needed);
    }

    // Pass 2.
    Output laidOut = {target, 0, capacity};
    MatchAndLayout(scratch, &laidOut, keyWidth);

    ReleaseBuffer(scratch);
    return target;
}
