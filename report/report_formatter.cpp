// The report formatter: turns the printer's loose "key : value" lines, some
// carrying several pairs side by side, into one pair per line with the
// values in one column, so the fixed-pitch report pane and the exported file
// read as a table.
//
// Two passes, because the column can only be placed once the longest key is
// known: pass 1 normalises every line and measures keys, pass 2 lays the
// lines out and lets the summary matchers see each one. Pass 1 reads the
// received text where it arrived and writes the normalised text into the
// scratch copy; pass 2 reads that and lays it out over the received text. So
// no pass copies a whole text, and the received text stays intact until pass
// 2 starts: that is what the report falls back to when its layout has
// nowhere to go.
//
// The steps open to tests append through a writer that clips every append
// to the room left and keeps the text NUL-terminated. The passes check once
// per line that the line's whole output fits (pass 1 never makes a line more
// than one byte longer; the layout's size is known before pass 2 starts) and
// then write straight through, without checks or NULs; only a line that
// could reach past the end goes through the clipping writer.
#include "report/report_formatter.h"

#include "buffers/buffers.h"
#include "report/byte_search.h"
#include "report/summary_fields.h"

#include <cstring>

int32_t keyColumnWidth = 0;

namespace {

// A layout this large comes only from a degenerate text (tens of thousands
// of pairs under one enormous key); asking a 32-bit process for it is
// pointless, so such a report keeps its received text.
constexpr uint64_t kLargestLayout = 16u * 1024u * 1024u;

// Keys and values are mostly short, where a library call costs more than
// the bytes. The passes leave kSlack bytes of room behind every line they
// write straight through, on both sides, so a short copy can be one move of
// fixed size whose surplus the next append overwrites.
constexpr uint32_t kSlack = 16;

// Appends to a ReportOutput as the steps promise: never past capacity, what
// does not fit cut off, the NUL kept behind the text.
class ClippingWriter {
  public:
    explicit ClippingWriter(ReportOutput *output) : output_(output) {}

    uint32_t Put(const char *text, uint32_t count) {
        uint32_t room = output_->capacity - 1 - output_->length;
        if (count > room)
            count = room;
        std::memcpy(output_->text + output_->length, text, count);
        output_->length += count;
        output_->text[output_->length] = '\0';
        return count;
    }

    void Byte(char byte) {
        if (output_->length + 1 < output_->capacity) {
            output_->text[output_->length++] = byte;
            output_->text[output_->length] = '\0';
        }
    }

    void Blanks(uint32_t count) {
        uint32_t room = output_->capacity - 1 - output_->length;
        if (count > room)
            count = room;
        std::memset(output_->text + output_->length, ' ', count);
        output_->length += count;
        output_->text[output_->length] = '\0';
    }

    void Separator() {
        Put(" : ", 3);
    }
    void LineEnd() {
        Put("\r\n", 2);
    }

    void RaiseKeyWidth(int32_t keyLength) {
        if (keyLength > keyColumnWidth)
            keyColumnWidth = keyLength;
    }
    // Laid out: the padded key, " : ", the value, "\r\n".
    void CountPair(uint32_t valueLength) {
        ++output_->pairLines;
        output_->layoutBytes += valueLength + 5;
    }
    void CountPlain(uint32_t length) {
        output_->layoutBytes += length + 2;
    }

  private:
    ReportOutput *output_;
};

// Writes where the caller has made sure the whole line fits with kSlack bytes
// to spare, and reads kSlack bytes past the line; the pass ends the text with
// its NUL and hands the counts on.
struct DirectWriter {
    char *at;
    int32_t keyWidth;
    uint32_t pairLines;
    uint32_t layoutBytes;

