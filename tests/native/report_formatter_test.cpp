// Pins the layout of the formatted report (trimming, splitting of pairs,
// the key column) and what the formatter does at the edges of its buffer:
// reports whose layout outgrows it, and buffers that cannot be obtained.
#include "report/report_formatter.h"

#include "buffers/buffers.h"
#include "tests/native/support/field_recorder.h"
#include "tests/support/counting_memory.h"
#include "tests/support/same_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Formatted {
    std::string text;
    bool inPlace;
    std::vector<char> buffer; // the report buffer as FormatReport left it
};

// Runs FormatReport on a fresh report buffer holding `received` (its bytes
// past the text deliberately not NUL) and releases what it handed back.
Formatted Format(const std::string &received) {
    std::vector<char> buffer(kReportBufferSize, '#');
    std::memcpy(buffer.data(), received.data(), received.size());
    buffer[received.size()] = '\0';
    char *shown = FormatReport(buffer.data());
    Formatted result{shown, shown == buffer.data(), {}};
    if (shown != buffer.data())
        ReleaseBuffer(shown);
    result.buffer = buffer;
    return result;
}

class ReportFormatterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAllocationCounts();
        ClearRecordedFields();
    }
};

struct LayoutCase {
    const char *name;
    const char *received;
    const char *formatted;
    int32_t width;
};

const LayoutCase kLayoutCases[] = {
    {"only carriage returns and blanks", "\r  \r\r   \r", "", 0},
    {"empty and blank lines vanish, plain text trimmed", "\r\r  Korvex status page  \r   \r\r",
     "Korvex status page\r\n", 0},
    {"one pair with blanks around colon and value", "  Model Name   :   Korvex LX-4200  \r",
     "Model Name : Korvex LX-4200\r\n", 10},
    {"tab and line feed are ordinary and count in the key", "  \tBin\n :  full\t \r  \n note \n \r",
     "\tBin\n : full\t\r\n\n note \n\r\n", 5},
    {"a one-colon line is never split", "Location : Room 12  second floor\r",
     "Location : Room 12  second floor\r\n", 8},
    {"pairs apart by two or more blanks split in order", "Tray 1 : A4   Tray 2 :  Letter\r",
     "Tray 1 : A4\r\nTray 2 : Letter\r\n", 6},
    {"pairs apart by one blank stay one pair", "Tray 1 : A4 Tray 2 : Letter\r",
     "Tray 1 : A4 Tray 2 : Letter\r\n", 6},
    {"values keep their colons", "Boot Time : 08:15:42\r  MAC Address : 00:1A:2B:3C:4D:5E  \r",
     "Boot Time   : 08:15:42\r\nMAC Address : 00:1A:2B:3C:4D:5E\r\n", 11},
    {"colon-free tail after the last gap is dropped", "Duplex : On   Toner : 40%   spare text  \r",
     "Duplex : On\r\nToner  : 40%\r\n", 6},
    {"colon-free text between pairs starts the next key", "Copies : 12   left  Tray : Full\r",
     "Copies     : 12\r\nleft  Tray : Full\r\n", 10},
    {"an empty value before a gap takes the next pair", "Owner :   Dept : Sales   Room : 4\r",
     "Owner : Dept : Sales\r\nRoom  : 4\r\n", 5},
    {"a lone colon is padding and separator", "Name : Korvex\r:\r", "Name : Korvex\r\n     : \r\n",
     4},
    {"only empty keys leave the column at 0", " : alpha\r  :beta  \r", " : alpha\r\n : beta\r\n",
     0},
    {"percent signs are plain text", "Cover %d%% : 5%s\r", "Cover %d%% : 5%s\r\n", 10},
    {"the longest key gets no blanks, an empty value ends in a blank",
     "Serial:\rFirmware Version : 1.02\r", "Serial           : \r\nFirmware Version : 1.02\r\n",
     16},
    {"plain lines get no column", "Korvex LX-4200\rPages : 7\r", "Korvex LX-4200\r\nPages : 7\r\n",
     5},
    {"text after the last carriage return is a line", "\r\rPages : 120", "Pages : 120\r\n", 5},
};

