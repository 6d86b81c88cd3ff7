// The report formatter: turns the printer's loose "key : value" lines, some
// carrying several pairs side by side, into one pair per line with the
// values in one column, so the fixed-pitch report pane and the exported file
// read as a table.
//
// Two passes, because the column can only be placed once the longest key is
// known: pass 1 normalises every line and measures keys, pass 2 lays the
// lines out and lets the summary matchers see each one. Both passes read the
// scratch copy and append to the output, whose end is tracked so that every
// append costs only what it adds. Pass 1 never writes into the text it reads,
// which keeps the received text intact in the scratch copy until pass 2
// starts: that is what the report falls back to when its layout has nowhere
// to go.
#include "report/report_formatter.h"

#include "app/memory.h"
#include "report/summary_fields.h"

#include <cstring>

int32_t keyColumnWidth = 0;

namespace {

// A layout this large comes only from a degenerate text (tens of thousands
// of pairs under one enormous key); asking a 32-bit process for it is
// pointless, so such a report keeps its received text.
constexpr uint64_t kLargestLayout = 16u * 1024u * 1024u;

void Append(ReportOutput *output, const char *text, uint32_t count) {
    uint32_t room = output->capacity - 1 - output->length;
    if (count > room)
        count = room;
    std::memcpy(output->text + output->length, text, count);
    output->length += count;
    output->text[output->length] = '\0';
}

void AppendBlanks(ReportOutput *output, uint32_t count) {
    uint32_t room = output->capacity - 1 - output->length;
    if (count > room)
        count = room;
    std::memset(output->text + output->length, ' ', count);
    output->length += count;
    output->text[output->length] = '\0';
}

const char *FindColon(const char *begin, const char *end) {
    return static_cast<const char *>(std::memchr(begin, ':', static_cast<size_t>(end - begin)));
}

const char *FindDoubleBlank(const char *begin, const char *end) {
    while (begin < end) {
        const char *blank =
            static_cast<const char *>(std::memchr(begin, ' ', static_cast<size_t>(end - begin)));
        if (!blank || blank + 1 == end)
            return nullptr;
        if (blank[1] == ' ')
            return blank;
        // blank[1] is not a blank, so no pair can start there.
        begin = blank + 2;
    }
    return nullptr;
}

// Lines are runs of bytes other than "\r"; carriage returns only separate,
// so runs of them, and those at either end, yield no empty line.
bool NextLine(char **cursor, char *end, char **lineBegin, char **lineEnd) {
    char *p = *cursor;
    while (p < end && *p == '\r')
        ++p;
    if (p == end)
        return false;
    char *q = static_cast<char *>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    if (!q)
        q = end;
    *lineBegin = p;
    *lineEnd = q;
    // Past the separator: the caller may overwrite it.
    *cursor = q == end ? end : q + 1;
    return true;
}

// Bytes of the laid-out text, without its NUL. Every key is at most
// keyWidth long, so each pair line costs keyWidth + " : " + value + "\r\n".
uint64_t MeasureLayout(char *text, char *end, int32_t keyWidth) {
    uint64_t total = 0;
    char *cursor = text;
    char *begin, *lineEnd;
    while (NextLine(&cursor, end, &begin, &lineEnd)) {
        uint64_t length = static_cast<uint64_t>(lineEnd - begin);
        const char *colon = FindColon(begin, lineEnd);
        if (colon) {
            uint64_t key = static_cast<uint64_t>(colon - begin);
            uint64_t width = keyWidth > 0 ? static_cast<uint64_t>(keyWidth) : 0;
            total += (key > width ? key : width) + 3 + (length - key - 1) + 2;
        } else {
            total += length + 2;
        }
    }
    return total;
}

// Hands every line to the summary matchers, which take NUL-terminated text:
// each line's carriage return is overwritten, the text is ours to cut. With
// an output, each line is laid out right after the matchers have seen it.
void MatchAndLayout(char *text, char *end, ReportOutput *output, int32_t keyWidth) {
    SummaryMatchState state = {false, false, false, false};
    char *cursor = text;
    char *begin, *lineEnd;
    while (NextLine(&cursor, end, &begin, &lineEnd)) {
        *lineEnd = '\0';
        UpdateSummaryFields(begin, &state);
        if (output)
            LayoutLine(output, begin, lineEnd, keyWidth);
    }
}

} // namespace