    uint32_t Put(const char *text, uint32_t count) {
        if (count <= kSlack)
            std::memcpy(at, text, kSlack);
        else
            std::memcpy(at, text, count);
        at += count;
        return count;
    }
    void Byte(char byte) {
        *at++ = byte;
    }
    void Blanks(uint32_t count) {
        if (count <= kSlack)
            std::memset(at, ' ', kSlack);
        else
            std::memset(at, ' ', count);
        at += count;
    }
    void Separator() {
        at[0] = ' ';
        at[1] = ':';
        at[2] = ' ';
        at += 3;
    }
    void LineEnd() {
        at[0] = '\r';
        at[1] = '\n';
        at += 2;
    }
    void RaiseKeyWidth(int32_t keyLength) {
        if (keyLength > keyWidth)
            keyWidth = keyLength;
    }
    void CountPair(uint32_t valueLength) {
        ++pairLines;
        layoutBytes += valueLength + 5;
    }
    void CountPlain(uint32_t length) {
        layoutBytes += length + 2;
    }
};

template <class Writer>
uint32_t AppendTrimmedTo(Writer &writer, const char *begin, const char *end) {
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    return writer.Put(begin, static_cast<uint32_t>(end - begin));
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
// so runs of them, and those at either end, yield no empty line. Where the
// first line at `p` starts, end when none is left.
char *SkipLineBreaks(char *p, char *end) {
    while (p < end && *p == '\r')
        ++p;
    return p;
}

// Where the line after one that ends at lineEnd starts, end when none is
// left.
char *NextLineStart(char *lineEnd, char *end) {
    return lineEnd == end ? end : SkipLineBreaks(lineEnd + 1, end);
}

// Both passes choose by where a line's colons are (pass 1 by their number,
// pass 2 by where the key ends). A line shorter than a word shows its end
// ("\r" or the end of the text) and every colon in it at one look at its
// first word. Lines come in runs of like length, so that look is taken only
// after a short line: after a long one it would mostly be wasted, and the
// line's end is left to the library's search, its colons to the byte
// search within the line. Inlined: a call would cost as much as a short
// line's scan.

// A received line: its end and its first two colons, null where it has
// fewer.
struct ReceivedLine {
    const char *firstColon;
    const char *secondColon;
    char *end;
};

[[gnu::always_inline]] inline ReceivedLine ScanReceivedLine(char *begin, char *end,
                                                            bool afterShort) {
    using namespace byte_search;
    if (afterShort && end - begin >= 8) {
        uint64_t word = LoadWord(begin);
        uint64_t breaks = FlagBytes(word, '\r');
        if (breaks) {
            uint64_t colons = FlagBytes(word, ':') & BelowFirst(breaks);
            uint64_t later = colons & (colons - 1);
            return {colons ? begin + FirstFlagged(colons) : nullptr,
                    later ? begin + FirstFlagged(later) : nullptr, begin + FirstFlagged(breaks)};
        }
    }
    char *lineEnd = const_cast<char *>(ScanTo(begin, end, '\r'));
    const char *first = FindByte(begin, lineEnd, ':');
    return {first, first ? FindByte(first + 1, lineEnd, ':') : nullptr, lineEnd};
}

// A normalised line: its end and its first colon, null when it has none.
struct NormalisedLine {
    const char *colon;
    char *end;
};

[[gnu::always_inline]] inline NormalisedLine ScanNormalisedLine(char *begin, char *end,
                                                                bool afterShort) {
    using namespace byte_search;
    if (afterShort && end - begin >= 8) {
        uint64_t word = LoadWord(begin);
        uint64_t breaks = FlagBytes(word, '\r');
        if (breaks) {
            uint64_t colons = FlagBytes(word, ':') & BelowFirst(breaks);
            return {colons ? begin + FirstFlagged(colons) : nullptr, begin + FirstFlagged(breaks)};
        }
    }
    char *lineEnd = const_cast<char *>(ScanTo(begin, end, '\r'));
    return {FindByte(begin, lineEnd, ':'), lineEnd};
}

const char *SkipBlanks(const char *begin, const char *end) {
    while (begin < end && *begin == ' ')
        ++begin;
    return begin;
}

// NormalizePair with the piece's first colon found and the blanks after it
// skipped (value). The trims need fewer bounds than AppendTrimmed's: the
// colon ends the key's leading blanks, and a first byte that is no blank
// ends the trailing ones.
template <class Writer>
void NormalizePairAt(Writer &writer, const char *begin, const char *colon, const char *value,
                     const char *end) {
    while (*begin == ' ')
        ++begin;
    const char *keyEnd = colon;
    if (begin < keyEnd) {
        while (keyEnd[-1] == ' ')
            --keyEnd;
    }
    writer.RaiseKeyWidth(
        static_cast<int32_t>(writer.Put(begin, static_cast<uint32_t>(keyEnd - begin))));
    writer.Byte(':');
    if (value < end) {
        while (end[-1] == ' ')
            --end;
    }
    uint32_t valueLength = writer.Put(value, static_cast<uint32_t>(end - value));
    writer.Byte('\r');
    writer.CountPair(valueLength);
}

template <class Writer>
void NormalizePairAt(Writer &writer, const char *begin, const char *colon, const char *end) {
    NormalizePairAt(writer, begin, colon, SkipBlanks(colon + 1, end), end);
}

// NormalizePairs with the line's first colon already found.
template <class Writer>
void NormalizePairsFrom(Writer &writer, const char *begin, const char *colon, const char *end) {
    const char *piece = begin;
    for (;;) {
        // Blanks right after the colon belong to no gap: an empty value
        // followed by a gap takes the next pair as its value.
        const char *value = SkipBlanks(colon + 1, end);
        const char *gap = FindDoubleBlank(value, end);
        if (!gap) {
            NormalizePairAt(writer, piece, colon, value, end);
            return;
        }
        NormalizePairAt(writer, piece, colon, value, gap);
        piece = gap + 1;
        colon = FindByte(piece, end, ':');
        if (!colon)
            return; // a colon-free tail is not a pair and is dropped
    }
}

// NormalizeLine with the line's first two colons found (null where it has
// fewer).
template <class Writer>
void NormalizeLineTo(Writer &writer, const char *begin, const char *first, const char *second,
                     const char *end) {
    if (!first) {
        uint32_t length = AppendTrimmedTo(writer, begin, end);
        writer.Byte('\r');
        // A line of blanks leaves an empty line, which is not laid out.
        if (length > 0)
            writer.CountPlain(length);
    } else if (!second) {
        // One pair only: its value is never split, double blanks or not.
        NormalizePairAt(writer, begin, first, end);
    } else {
        NormalizePairsFrom(writer, begin, first, end);
    }
}

template <class Writer> void NormalizeLineTo(Writer &writer, const char *begin, const char *end) {
    const char *first = FindByte(begin, end, ':');
    NormalizeLineTo(writer, begin, first, first ? FindByte(first + 1, end, ':') : nullptr, end);
}

// LayoutLine with the line's first colon (null when it has none) found.
template <class Writer>
void LayoutLineAt(Writer &writer, const char *begin, const char *colon, const char *end,
                  int32_t keyWidth) {
    if (!colon) {
        writer.Put(begin, static_cast<uint32_t>(end - begin));
        writer.LineEnd();
        return;
    }
    int32_t keyLength = static_cast<int32_t>(colon - begin);
    writer.Put(begin, static_cast<uint32_t>(keyLength));
    if (keyWidth > keyLength)
        writer.Blanks(static_cast<uint32_t>(keyWidth - keyLength));
    writer.Separator();
    writer.Put(colon + 1, static_cast<uint32_t>(end - colon - 1));
    writer.LineEnd();
}

// Pass 1: the received text, length bytes of a kReportBufferSize buffer,
// normalised into `to`, which holds as many; raises keyColumnWidth.
ReportOutput Normalise(char *text, uint32_t length, char *to) {
    DirectWriter direct = {to, 0, 0, 0};
    // The last byte is the NUL's.
    const char *limit = to + kReportBufferSize - 1 - kSlack;
    const char *readLimit = text + kReportBufferSize - kSlack;
    char *end = text + length;
    bool afterShort = true;
    for (char *begin = SkipLineBreaks(text, end); begin < end;) {
        ReceivedLine line = ScanReceivedLine(begin, end, afterShort);
        // No line grows by more than the carriage return that ended it pays
        // for.
        if (line.end - begin + 1 > limit - direct.at || line.end > readLimit) {
            // The last lines: written with checks, so that only a last line
            // without its carriage return can be cut, and then by that final
            // "\r" alone: the end of the text ends that line just as well.
            ReportOutput output = {to, static_cast<uint32_t>(direct.at - to), kReportBufferSize,
                                   direct.pairLines, direct.layoutBytes};
            *direct.at = '\0';
            keyColumnWidth = direct.keyWidth;
            ClippingWriter writer(&output);
            for (;;) {
                NormalizeLineTo(writer, begin, line.firstColon, line.secondColon, line.end);
                begin = NextLineStart(line.end, end);
                if (begin == end)
                    return output;
                line = ScanReceivedLine(begin, end, false);
            }
        }
        NormalizeLineTo(direct, begin, line.firstColon, line.secondColon, line.end);
        afterShort = line.end - begin < 8;
        begin = NextLineStart(line.end, end);
    }
    *direct.at = '\0';
    keyColumnWidth = direct.keyWidth;
    return {to, static_cast<uint32_t>(direct.at - to), kReportBufferSize, direct.pairLines,
            direct.layoutBytes};
}

// Pass 2 over the normalised text in the scratch copy. Hands the lines to
// the summary matchers, which take NUL-terminated text: each line's carriage
// return is overwritten, the text is ours to cut. Only the lines that hold a
// key of a matcher still searching reach them: the others would set
// nothing. With an output, each line is laid out right after the matchers
// have seen it.
void MatchAndLayout(char *text, char *end, ReportOutput *output, int32_t keyWidth) {
    SummaryMatchState state = {false, false, false, false};
    const char *candidate = NextSummaryCandidate(text, end, &state);
    DirectWriter direct = {output ? output->text : nullptr, 0, 0, 0};
    const char *limit = output ? output->text + output->capacity - 1 - kSlack : nullptr;
    const char *readLimit = text + kReportBufferSize - kSlack;
    // No key is longer than keyWidth, so no line lays out to more than its
    // own length and this: the padding of an empty key, " : " for its colon
    // and "\r\n" for its carriage return.
    const int64_t growth = static_cast<int64_t>(keyWidth) + 4;
    bool clipping = false;
    bool afterShort = true;
    for (char *begin = SkipLineBreaks(text, end); begin < end;) {
        NormalisedLine line = ScanNormalisedLine(begin, end, afterShort);
        afterShort = line.end - begin < 8;
        // A normalised line's first colon ends its key.
        const char *colon = line.colon;
        char *lineEnd = line.end;
        char *next = NextLineStart(lineEnd, end);
        if (candidate && candidate < lineEnd) {
            *lineEnd = '\0';
            UpdateSummaryFields(begin, lineEnd, colon, &state);
            candidate = NextSummaryCandidate(next, end, &state);
        }
        if (!output) {
            begin = next;
            continue;
        }
        if (!clipping && ((lineEnd - begin) + growth > limit - direct.at || lineEnd > readLimit)) {
            // The last lines: written with checks, which for a layout sized
            // by pass 1 never cut anything, but keep any miscount from
            // writing past the end.
            output->length = static_cast<uint32_t>(direct.at - output->text);
            *direct.at = '\0';
            clipping = true;
        }
        if (clipping) {
            ClippingWriter writer(output);
            LayoutLineAt(writer, begin, colon, lineEnd, keyWidth);
        } else {
            LayoutLineAt(direct, begin, colon, lineEnd, keyWidth);
        }
        begin = next;
    }
    if (output && !clipping) {
        output->length = static_cast<uint32_t>(direct.at - output->text);
        *direct.at = '\0';
    }
}

} // namespace

int32_t AppendTrimmed(ReportOutput *output, const char *begin, const char *end) {
    ClippingWriter writer(output);
    return static_cast<int32_t>(AppendTrimmedTo(writer, begin, end));
}

void NormalizePair(ReportOutput *output, const char *begin, const char *end) {
    ClippingWriter writer(output);
    const char *colon = FindByte(begin, end, ':');
    if (colon) {
        NormalizePairAt(writer, begin, colon, end);
    } else {
        // Callers hand over pieces with a colon; anything else stays plain.
        NormalizeLineTo(writer, begin, end);
    }
}

void NormalizePairs(ReportOutput *output, const char *begin, const char *end) {
    ClippingWriter writer(output);
    const char *colon = FindByte(begin, end, ':');
    if (colon)
        NormalizePairsFrom(writer, begin, colon, end);
}

void NormalizeLine(ReportOutput *output, const char *begin, const char *end) {
    ClippingWriter writer(output);
    NormalizeLineTo(writer, begin, end);
}

void LayoutLine(ReportOutput *output, const char *begin, const char *end, int32_t keyWidth) {
    ClippingWriter writer(output);
    LayoutLineAt(writer, begin, FindByte(begin, end, ':'), end, keyWidth);
}

char *FormatReport(char *buffer) {
    keyColumnWidth = 0;
    char *scratch = static_cast<char *>(ObtainBuffer(kReportBufferSize));
    if (!scratch)
        return buffer;

    uint32_t receivedLength = static_cast<uint32_t>(strnlen(buffer, kReportBufferSize - 1));
    ReportOutput normalised = Normalise(buffer, receivedLength, scratch);

    int32_t keyWidth = keyColumnWidth;
    char *normalisedEnd = scratch + normalised.length;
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
            MatchAndLayout(scratch, normalisedEnd, nullptr, keyWidth);
            ReleaseBuffer(scratch);
            return buffer;
        }
        capacity = static_cast<uint32_t>(needed);
    }

    // Pass 2.
    ReportOutput layout = {target, 0, capacity, 0, 0};
    MatchAndLayout(scratch, normalisedEnd, &layout, keyWidth);

    ReleaseBuffer(scratch);
    return target;
}
