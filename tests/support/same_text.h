// Comparison of two texts for GoogleTest that says where they part:
//   EXPECT_PRED_FORMAT2(SameText, expected, actual);
// On failure it prints both lengths and the first differing offset with a
// few bytes of context from each side, instead of two reports of 100 KB or
// a bare "false". Header-only, so the native and the Windows-side tests
// share it without a library of their own.
#pragma once
#include "tests/support/text_context.h"

#include <gtest/gtest.h>

#include <string>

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
           << "  expected: " << TextContext(expected.data(), expected.size(), offset) << "\n"
           << "  got:      " << TextContext(actual.data(), actual.size(), offset);
}