int32_t AppendTrimmed(ReportOutput *output, const char *begin, const char *end) {
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    uint32_t before = output->length;
    Append(output, begin, static_cast<uint32_t>(end - begin));
    return static_cast<int32_t>(output->length - before);
}

void NormalizePair(ReportOutput *output, const char *begin, const char *end) {
    const char *colon = FindColon(begin, end);
    if (!colon) {
        // Callers hand over pieces with a colon; anything else stays plain.
        AppendTrimmed(output, begin, end);
        Append(output, "\r", 1);
        return;
    }
    int32_t keyLength = AppendTrimmed(output, begin, colon);
    if (keyLength > keyColumnWidth)
        keyColumnWidth = keyLength;
    Append(output, ":", 1);
    AppendTrimmed(output, colon + 1, end);
    Append(output, "\r", 1);
}

void NormalizePairs(ReportOutput *output, const char *begin, const char *end) {
    const char *piece = begin;
    for (;;) {
        const char *colon = FindColon(piece, end);
        if (!colon)
            return; // a colon-free tail is not a pair and is dropped
        // Blanks right after the colon belong to no gap: an empty value
        // followed by a gap takes the next pair as its value.
        const char *value = colon + 1;
        while (value < end && *value == ' ')
            ++value;
        const char *gap = FindDoubleBlank(value, end);
        if (!gap) {
            NormalizePair(output, piece, end);
            return;
        }
        NormalizePair(output, piece, gap);
        piece = gap + 1;
    }
}

void NormalizeLine(ReportOutput *output, const char *begin, const char *end) {
    const char *first = FindColon(begin, end);
    if (!first) {
        AppendTrimmed(output, begin, end);
        Append(output, "\r", 1);
    } else if (!FindColon(first + 1, end)) {
        // One pair only: its value is never split, double blanks or not.
        NormalizePair(output, begin, end);
    } else {
        NormalizePairs(output, begin, end);
    }
}

void LayoutLine(ReportOutput *output, const char *begin, const char *end, int32_t keyWidth) {
    const char *colon = FindColon(begin, end);
    if (!colon) {
        Append(output, begin, static_cast<uint32_t>(end - begin));
        Append(output, "\r\n", 2);
        return;
    }
    int32_t keyLength = static_cast<int32_t>(colon - begin);
    Append(output, begin, static_cast<uint32_t>(keyLength));
    if (keyWidth > keyLength)
        AppendBlanks(output, static_cast<uint32_t>(keyWidth - keyLength));
    Append(output, " : ", 3);
    Append(output, colon + 1, static_cast<uint32_t>(end - colon - 1));
    Append(output, "\r\n", 2);
}

char *FormatReport(char *buffer) {
    keyColumnWidth = 0;
    char *scratch = static_cast<char *>(ObtainBuffer(kReportBufferSize));
    if (!scratch)
        return buffer;

    uint32_t receivedLength = static_cast<uint32_t>(strnlen(buffer, kReportBufferSize - 1));
    std::memcpy(scratch, buffer, receivedLength);
    scratch[receivedLength] = '\0';

    // Pass 1. No line grows by more than the carriage return that ended it
    // pays for, so only a last line without one can reach past the buffer,
    // and then by its own final "\r" alone, which is cut off: the end of the
    // text ends that line just as well.
    ReportOutput normalised = {buffer, 0, kReportBufferSize};
    buffer[0] = '\0';
    char *cursor = scratch;
    char *receivedEnd = scratch + receivedLength;
    char *begin, *end;
    while (NextLine(&cursor, receivedEnd, &begin, &end))
        NormalizeLine(&normalised, begin, end);

    int32_t keyWidth = keyColumnWidth;
    char *normalisedEnd = buffer + normalised.length;
    uint64_t needed = MeasureLayout(buffer, normalisedEnd, keyWidth) + 1;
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
            // normalised lines, and the pane gets the received text, whole.
            MatchAndLayout(buffer, normalisedEnd, nullptr, keyWidth);
            std::memcpy(buffer, scratch, receivedLength + 1);
            ReleaseBuffer(scratch);
            return buffer;
        }
        capacity = static_cast<uint32_t>(needed);
    }

    // Pass 2.
    std::memcpy(scratch, buffer, normalised.length + 1);
    ReportOutput layout = {target, 0, capacity};
    target[0] = '\0';
    MatchAndLayout(scratch, scratch + normalised.length, &layout, keyWidth);

    ReleaseBuffer(scratch);
    return target;
}
