// Comparison of two texts for GoogleTest that says where they part:
//   EXPECT_PRED_FORMAT2(SameText, expected, actual);
// On failure it prints both lengths and the first differing offset with a
// few bytes of context from each side, instead of two reports of 100 KB or
// a bare "false". Header-only, so the native and the Windows-side tests
// share it without a library of their own.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace same_text_detail {

// Bytes around offset, escaped so that line ends and NULs show.
inline std::string Context(const std::string &text, size_t offset) {
    const size_t before = 24, after = 24;
    size_t begin = offset > before ? offset - before : 0;
    size_t end = offset + after < text.size() ? offset + after : text.size();
    std::string out = begin > 0 ? "..." : "";
    for (size_t i = begin; i < end; ++i) {
        if (i == offset)
            out += "[";
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (offset >= end)
        out += "[";
    out += "]";
    if (end < text.size())
        out += "...";
    return out;
}

} // namespace same_text_detail

inline ::testing::AssertionResult SameText(const char *expectedName, const char *actualName,
                                           const std::string &expected, const std::string &actual) {
    size_t offset = 0;
    while (offset < expected.size() && offset < actual.size() && expected[offset] == actual[offset])
        ++offset;
    if (offset == expected.size() && offset == actual.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "expected " << actualName << " to equal " << expectedName << "\n"
           << "  lengths: expected " << expected.size() << ", got " << actual.size() << "\n"
           << "  first difference at offset " << offset << " (in brackets: from there on)\n"
           << "  expected: " << same_text_detail::Context(expected, offset) << "\n"
           << "  got:      " << same_text_detail::Context(actual, offset);
}
