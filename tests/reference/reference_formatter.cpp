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
#include "tests/reference/reference_formatter.h"

#include "buffers/buffers.h"
#include "tests/reference/reference_summary_fields.h"

#include <cstring>

namespace reference {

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

// Separators are a byte or three; a library call would cost more than the
// bytes themselves.
void AppendByte(ReportOutput *output, char byte) {
    if (output->length + 1 < output->capacity) {
        output->text[output->length++] = byte;
        output->text[output->length] = '\0';
    }
}

void AppendSeparator(ReportOutput *output) {
    if (output->length + 3 < output->capacity) {
        char *at = output->text + output->length;
        at[0] = ' ';
        at[1] = ':';
        at[2] = ' ';
        at[3] = '\0';
        output->length += 3;
    } else {
        Append(output, " : ", 3);
    }
}

void AppendLineEnd(ReportOutput *output) {
    if (output->length + 2 < output->capacity) {
        char *at = output->text + output->length;
        at[0] = '\r';
        at[1] = '\n';
        at[2] = '\0';
        output->length += 2;
    } else {
        Append(output, "\r\n", 2);
    }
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

// Values hold single blanks every few bytes, so a byte loop beats a library
// search stopping at each of them.
const char *FindDoubleBlank(const char *begin, const char *end) {
    const char *p = begin;
    while (p + 1 < end) {
        if (p[1] != ' ')
            p += 2; // neither p nor p + 1 can start a pair
        else if (p[0] == ' ')
            return p;
        else
            ++p;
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

// NormalizePair with the piece's first colon already found.
void NormalizePairAt(ReportOutput *output, const char *begin, const char *colon, const char *end) {
    int32_t keyLength = AppendTrimmed(output, begin, colon);
    if (keyLength > keyColumnWidth)
        keyColumnWidth = keyLength;
    AppendByte(output, ':');
    int32_t valueLength = AppendTrimmed(output, colon + 1, end);
    AppendByte(output, '\r');
    // Laid out: the padded key, " : ", the value, "\r\n".
    ++output->pairLines;
    output->layoutBytes += static_cast<uint32_t>(valueLength) + 5;
}

// NormalizePairs with the line's first colon already found.
void NormalizePairsFrom(ReportOutput *output, const char *begin, const char *colon,
                        const char *end) {
    const char *piece = begin;
    for (;;) {
        // Blanks right after the colon belong to no gap: an empty value
        // followed by a gap takes the next pair as its value.
        const char *value = colon + 1;
        while (value < end && *value == ' ')
            ++value;
        const char *gap = FindDoubleBlank(value, end);
        if (!gap) {
            NormalizePairAt(output, piece, colon, end);
            return;
        }
        NormalizePairAt(output, piece, colon, gap);
        piece = gap + 1;
        colon = FindColon(piece, end);
        if (!colon)
            return; // a colon-free tail is not a pair and is dropped
    }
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
    if (colon) {
        NormalizePairAt(output, begin, colon, end);
    } else {
        // Callers hand over pieces with a colon; anything else stays plain.
        NormalizeLine(output, begin, end);
    }
}

void NormalizePairs(ReportOutput *output, const char *begin, const char *end) {
    const char *colon = FindColon(begin, end);
    if (colon)
        NormalizePairsFrom(output, begin, colon, end);
}

void NormalizeLine(ReportOutput *output, const char *begin, const char *end) {
    const char *first = FindColon(begin, end);
    if (!first) {
        int32_t length = AppendTrimmed(output, begin, end);
        AppendByte(output, '\r');
        // A line of blanks leaves an empty line, which is not laid out.
        if (length > 0)
            output->layoutBytes += static_cast<uint32_t>(length) + 2;
    } else if (!FindColon(first + 1, end)) {
        // One pair only: its value is never split, double blanks or not.
        NormalizePairAt(output, begin, first, end);
    } else {
        NormalizePairsFrom(output, begin, first, end);
    }
}

void LayoutLine(ReportOutput *output, const char *begin, const char *end, int32_t keyWidth) {
    const char *colon = FindColon(begin, end);
    if (!colon) {
        Append(output, begin, static_cast<uint32_t>(end - begin));
        AppendLineEnd(output);
        return;
    }
    int32_t keyLength = static_cast<int32_t>(colon - begin);
    Append(output, begin, static_cast<uint32_t>(keyLength));
    if (keyWidth > keyLength)
        AppendBlanks(output, static_cast<uint32_t>(keyWidth - keyLength));
    AppendSeparator(output);
    Append(output, colon + 1, static_cast<uint32_t>(end - colon - 1));
    AppendLineEnd(output);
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
    ReportOutput normalised = {buffer, 0, kReportBufferSize, 0, 0};
    buffer[0] = '\0';
    char *cursor = scratch;
    char *receivedEnd = scratch + receivedLength;
    char *begin, *end;
    while (NextLine(&cursor, receivedEnd, &begin, &end))
        NormalizeLine(&normalised, begin, end);

    int32_t keyWidth = keyColumnWidth;
    char *normalisedEnd = buffer + normalised.length;
    // Every key is at most keyWidth long, so each pair line's key takes
    // exactly keyWidth bytes.
    uint64_t needed =
        static_cast<uint64_t>(normalised.pairLines) * static_cast<uint64_t>(keyWidth) +
        normalised.layoutBytes + 1;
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
    ReportOutput layout = {target, 0, capacity, 0, 0};
    target[0] = '\0';
    MatchAndLayout(scratch, scratch + normalised.length, &layout, keyWidth);

    ReleaseBuffer(scratch);
    return target;
}

} // namespace reference