TEST_F(ReportFormatterTest, LaysOutReceivedText) {
    for (const LayoutCase &c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        ResetAllocationCounts();
        Formatted result = Format(c.received);
        EXPECT_TRUE(result.inPlace);
        EXPECT_EQ(c.formatted, result.text);
        EXPECT_EQ(c.width, keyColumnWidth);
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

// Most lines are laid out by fixed-size moves; the last lines of a full
// buffer, where those would overrun it, by appends that are each checked.
// Behind plain filler that fills the buffer, every case must come out as it
// does alone.
TEST_F(ReportFormatterTest, LastLinesOfAFullBufferComeOutAsAnywhereElse) {
    for (const LayoutCase &c : kLayoutCases) {
        SCOPED_TRACE(c.name);
        ResetAllocationCounts();
        const std::string received = c.received;
        std::string filler;
        std::string expected;
        auto fill = [&](size_t length) {
            std::string line(length, '=');
            filler += line + "\r";
            expected += line + "\r\n";
        };
        while (kReportBufferSize - 1 - received.size() - filler.size() > 200)
            fill(99);
        fill(kReportBufferSize - 2 - received.size() - filler.size());
        ASSERT_EQ(kReportBufferSize - 1, filler.size() + received.size());
        Formatted result = Format(filler + received);
        EXPECT_PRED_FORMAT2(SameText, expected + c.formatted, result.text);
        EXPECT_EQ(c.width, keyColumnWidth);
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

TEST_F(ReportFormatterTest, TextEndsAtFirstNul) {
    std::string received = std::string("Pages : 7\r", 10) + '\0' + "Leftover key : x\r";
    std::vector<char> buffer(kReportBufferSize, '\0');
    std::memcpy(buffer.data(), received.data(), received.size());
    char *shown = FormatReport(buffer.data());
    ASSERT_EQ(buffer.data(), shown);
    EXPECT_STREQ("Pages : 7\r\n", shown);
    EXPECT_EQ(5, keyColumnWidth);
}

// A received report of the largest size the exchange delivers: one long key
// and thousands of short pairs, so the padded layout is many times the
// report buffer.
std::string BuildPaddedReport(const std::string &longKey, std::string *expected) {
    std::string received = "  " + longKey + "  :  Korvex LX-4200\r";
    *expected = longKey + " : Korvex LX-4200\r\n";
    const std::string pad(longKey.size() - 1, ' ');
    for (int i = 0; received.size() + 9 < kReportBufferSize - 1; ++i) {
        char key = static_cast<char>('a' + i % 26);
        char value = static_cast<char>('0' + i % 10);
        // Two pairs per received line, apart by a gap.
        received += std::string(1, key) + ":" + value + "  " + key + ":" + value + "\r";
        for (int k = 0; k < 2; ++k)
            *expected += std::string(1, key) + pad + " : " + value + "\r\n";
    }
    std::string filler(kReportBufferSize - 1 - received.size(), 'z');
    received += filler;
    *expected += filler + "\r\n";
    return received;
}

TEST_F(ReportFormatterTest, OversizeLayoutComesBackWholeInItsOwnBuffer) {
    std::string expected;
    const std::string longKey = std::string(190, 'K') + " Model Name";
    std::string received = BuildPaddedReport(longKey, &expected);
    ASSERT_EQ(kReportBufferSize - 1, received.size());

    std::vector<char> buffer(kReportBufferSize);
    std::memcpy(buffer.data(), received.data(), received.size() + 1);
    char *shown = FormatReport(buffer.data());
    ASSERT_NE(buffer.data(), shown);
    EXPECT_EQ(1u, BuffersOutstanding()); // the caller's to release
    EXPECT_GT(expected.size(), 10 * kReportBufferSize);
    EXPECT_EQ(expected.size(), std::strlen(shown));
    EXPECT_PRED_FORMAT2(SameText, expected, shown);
    EXPECT_EQ(static_cast<int32_t>(longKey.size()), keyColumnWidth);
    ReleaseBuffer(shown);
    EXPECT_EQ(0u, BuffersOutstanding());
}

TEST_F(ReportFormatterTest, LayoutJustOverTheBufferMovesOut) {
    struct Case {
        std::string received;
        std::string formatted;
        bool inPlace;
    };
    // Layouts of exactly the buffer's text capacity (102,399 bytes) and one
    // byte more: a plain line, and a padded pair line after a longer key and
    // a line of blanks, which takes no room.
    auto plain = [](size_t n) {
        std::string line(n, 'x');
        return Case{line + "\r", line + "\r\n", n + 2 < kReportBufferSize};
    };
    auto pair = [](size_t n) {
        std::string value(n, 'v');
        return Case{"Key:\r   \rk:" + value + "\r", "Key : \r\nk   : " + value + "\r\n",
                    n + 16 < kReportBufferSize};
    };
    const Case cases[] = {plain(kReportBufferSize - 3), plain(kReportBufferSize - 2),
                          pair(kReportBufferSize - 17), pair(kReportBufferSize - 16)};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formatted.size());
        ResetAllocationCounts();
        Formatted result = Format(c.received);
        EXPECT_EQ(c.inPlace, result.inPlace);
        EXPECT_PRED_FORMAT2(SameText, c.formatted, result.text);
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

TEST_F(ReportFormatterTest, FullReportWithoutFinalCarriageReturnLosesNothing) {
    // Normalising adds a "\r" to this last line, one byte more than the
    // buffer holds.
    const std::string cases[] = {
        std::string(kReportBufferSize - 1, 'x'),
        "Pages:" + std::string(kReportBufferSize - 7, '9'),
        "A : 1  B:" + std::string(kReportBufferSize - 10, '2'),
    };
    const std::string expected[] = {
        cases[0] + "\r\n",
        "Pages : " + cases[1].substr(6) + "\r\n",
        "A : 1\r\nB : " + cases[2].substr(9) + "\r\n",
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ResetAllocationCounts();
        Formatted result = Format(cases[i]);
        EXPECT_FALSE(result.inPlace);
        EXPECT_PRED_FORMAT2(SameText, expected[i], result.text);
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

TEST_F(ReportFormatterTest, ScratchCopyMissingLeavesBufferUntouched) {
    const std::string received = "Model Name : Korvex LX-4200\rCRUM-55501234567\rPages : 7\r";
    std::vector<char> before(kReportBufferSize, '#');
    std::memcpy(before.data(), received.data(), received.size() + 1);
    keyColumnWidth = 33;
    FailAllocationNumber(1);
    Formatted result = Format(received);
    EXPECT_TRUE(result.inPlace);
    EXPECT_PRED_FORMAT2(SameText, std::string(before.begin(), before.end()),
                        std::string(result.buffer.begin(), result.buffer.end()));
    EXPECT_TRUE(RecordedFields().empty());
    EXPECT_EQ(0, keyColumnWidth);
    EXPECT_EQ(0u, BuffersOutstanding());
}

TEST_F(ReportFormatterTest, OversizeLayoutWithoutBufferKeepsReceivedText) {
    std::string expected;
    std::string received = BuildPaddedReport(std::string(90, 'K') + " Model Name", &expected);
    // The first pair's key ends in "Model Name": the matchers still see the
    // normalised lines and fill the field.
    struct Case {
        const char *name;
        std::string received;
        uint32_t failAt;
        uint32_t attempts;
        std::vector<RecordedField> fields;
    };
    const std::vector<RecordedField> model = {{SummaryField::Model, "Korvex LX-4200"}};
    // A huge key column over every short pair: a layout of about 1.3 GB,
    // which is not even asked for.
    std::string degenerate = std::string(51000, 'K') + ":\r";
    while (degenerate.size() + 2 <= kReportBufferSize - 1)
        degenerate += ":\r";
    const Case cases[] = {
        {"larger buffer refused", received, 2, 2, model},
        {"layout beyond any sensible size", degenerate, 0, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetAllocationCounts();
        ClearRecordedFields();
        FailAllocationNumber(c.failAt);
        Formatted result = Format(c.received);
        EXPECT_TRUE(result.inPlace);
        EXPECT_PRED_FORMAT2(SameText, c.received, result.text);
        EXPECT_EQ(c.attempts, AllocationsAttempted());
        EXPECT_EQ(c.fields, RecordedFields());
        EXPECT_EQ(0u, BuffersOutstanding());
    }
}

} // namespace
