// The simulated printer's own promises that the exchange tests, the Wine
// tests and the demo build on: how a report file becomes frames, that a
// filler report has exactly the size asked for, and that the model follows
// the host through exchange after exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/report_exchange.h"
#include "tests/native/support/fake_link.h"
#include "tools/simprinter/sim_model.h"

namespace {

struct SplitCase {
    const char *name;
    std::string file;
    std::vector<std::string> lines;
};

class SimSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Compares whole vectors, so a missing, extra or merged line fails as well as a wrong one. A line
// feed closes a line rather than separating two: "a\nb\n" would give two lines, not a third empty
// one.
TEST_P(SimSplitTest, LinesEndAtLineFeedOnly) {
    EXPECT_EQ(SimSplitReport(GetParam().file), GetParam().lines);
}

// The two strings holding a NUL are given explicit lengths, 4 and 3, because a string built from a
// plain literal would stop at the NUL and the case would test "a" alone.
INSTANTIATE_TEST_SUITE_P(
    Split, SimSplitTest,
    ::testing::Values(SplitCase{"empty_file", "", {}},
                      SplitCase{"one_line", "Model Name: Korvex\n", {"Model Name: Korvex"}},
                      SplitCase{"no_final_line_feed", "a\nb", {"a", "b"}},
                      SplitCase{"empty_lines_kept", "\n\na\n", {"", "", "a"}},
                      SplitCase{"carriage_return_kept", "a\r\nb\r\n", {"a\r", "b\r"}},
                      SplitCase{"nul_kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

TEST(SimReportFileTest, BasicFixtureLoadsOneLinePerFileLine) {
    std::vector<std::string> lines;
    ASSERT_TRUE(SimLoadReportFile(NBQ_SOURCE_DIR "/tests/fixtures/reports/basic.txt", &lines));
    // Asserted rather than expected, since the next check indexes the vector.
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[1], "Model Name : Korvex LX-4200 Series");
    EXPECT_FALSE(SimLoadReportFile(NBQ_SOURCE_DIR "/tests/fixtures/reports/missing.txt", &lines));
}

class SimFixtureTest : public ::testing::TestWithParam<const char *> {};

// Every sample report goes through the exchange whole, as its file lines.
TEST_P(SimFixtureTest, ArrivesAsItsFileLines) {
    std::vector<std::string> lines;
    ASSERT_TRUE(SimLoadReportFile(
        (std::string(NBQ_SOURCE_DIR "/tests/fixtures/reports/") + GetParam()).c_str(), &lines));
    FakeLinkReset();
    FakePrinter().report.lines = lines;
    std::vector<char> buffer(102400);
    uint32_t total = 0;

    // Success also means the whole text fitted: the exchange reports failure once a line's end
    // would reach the capacity, so a fixture may come to 102399 bytes at most, counting one "\r"
    // per line.
    ASSERT_TRUE(RunReportExchange(buffer.data(), uint32_t(buffer.size()), &total));

    std::string expected;
    for (const std::string &line : lines) {
        expected += line + "\r";
    }
    // Built from total, not up to a NUL, so a wrong length or bytes after an embedded NUL show up
    // too.
    EXPECT_EQ(std::string(buffer.data(), total), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SimFixtureTest,
                         ::testing::Values("basic.txt", "full.txt", "alternate_keys.txt",
                                           "awkward.txt"));

// lines is bytes divided by lineBytes, rounded up, and the last line takes the rest. 5000 bytes in
// lines of 1025 make 5 lines: four full ones are 4100 bytes, which leaves 900. lineBytes counts
// the "\r" as well.
struct FillerCase {
    uint64_t bytes;
    uint32_t lineBytes;
    uint64_t lines;
    uint64_t lastLineBytes; // with its "\r"
};

class SimFillerTest : public ::testing::TestWithParam<FillerCase> {};

TEST_P(SimFillerTest, TextHasExactlyTheSizeAskedFor) {
    const FillerCase &c = GetParam();
    SimReport report;
    report.filler = true;
    report.fillerBytes = c.bytes;
    report.fillerLineBytes = c.lineBytes;

    ASSERT_EQ(SimLineCount(report), c.lines);
    const std::string text = SimReportText(report);
    EXPECT_EQ(text.size(), c.bytes);
    std::string line;
    for (uint64_t i = 0; i < c.lines; i++) {
        SimLine(report, i, &line);
        const uint64_t expected = i + 1 < c.lines ? c.lineBytes : c.lastLineBytes;
        // SimLine gives the line without its "\r", hence the 1 added. With a lineBytes of 1 each
        // line is empty and the text is nothing but "\r".
        ASSERT_EQ(line.size() + 1, expected) << "line " << i;
        ASSERT_EQ(line.find('\r'), std::string::npos);
        ASSERT_EQ(line.find('\n'), std::string::npos);
    }
}

// 102399 and 102400 lie on either side of what a 102400-byte buffer can take, as the text must end
// below the capacity. Lines of 1025 carry 1024 bytes without the "\r", one more than the 1023 the
// exchange accepts in a frame.
INSTANTIATE_TEST_SUITE_P(Filler, SimFillerTest,
                         ::testing::Values(FillerCase{0, 80, 0, 0}, FillerCase{1, 80, 1, 1},
                                           FillerCase{80, 80, 1, 80}, FillerCase{81, 80, 2, 1},
                                           FillerCase{102399, 100, 1024, 99},
                                           FillerCase{102400, 100, 1024, 100},
                                           FillerCase{5000, 1025, 5, 900}, FillerCase{7, 1, 7, 1}));

// Through the exchange itself: the printer follows the host through several
// exchanges in a row, whatever was left over from the one before.
class SimExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeLinkReset();
    }
    // Leaves text empty on failure, so a failed run can't pass on a partial report. It does not
    // reset the link, so printer state and counters carry over from run to run within a test.
    bool Run(std::string *text) {
        std::vector<char> buffer(4096);
        uint32_t total = 0;
        const bool ok = RunReportExchange(buffer.data(), uint32_t(buffer.size()), &total);
        text->assign(buffer.data(), ok ? total : 0);
        return ok;
    }
};

TEST_F(SimExchangeTest, ServesExchangeAfterExchange) {
    FakePrinter().report.lines = {"Machine Serial Number: KVX4200N51937", "Toner: 62 %"};
    std::string text;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(Run(&text)) << "exchange " << i;
        EXPECT_EQ(text, "Machine Serial Number: KVX4200N51937\rToner: 62 %\r");
    }
    EXPECT_EQ(FakePrinter().startCommands, 3u);
    EXPECT_EQ(FakePrinter().reportCommands, 3u);
    EXPECT_EQ(FakePrinter().stopCommands, 3u);
    // Zero strays means the printer recognised every byte the host sent as part of a command.
    EXPECT_EQ(FakePrinter().strayHostBytes, 0u);
}

TEST_F(SimExchangeTest, StopCommandDiscardsWhatTheHostDidNotRead) {
    // The host gives up at frame 2; frames 2 to 5 are never read.
    FakePrinter().report.lines = {"a", "b", "c", "d"};
    FakePrinter().behaviour.lieFrame = 2;
    // 4000 is above the 1023-byte limit, so the exchange stops at this frame's header and leaves
    // its payload unread. The stop command still goes out, because the start reply had matched.
    FakePrinter().behaviour.lieLength = 4000;
    std::string text;
    ASSERT_FALSE(Run(&text));

    FakePrinter().behaviour.lieFrame = 0;
    // Leftover frames would be read in place of the 8-byte start reply and fail this run.
    ASSERT_TRUE(Run(&text));
    EXPECT_EQ(text, "a\rb\rc\rd\r");
}

TEST_F(SimExchangeTest, CutShortReportCommandIsSkippedAndStopStillSeen) {
    FakePrinter().report.lines = {"a"};
    // Write 2 is the 22-byte report command, of which only the first 7 bytes get through. They
    // turn up below as the 7 stray bytes.
    FakeLinkShortWrite(2, 7);
    std::string text;
    EXPECT_FALSE(Run(&text));
    EXPECT_EQ(FakePrinter().reportCommands, 0u);
    EXPECT_EQ(FakePrinter().stopCommands, 1u);
    EXPECT_EQ(FakePrinter().strayHostBytes, 7u);

    EXPECT_TRUE(Run(&text));
    EXPECT_EQ(text, "a\r");
}

TEST_F(SimExchangeTest, CommandsMayArriveInPieces) {
    SimPrinter printer;
    printer.report.lines = {"x"};
    const std::string host = kSimStartCommand + kSimReportCommand;
    for (char c : host) {
        // Both commands are in before any reply is fetched, so the replies must queue up in order.
        SimReceive(printer, reinterpret_cast<const uint8_t *>(&c), 1);
    }
    SimChunk chunk;
    ASSERT_TRUE(SimNextChunk(printer, &chunk));
    EXPECT_EQ(std::string(chunk.bytes.begin(), chunk.bytes.end()), kSimStartReply);
    ASSERT_TRUE(SimNextChunk(printer, &chunk));
    EXPECT_TRUE(chunk.startsFrame);
    // A 12-byte header and its payload in one chunk: a first word of zero announces a line, the
    // last word is its length, big-endian, here 1 for "x".
    EXPECT_EQ(std::string(chunk.bytes.begin(), chunk.bytes.end()),
              std::string("\0\0\0\0\0\0\0\0\0\0\0\1x", 13));
    ASSERT_TRUE(SimNextChunk(printer, &chunk));
    // A nonzero first word ends the report, and no payload follows.
    EXPECT_EQ(std::string(chunk.bytes.begin(), chunk.bytes.end()),
              std::string("\0\0\0\1\0\0\0\0\0\0\0\0", 12));
    EXPECT_FALSE(SimNextChunk(printer, &chunk)) << "nothing after the end marker";
}

} // namespace
