// How the formatter lays out one normalised line (LayoutLine, pass 2) and
// what that takes (LaidOutLength, which pass 1 adds up to size the layout's
// buffer before pass 2 writes it). The two must agree byte for byte: a
// count below what is written overruns the buffer, one above it leaves the
// layout in a buffer of its own when it would have fitted in place. Only
// report_formatter.cpp lays out reports; the fuzz target includes this to
// hold the two to each other on every line it is given.
//
// The functions are static, as they would be inside the formatter's own
// file: with external linkage GCC keeps LaidOutLength out of line in
// nbq.exe, a call on every line of pass 1.
#pragma once
#include <cstdint>
#include <cstring>

namespace line_layout {

constexpr char kSeparator[] = " : ";
constexpr uint32_t kSeparatorLength = sizeof kSeparator - 1;
constexpr char kLineEnd[] = "\r\n";
constexpr uint32_t kLineEndLength = sizeof kLineEnd - 1;

// Where a pass writes: text[0, length), and the NUL it ends the text with.
// Appends check no room: each pass makes sure beforehand that what it
// writes fits (see Normalise and MatchAndLayout). They are always inlined,
// so that appending a separator compiles to a few moves instead of a call
// (a tenth of the instructions of a full report in the 32-bit program).
struct Output {
    char *text;
    uint32_t length;
    uint32_t capacity;
};

[[gnu::always_inline]] inline void Put(Output *output, const char *from, uint32_t count) {
    std::memcpy(output->text + output->length, from, count);
    output->length += count;
}

[[gnu::always_inline]] inline void PutBlanks(Output *output, uint32_t count) {
    std::memset(output->text + output->length, ' ', count);
    output->length += count;
}

// What a normalised line [begin, end) takes laid out, as key columns (one
// for a pair line) plus bytes: the column's width is only known once pass 1
// is over, and no key is wider than it.
struct LayoutSize {
    uint32_t keyColumns;
    uint32_t bytes;
};

static LayoutSize LaidOutLength(const char *begin, const char *colon, const char *end) {
    if (colon)
        return {1, kSeparatorLength + static_cast<uint32_t>(end - colon - 1) + kLineEndLength};
    if (begin == end)
        return {0, 0}; // an empty line is dropped
    return {0, static_cast<uint32_t>(end - begin) + kLineEndLength};
}

static uint64_t Bytes(LayoutSize size, int32_t keyWidth) {
    return static_cast<uint64_t>(size.keyColumns) * static_cast<uint64_t>(keyWidth) + size.bytes;
}

// Pass 2 for one normalised line, never an empty one (pass 2 sees none): a
// pair line's first colon ends its key, which is padded to keyWidth, at
// least the key's length.
static void LayoutLine(Output *output, const char *begin, const char *colon, const char *end,
                       int32_t keyWidth) {
    if (colon) {
        int32_t keyLength = static_cast<int32_t>(colon - begin);
        Put(output, begin, static_cast<uint32_t>(keyLength));
        if (keyWidth > keyLength)
            PutBlanks(output, static_cast<uint32_t>(keyWidth - keyLength));
        Put(output, kSeparator, kSeparatorLength);
        begin = colon + 1;
    }
    Put(output, begin, static_cast<uint32_t>(end - begin));
    Put(output, kLineEnd, kLineEndLength);
}

} // namespace line_layout
