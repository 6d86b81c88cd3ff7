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
// Both passes and the steps open to tests write through one Sink. Every
// append is clipped to the room left and keeps the text NUL-terminated,
// except while the pass has found that the whole output of the current line
// fits with kSlack bytes to spare and that kSlack bytes past the line can be
// read: then an append is made of 16-byte moves whose surplus the next
// append overwrites. The commonest lines, short pairs, take a shortcut in
// each pass that finds everything about the line at one look at its first
// block or two (the searches are in byte_search.h).
#include "report/report_formatter.h"

#include "buffers/buffers.h"
#include "report/byte_search.h"
#include "report/summary_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

int32_t keyColumnWidth = 0;

namespace {

// A layout this large comes only from a degenerate text (tens of thousands
// of pairs under one enormous key); asking a 32-bit process for it is
// pointless, so such a report keeps its received text.
constexpr uint64_t kLargestLayout = 16u * 1024u * 1024u;

// Keys and values are mostly short, where a library call costs more than
// the bytes.
constexpr uint32_t kSlack = 16;

// The fixed texts of the layout, padded so a fixed-size move may read them.
const char kSeparator[kSlack] = " : ";
const char kLineEnd[kSlack] = "\r\n";

// text[0, at) written, a NUL due at `at`, which never passes `last`.
// Pass 1 also counts what the layout of its lines will take (see
// ReportOutput) and the longest key.
struct Sink {
    char *at;
    char *last;
    bool roomy; // the current line may take the fixed-size moves
    int32_t keyWidth;
    uint32_t pairLines;
    uint32_t layoutBytes;
};

Sink SinkFor(ReportOutput *output) {
    return {output->text + output->length,
            output->text + output->capacity - 1,
            false,
            keyColumnWidth,
            output->pairLines,
            output->layoutBytes};
}

void Settle(ReportOutput *output, const Sink &sink) {
    output->length = static_cast<uint32_t>(sink.at - output->text);
    output->pairLines = sink.pairLines;
    output->layoutBytes = sink.layoutBytes;
    keyColumnWidth = sink.keyWidth;
}

// Appends what fits at `at` before `last`, then the NUL; returns the number
// of bytes appended. Takes the Sink's fields, not the Sink: a Sink whose
// address never leaves the pass can stay in registers.
uint32_t PutClipped(char *at, const char *last, const char *from, uint32_t count) {
    uint32_t room = static_cast<uint32_t>(last - at);
    if (count > room)
        count = room;
    std::memcpy(at, from, count);
    at[count] = '\0';
    return count;
}

uint32_t PutBlanksClipped(char *at, const char *last, uint32_t count) {
    uint32_t room = static_cast<uint32_t>(last - at);
    if (count > room)
        count = room;
    std::memset(at, ' ', count);
    at[count] = '\0';
    return count;
}

// Returns the number of bytes appended. A roomy append is moved kSlack
// bytes at a time, never by a call: a loop that calls nothing keeps its
// state in registers.
inline uint32_t Put(Sink *sink, const char *from, uint32_t count) {
    if (sink->roomy) {
        std::memcpy(sink->at, from, kSlack);
        for (uint32_t moved = kSlack; moved < count; moved += kSlack)
            std::memcpy(sink->at + moved, from + moved, kSlack);
    } else {
        count = PutClipped(sink->at, sink->last, from, count);
    }
    sink->at += count;
    return count;
}

inline void PutByte(Sink *sink, char byte) {
    if (sink->roomy) {
        *sink->at++ = byte;
    } else if (sink->at < sink->last) {
        sink->at[0] = byte;
        sink->at[1] = '\0';
        ++sink->at;
    }
}

inline void PutBlanks(Sink *sink, uint32_t count) {
    if (sink->roomy) {
        std::memset(sink->at, ' ', kSlack);
        for (uint32_t set = kSlack; set < count; set += kSlack)
            std::memset(sink->at + set, ' ', kSlack);
    } else {
        count = PutBlanksClipped(sink->at, sink->last, count);
    }
    sink->at += count;
}

const char *SkipBlanks(const char *begin, const char *end) {
    while (begin < end && *begin == ' ')
        ++begin;
    return begin;
}

uint32_t PutTrimmed(Sink *sink, const char *begin, const char *end) {
    begin = SkipBlanks(begin, end);
    while (end > begin && end[-1] == ' ')
        --end;
    return Put(sink, begin, static_cast<uint32_t>(end - begin));
}

// Lines are runs of bytes other than "\r"; carriage returns only separate,
// so runs of them, and those at either end, yield no empty line. Where the
// first line at `p` starts, end when none is left; from a line's end, where
// the next one starts.
char *SkipLineBreaks(char *p, char *end) {
    while (p < end && *p == '\r')
        ++p;
    return p;
}

// A line of the text: its end ("\r" or the end of the text) and its first
// two colons, null where it has fewer.
struct Line {
    const char *firstColon;
    const char *secondColon;
    char *end;
};

// The per-line steps below are forced inline into the passes: only there
// does the Sink live in registers and is `roomy` known (measured on an
// earlier form of these steps: without it the full sample report cost 17.6
// instructions per byte instead of 14.7, the tiny-pairs report 71 instead
// of 51).
//
// Both passes choose by where a line's colons are: pass 1 by their number
// (wantSecond), pass 2 by where the key ends, the first colon. A line
// shorter than a block shows its end and every colon in it at one look.
[[gnu::always_inline]] inline Line ScanLine(char *begin, const char *readEnd, bool wantSecond) {
    using namespace byte_search;
    if (WholeBlock(begin, readEnd)) {
        uint32_t colons = Colons(begin);
        if (uint32_t ends = LineEnds(begin)) {
            colons &= (ends & (0 - ends)) - 1;
            uint32_t later = colons & (colons - 1);
            return {colons ? At(begin, colons) : nullptr, later ? At(begin, later) : nullptr,
                    const_cast<char *>(At(begin, ends))};
        }
        char *end = const_cast<char *>(FindLineEnd(begin + kBlockSize, readEnd));
        const char *first =
            colons ? At(begin, colons) : FindColon(begin + kBlockSize, end, readEnd);
        const char *second = first && wantSecond ? FindColon(first + 1, end, readEnd) : nullptr;
        return {first, second, end};
    }
    char *end = const_cast<char *>(FindLineEnd(begin, readEnd));
    const char *first = FindColon(begin, end, readEnd);
    return {first, first && wantSecond ? FindColon(first + 1, end, readEnd) : nullptr, end};
}

// A pair from its piece [begin, end), the piece's first colon and where its
// value starts, the blanks after the colon skipped. The trims need fewer
// bounds than PutTrimmed's: the colon ends the key's leading blanks, and a
// first byte that is no blank ends the trailing ones.
[[gnu::always_inline]] inline void PutPair(Sink *sink, const char *begin, const char *colon,
                                           const char *value, const char *end) {
    while (*begin == ' ')
        ++begin;
    const char *keyEnd = colon;
    if (begin < keyEnd) {
        while (keyEnd[-1] == ' ')
            --keyEnd;
    }
    int32_t keyLength =
        static_cast<int32_t>(Put(sink, begin, static_cast<uint32_t>(keyEnd - begin)));
    if (keyLength > sink->keyWidth)
        sink->keyWidth = keyLength;
    PutByte(sink, ':');
    if (value < end) {
        while (end[-1] == ' ')
            --end;
    }
    uint32_t valueLength = Put(sink, value, static_cast<uint32_t>(end - value));
    PutByte(sink, '\r');
    // Laid out: the padded key, " : ", the value, "\r\n".
    ++sink->pairLines;
    sink->layoutBytes += valueLength + 5;
}

// Several pairs from a line whose first colon is found, split at double
// blanks. The searches may read up to readEnd (see byte_search.h).
[[gnu::always_inline]] inline void PutPairs(Sink *sink, const char *begin, const char *colon,
                                            const char *end, const char *readEnd) {
    const char *piece = begin;
    for (;;) {
        // Blanks right after the colon belong to no gap: an empty value
        // followed by a gap takes the next pair as its value.
        const char *value = SkipBlanks(colon + 1, end);
        const char *gap = FindDoubleBlank(value, end, readEnd);
        if (!gap) {
            PutPair(sink, piece, colon, value, end);
            return;
        }
        PutPair(sink, piece, colon, value, gap);
        piece = gap + 1;
        colon = FindColon(piece, end, readEnd);
        if (!colon)
            return; // a colon-free tail is not a pair and is dropped
    }
}

// Pass 1 for one line whose first two colons are found.
[[gnu::always_inline]] inline void PutNormalised(Sink *sink, const Line &line, const char *begin,
                                                 const char *readEnd) {
    if (!line.firstColon) {
        uint32_t length = PutTrimmed(sink, begin, line.end);
        PutByte(sink, '\r');
        // A line of blanks leaves an empty line, which is not laid out.
        if (length > 0)
            sink->layoutBytes += length + 2;
    } else if (!line.secondColon) {
        // One pair only: its value is never split, double blanks or not.
        PutPair(sink, begin, line.firstColon, SkipBlanks(line.firstColon + 1, line.end), line.end);
    } else {
        PutPairs(sink, begin, line.firstColon, line.end, readEnd);
    }
}

// Pass 2 for one normalised line: a pair line's first colon ends its key.
[[gnu::always_inline]] inline void PutLayout(Sink *sink, const char *begin, const char *colon,
                                             const char *end, int32_t keyWidth) {
    if (!colon) {
        Put(sink, begin, static_cast<uint32_t>(end - begin));
        Put(sink, kLineEnd, 2);
        return;
    }
    int32_t keyLength = static_cast<int32_t>(colon - begin);
    Put(sink, begin, static_cast<uint32_t>(keyLength));
    if (keyWidth > keyLength)
        PutBlanks(sink, static_cast<uint32_t>(keyWidth - keyLength));
    Put(sink, kSeparator, 3);
    Put(sink, colon + 1, static_cast<uint32_t>(end - colon - 1));
    Put(sink, kLineEnd, 2);
}

// Pass 1 for the commonest line of all, one short pair: a line that lies in
// the block at its start and holds one colon. One look at the block's
// blanks finds both trims, so the pair costs no byte-by-byte walk. Only
// while the sink is roomy (see Normalise).
[[gnu::always_inline]] inline void PutShortPair(Sink *sink, const char *begin, const Line &line) {
    using namespace byte_search;
    uint32_t colon = static_cast<uint32_t>(line.firstColon - begin);
    uint32_t end = static_cast<uint32_t>(line.end - begin);
    uint32_t solid = ~Blanks(begin) & ((1u << end) - 1);
    uint32_t keyBits = solid & ((1u << colon) - 1);
    uint32_t valueBits = solid & ~((2u << colon) - 1);
    uint32_t keyBegin = keyBits ? __builtin_ctz(keyBits) : colon;
    uint32_t keyEnd = keyBits ? 32 - __builtin_clz(keyBits) : colon;
    uint32_t valueBegin = valueBits ? __builtin_ctz(valueBits) : end;
    uint32_t valueEnd = valueBits ? 32 - __builtin_clz(valueBits) : end;
    int32_t keyLength = static_cast<int32_t>(keyEnd - keyBegin);
    uint32_t valueLength = valueEnd - valueBegin;
    std::memcpy(sink->at, begin + keyBegin, kSlack);
    sink->at += keyLength;
    *sink->at++ = ':';
    std::memcpy(sink->at, begin + valueBegin, kSlack);
    sink->at += valueLength;
    *sink->at++ = '\r';
    if (keyLength > sink->keyWidth)
        sink->keyWidth = keyLength;
    ++sink->pairLines;
    sink->layoutBytes += valueLength + 5;
}

// A line from the text [begin, end) that the steps open to tests take; they
// may read nothing past end.
Line LineOf(const char *begin, const char *end) {
    const char *first = FindColon(begin, end, end);
    return {first, first ? FindColon(first + 1, end, end) : nullptr, const_cast<char *>(end)};
}

// Pass 1: the received text, length bytes of a kReportBufferSize buffer and
// its NUL, normalised into `to`, which holds as many; raises keyColumnWidth.
ReportOutput Normalise(char *text, uint32_t length, char *to) {
    ReportOutput output = {to, 0, kReportBufferSize, 0, 0};
    Sink sink = SinkFor(&output);
    char *end = text + length;
    const char *readEnd = text + kReportBufferSize;
    // No line grows by more than the carriage return that ended it pays for
    // (the last line may lack one, which the final "\r" is), so the text
    // written never runs ahead of the text read by more than a byte, and a
    // line ending here leaves kSlack bytes of room on both sides.
    const char *roomyLimit = text + kReportBufferSize - 2 - kSlack;
    // Two loops over the lines, so that in each the compiler knows whether
    // the appends may move a fixed size and drops the other branch of them
    // (a tenth of the cost of the tiny-pairs report).
    char *begin = SkipLineBreaks(text, end);
    sink.roomy = true;
    while (begin < end) {
        Line line = ScanLine(begin, readEnd, true);
        if (line.end > roomyLimit)
            break;
        if (line.end - begin < static_cast<std::ptrdiff_t>(byte_search::kBlockSize) &&
            line.firstColon && !line.secondColon)
            PutShortPair(&sink, begin, line);
        else
            PutNormalised(&sink, line, begin, readEnd);
        begin = SkipLineBreaks(line.end, end);
    }
    // The last lines, every append checked. Only a last line without its
    // carriage return can be cut, and then by that final "\r" alone: the end
    // of the text ends that line just as well.
    sink.roomy = false;
    while (begin < end) {
        Line line = ScanLine(begin, readEnd, true);
        PutNormalised(&sink, line, begin, readEnd);
        begin = SkipLineBreaks(line.end, end);
    }
    *sink.at = '\0';
    Settle(&output, sink);
    return output;
}

// Pass 2's SkipLineBreaks: the normalised text ends in its NUL, which ends
// the skip as well as a bound would, one compare a byte cheaper.
[[gnu::always_inline]] inline char *NextNormalisedLine(char *lineEnd) {
    while (*lineEnd == '\r')
        ++lineEnd;
    return lineEnd;
}

// The summary matchers' side of pass 2: the first place in the text after
// the lines seen where a line that can set a field starts to show it.
struct Matching {
    SummaryMatchState state;
    const char *candidate;
};

// Pass 2 for one line: the matchers see it if it can set a field, then it
// is laid out. Returns where the next line starts.
[[gnu::always_inline]] inline char *MatchAndLayoutLine(Sink *sink, Matching *matching, char *begin,
                                                       const Line &line, char *end,
                                                       int32_t keyWidth) {
    char *next = NextNormalisedLine(line.end);
    if (matching->candidate && matching->candidate < line.end) {
        // The matchers take NUL-terminated text: the line's carriage return
        // is overwritten, the text is ours to cut.
        *line.end = '\0';
        UpdateSummaryFields(begin, line.end, line.firstColon, &matching->state);
        matching->candidate = NextSummaryCandidate(next, end, &matching->state);
    }
    PutLayout(sink, begin, line.firstColon, line.end, keyWidth);
    return next;
}

// Pass 2's shortcut for most lines: short pair lines that no matcher needs
// to see (none lies past matchFrom), laid out from `begin` on while they
// start before hotEnd. Each is found at one look at its first two blocks and
// laid out by fixed-size moves. The loop calls nothing, so the compiler can
// keep its state in registers. Returns the first line it leaves to the
// caller, or the text's NUL.
[[gnu::always_inline]] inline char *LayoutShortPairs(Sink *sink, char *begin, const char *hotEnd,
                                                     const char *matchFrom, int32_t keyWidth,
                                                     int64_t growth) {
    using namespace byte_search;
    char *at = sink->at;
    while (begin < hotEnd) {
        uint32_t ends = LineEnds(begin);
        uint32_t colons = Colons(begin);
        if (!ends) {
            ends = LineEnds(begin + kBlockSize) << kBlockSize;
            colons |= Colons(begin + kBlockSize) << kBlockSize;
            if (!ends)
                break;
        }
        uint32_t lineLength = static_cast<uint32_t>(__builtin_ctz(ends));
        colons &= (1u << lineLength) - 1;
        if (!colons)
            break;
        uint32_t keyLength = static_cast<uint32_t>(__builtin_ctz(colons));
        // Wraps, and so leaves the loop, should a key outgrow the column.
        uint32_t padding = static_cast<uint32_t>(keyWidth) - keyLength;
        uint32_t valueLength = lineLength - keyLength - 1;
        char *lineEnd = begin + lineLength;
        if (keyLength > kSlack || padding > kSlack || valueLength > kSlack || matchFrom < lineEnd ||
            static_cast<int64_t>(lineLength) + growth > sink->last - at)
            break;
        std::memcpy(at, begin, kSlack);
        at += keyLength;
        std::memset(at, ' ', kSlack);
        at += padding;
        std::memcpy(at, kSeparator, kSlack);
        at += 3;
        std::memcpy(at, begin + keyLength + 1, kSlack);
        at += valueLength;
        std::memcpy(at, kLineEnd, kSlack);
        at += 2;
        begin = NextNormalisedLine(lineEnd);
    }
    sink->at = at;
    return begin;
}

// Pass 2 over the normalised text in the scratch copy, laid out into
// `output`. Only the lines that hold a key of a matcher still searching
// reach the matchers: the others would set nothing.
void MatchAndLayout(char *text, char *end, ReportOutput *output, int32_t keyWidth) {
    Matching matching = {{false, false, false, false}, nullptr};
    matching.candidate = NextSummaryCandidate(text, end, &matching.state);
    Sink sink = SinkFor(output);
    const char *readEnd = text + kReportBufferSize;
    const char *readLimit = readEnd - kSlack;
    // No key is longer than keyWidth, so no line lays out to more than its
    // own length and this: the padding of an empty key, " : " for its colon
    // and "\r\n" for its carriage return. For a layout sized by pass 1 the
    // checked appends never cut anything, but keep any miscount from
    // writing past the end.
    const int64_t growth = static_cast<int64_t>(keyWidth) + 4 + kSlack;
    // Two loops for the reason Normalise has two.
    char *begin = SkipLineBreaks(text, end);
    sink.roomy = true;
    // Where the lines the shortcut takes must start: two blocks to look at,
    // and a value's 16-byte move, lie before readEnd.
    const char *hotEnd = std::min<const char *>(end, readEnd - 3 * byte_search::kBlockSize);
    while (begin < end) {
        const char *matchFrom = matching.candidate ? matching.candidate : end;
        begin = LayoutShortPairs(&sink, begin, hotEnd, matchFrom, keyWidth, growth);
        if (begin >= end)
            break;
        Line line = ScanLine(begin, readEnd, false);
        if ((line.end - begin) + growth > sink.last - sink.at || line.end > readLimit)
            break;
        begin = MatchAndLayoutLine(&sink, &matching, begin, line, end, keyWidth);
    }
    sink.roomy = false;
    while (begin < end) {
        Line line = ScanLine(begin, readEnd, false);
        begin = MatchAndLayoutLine(&sink, &matching, begin, line, end, keyWidth);
    }
    *sink.at = '\0';
    output->length = static_cast<uint32_t>(sink.at - output->text);
}

} // namespace

int32_t AppendTrimmed(ReportOutput *output, const char *begin, const char *end) {
    Sink sink = SinkFor(output);
    uint32_t length = PutTrimmed(&sink, begin, end);
    Settle(output, sink);
    return static_cast<int32_t>(length);
}

void NormalizePair(ReportOutput *output, const char *begin, const char *end) {
    Sink sink = SinkFor(output);
    Line line = LineOf(begin, end);
    if (line.firstColon) {
        PutPair(&sink, begin, line.firstColon, SkipBlanks(line.firstColon + 1, end), end);
    } else {
        // Callers hand over pieces with a colon; anything else stays plain.
        PutNormalised(&sink, line, begin, end);
    }
    Settle(output, sink);
}

void NormalizePairs(ReportOutput *output, const char *begin, const char *end) {
    Sink sink = SinkFor(output);
    const char *colon = FindColon(begin, end, end);
    if (colon)
        PutPairs(&sink, begin, colon, end, end);
    Settle(output, sink);
}

void NormalizeLine(ReportOutput *output, const char *begin, const char *end) {
    Sink sink = SinkFor(output);
    PutNormalised(&sink, LineOf(begin, end), begin, end);
    Settle(output, sink);
}

void LayoutLine(ReportOutput *output, const char *begin, const char *end, int32_t keyWidth) {
    Sink sink = SinkFor(output);
    PutLayout(&sink, begin, FindColon(begin, end, end), end, keyWidth);
    Settle(output, sink);
}

char *FormatReport(char *buffer) {
    keyColumnWidth = 0;
    char *scratch = static_cast<char *>(ObtainBuffer(kReportBufferSize));
    if (!scratch)
        return buffer;

    uint32_t receivedLength = static_cast<uint32_t>(strnlen(buffer, kReportBufferSize - 1));
    // The searches stop at the text's NUL; a text that filled the buffer
    // without one ends here all the same.
    buffer[receivedLength] = '\0';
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
            // normalised lines, the layout goes to an output with room for
            // its NUL alone, and the pane gets the received text, whole.
            char nowhere[1];
            ReportOutput none = {nowhere, 0, 1, 0, 0};
            MatchAndLayout(scratch, normalisedEnd, &none, keyWidth);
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
