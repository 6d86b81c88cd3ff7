// The report exchange against the simulated printer behind the fake link:
// every way the exchange can end, what it leaves in the caller's buffer, and
// the bytes it puts on the wire.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/report_exchange.h"
#include "tests/native/support/fake_link.h"
#include "tests/support/same_text.h"

namespace {

// The messages as they appear on the wire, spelled out independently of the
// model's own constants.
const std::string kStartCommand("\x1b\x77\x4d\x41\x41\x53\x54\x41\x52\x54", 10);
// The length is passed explicitly and counts the closing 0x0a: 11 bytes on each of the two literal
// lines, 22 in all. The NUL that ends the literal is not part of the command.
const std::string kReportCommand("\x53\x50\x49\x5f\x47\x45\x54\x5f\x53\x59\x53"
                                 "\x54\x45\x4d\x5f\x44\x41\x54\x41\x28\x29\x0a",
                                 22);
// Nine bytes including the closing 0x0a. The start command above has no such closing byte, so the
// three commands do not share one ending.
const std::string kStopCommand("\x4d\x41\x41\x2d\x53\x54\x4f\x50\x0a", 9);

// One byte more than the longest text an exchange may store: 102399 bytes fit, 102400 do not. The
// two RealBuffer tests pin both sides of that limit.
const uint32_t kReportBufferSize = 102400;
// Fills the caller's buffer before the exchange, so untouched bytes show.
const char kUntouched = char(0xA5);

// What one call left behind, copied out so that the checks can run after the heap buffer is gone.
struct Outcome {
    bool result;
    uint32_t total;
    std::string buffer; // the whole caller's buffer after the call
};

// Runs one exchange against whatever the test has already set up. The printer and any write
// failures must therefore be arranged before this call, and the FakeLink records are to be read
// after it.
Outcome RunWithCapacity(uint32_t capacity) {
    // Exactly capacity bytes on the heap: AddressSanitizer sees any overrun.
    std::vector<char> buffer(capacity, kUntouched);
    Outcome out;
    // A value no test expects, so an exchange that returns without writing the total shows up. The
    // cases whose start fails expect 0 here.
    out.total = 12345;
    out.result = RunReportExchange(buffer.data(), capacity, &out.total);
    // Copies by iterator rather than as a C string and does not stop at total, so stray writes
    // behind the text stay visible.
    out.buffer.assign(buffer.begin(), buffer.end());
    return out;
}

// With n = 0 this is the empty string, so a comparison of the free tail also works when nothing is
// left over.
std::string Untouched(size_t n) {
    return std::string(n, kUntouched);
}

// The sizes the exchange requested, in call order, not the bytes it received. Since headers,
// payloads and replies are requested separately, this list shows the path taken through the
// protocol.
std::vector<uint32_t> AskedSizes() {
    std::vector<uint32_t> asked;
    for (const FakeRead &r : FakeLinkReads()) {
        asked.push_back(r.asked);
    }
    return asked;
}

// The stop sequence as the exchange must run it: one stop command, after
// every other write, followed by exactly one read of 8 bytes (the stop
// reply), whatever became of the write.
void ExpectStopSequence(bool sent) {
    const std::vector<std::string> &writes = FakeLinkWrites();
    // A fatal assertion leaves this helper but not the calling test, whose later checks still run.
    // The cases with a failed or shortened stop write expect a count of 1 too, so the record has
    // to hold what the exchange tried to send.
    ASSERT_EQ(FakeLinkWritesOf(kStopCommand), sent ? 1u : 0u) << "stop command writes";
    // Without a completed start there may be one write and one read at most. The upper bounds
    // cover both a start command that failed, where no reply need be read, and a reply that was
    // read and rejected.
    if (!sent) {
        EXPECT_LE(writes.size(), 1u) << "nothing but the start command may be written";
        EXPECT_LE(FakeLinkReadCalls(), 1u) << "nothing but the start reply may be read";
        return;
    }
    // The list cannot be empty here, because the count above has already found one stop command in
    // it.
    EXPECT_EQ(writes.back(), kStopCommand) << "stop command is the last write";
    ASSERT_GE(FakeLinkReadCalls(), 1u);
    // Index 0 is the latest read and index 1 the one before it, so the assertion above must first
    // make sure that a read took place.
    const FakeRead last = FakeLinkRecentRead(0);
    EXPECT_EQ(last.asked, 8u) << "stop reply read";
    // In a good exchange there are three writes, so the stop reply must have writesBefore equal to
    // 3, while the end marker header read before it has 2.
    EXPECT_EQ(last.writesBefore, writes.size()) << "stop reply read after the stop command";
    if (FakeLinkReadCalls() >= 2) {
        EXPECT_LT(FakeLinkRecentRead(1).writesBefore, writes.size())
            << "only one read after the stop command";
    }
}

// Gives each TEST_F a freshly reset link and printer. The parameterised suites below do not derive
// from it and call FakeLinkReset themselves.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeLinkReset();
    }
    // Bound when the fixture is constructed, before SetUp runs. It stays usable only as long as
    // FakeLinkReset resets the printer in place instead of replacing the object.
    SimPrinter &printer = FakePrinter();
};

// ---------------------------------------------------------------------------
// Every way an exchange can end.

const std::vector<std::string> kThreeLines = {"Model Name: Korvex LX-4200", "", "Toner: 62 %"};
// 27 + 1 + 12 = 40 bytes: each line gains one carriage return, and the empty line is nothing but
// that. It has to be defined before kEndings, whose initialiser takes its size for the two
// capacity cases.
const std::string kThreeLinesText = "Model Name: Korvex LX-4200\r\rToner: 62 %\r";

// One way to end an exchange and what must follow from it. The result and the stop command are
// separate expectations, since a started exchange sends the stop command even when it fails.
struct EndingCase {
    // Also becomes the test name, with other characters turned into underscores, so two names must
    // still differ after that replacement.
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Those that
    // script the link instead of the printer ignore the argument.
    void (*arrange)(SimPrinter &printer);
    uint32_t capacity;
    bool result;
    bool stopSent;
};

// Capacity 64 leaves ample room for the 40 bytes of text, so a failure at that size comes from the
// arranged fault. Writes count from 1: start, report, stop. Frames count from 1 as well: the three
// lines are frames 1 to 3 and the end marker is frame 4.
const EndingCase kEndings[] = {
    // The start never completes: no stop command.
    {"start command write fails", [](SimPrinter &) { FakeLinkFailWrite(1); }, 64, false, false},
    {"start command write cut short", [](SimPrinter &) { FakeLinkShortWrite(1, 4); }, 64, false,
     false},
    {"no start reply", [](SimPrinter &p) { p.behaviour.startReplyLength = 0; }, 64, false, false},
    {"start reply of 7 bytes", [](SimPrinter &p) { p.behaviour.startReplyLength = 7; }, 64, false,
     false},
    {"start reply of 1 byte", [](SimPrinter &p) { p.behaviour.startReplyLength = 1; }, 64, false,
     false},
    {"start reply wrong in byte 0", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 0; }, 64,
     false, false},
    {"start reply wrong in byte 1", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 1; }, 64,
     false, false},
    {"start reply wrong in byte 2", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 2; }, 64,
     false, false},
    {"start reply wrong in byte 3", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 3; }, 64,
     false, false},
    {"start reply wrong in byte 4", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 4; }, 64,
     false, false},
    {"start reply wrong in byte 5", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 5; }, 64,
     false, false},
    {"start reply wrong in byte 6", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 6; }, 64,
     false, false},
    {"start reply wrong in byte 7", [](SimPrinter &p) { p.behaviour.startReplyWrongByte = 7; }, 64,
     false, false},

    // Started: every way out sends the stop command.
    {"report command write fails", [](SimPrinter &) { FakeLinkFailWrite(2); }, 64, false, true},
    {"report command write cut short", [](SimPrinter &) { FakeLinkShortWrite(2, 10); }, 64, false,
     true},
    {"no frame after the report command", [](SimPrinter &p) { p.behaviour.silentAfterFrame = 0; },
     64, false, true},
    {"silence after the second frame", [](SimPrinter &p) { p.behaviour.silentAfterFrame = 2; }, 64,
     false, true},
    {"end marker never comes", [](SimPrinter &p) { p.behaviour.silentBeforeEnd = true; }, 64, false,
     true},
    {"first header of 11 bytes",
     [](SimPrinter &p) {
         p.behaviour.shortHeaderFrame = 1;
         // One byte less than the 12 a header takes, the closest a short header can come to a
         // whole one.
         p.behaviour.shortHeaderBytes = 11;
     },
     64, false, true},
    {"third header of 4 bytes",
     [](SimPrinter &p) {
         // Two lines have been received by now, so this shows that a broken header also fails an
         // exchange that is well under way.
         p.behaviour.shortHeaderFrame = 3;
         p.behaviour.shortHeaderBytes = 4;
     },
     64, false, true},
    {"end marker header of 11 bytes",
     [](SimPrinter &p) {
         // With three lines, frame 4 is the end marker. All the text has arrived, yet the result
         // must be false because the end was not received whole.
         p.behaviour.shortHeaderFrame = 4;
         p.behaviour.shortHeaderBytes = 11;
     },
     64, false, true},
    {"payload read fails",
     [](SimPrinter &p) {
         // Frame 2 carries the empty line but announces 5 bytes; nothing follows.
         p.behaviour.lieFrame = 2;
         p.behaviour.lieLength = 5;
         p.behaviour.silentAfterFrame = 2;
     },
     64, false, true},
    {"payload shorter than announced",
     [](SimPrinter &p) {
         p.behaviour.lieFrame = 1;
         // One more than the 26 bytes the first line really has.
         p.behaviour.lieLength = 27;
     },
     64, false, true},
    {"payload longer than announced",
     [](SimPrinter &p) {
         // 24 of 26 bytes are taken as the line, the next header gets 2.
         p.behaviour.lieFrame = 1;
         p.behaviour.lieLength = 24;
     },
     64, false, true},
    {"payloadLength 1024 announced",
     [](SimPrinter &p) {
         p.behaviour.lieFrame = 3;
         // The smallest length that must be refused. The check on the largest read below makes
         // sure that it is not passed on as a read size.
         p.behaviour.lieLength = 1024;
     },
     64, false, true},
    {"payloadLength 0xFFFFFFFF announced",
     [](SimPrinter &p) {
         p.behaviour.lieFrame = 1;
         // Adding 1 to this value in 32 bits gives 0, so a limit check that first adds room for
         // the carriage return would let it through.
         p.behaviour.lieLength = 0xFFFFFFFF;
     },
     64, false, true},
    {"report does not fit", [](SimPrinter &) {}, uint32_t(kThreeLinesText.size()), false, true},
    {"every line stored", [](SimPrinter &) {}, uint32_t(kThreeLinesText.size()) + 1, true, true},

    // The stop sequence cannot change the outcome.
    {"stop command write fails", [](SimPrinter &) { FakeLinkFailWrite(3); }, 64, true, true},
    {"stop command write cut short", [](SimPrinter &) { FakeLinkShortWrite(3, 3); }, 64, true,
     true},
    {"no stop reply", [](SimPrinter &p) { p.behaviour.stopReply = false; }, 64, true, true},
    {"stop reply of 3 bytes", [](SimPrinter &p) { p.behaviour.stopReplyBytes = "MAA"; }, 64, true,
     true},
    {"stop reply of 30 bytes",
     [](SimPrinter &p) { p.behaviour.stopReplyBytes = std::string(30, '\xff'); }, 64, true, true},
    {"stop reply looks like a start reply",
     [](SimPrinter &p) { p.behaviour.stopReplyBytes = "\x1bwMAA-OK"; }, 64, true, true},
};

class ExchangeEndingTest : public ::testing::TestWithParam<EndingCase> {};

// Sets up one row of kEndings, runs it and compares the result and the stop sequence. Text and
// total are checked on success and when the start failed. For a failure after the start they are
// not checked here, and the length and capacity suites cover what remains in the buffer.
TEST_P(ExchangeEndingTest, ResultAndStopSequence) {
    const EndingCase &c = GetParam();
    FakeLinkReset();
    FakePrinter().report.lines = kThreeLines;
    // Must come after the reset, which would otherwise wipe the arranged fault.
    c.arrange(FakePrinter());

    Outcome out = RunWithCapacity(c.capacity);

    EXPECT_EQ(out.result, c.result);
    ExpectStopSequence(c.stopSent);
    EXPECT_LE(FakeLinkLargestAsk(), 1023u)
        << "no read may ask for more than the frame buffer holds";
    if (c.result) {
        EXPECT_EQ(out.total, kThreeLinesText.size());
        EXPECT_EQ(out.buffer.substr(0, out.total), kThreeLinesText);
        // At capacity 64 the last 24 bytes must be unchanged, at capacity 41 the last one. This
        // also rules out a terminating NUL behind the text.
        EXPECT_EQ(out.buffer.substr(out.total), Untouched(c.capacity - out.total));
    }
    // A failed start must leave the buffer as it was and replace the preset 12345 with 0.
    if (!c.stopSent) {
        EXPECT_EQ(out.total, 0u) << "total is set to 0 on entry";
        EXPECT_EQ(out.buffer, Untouched(c.capacity));
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ExchangeEndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<EndingCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; p++) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "no start reply" becomes "no_start_reply". The
                                 // cast keeps the argument of isalnum non-negative where char is
                                 // signed.
                                 name += isalnum(uint8_t(*p)) ? *p : '_';
                             }
                             return name;
                         });

// ---------------------------------------------------------------------------
// The wire.

TEST_F(ExchangeTest, GoodExchangePutsExactlyTheThreeCommandsOnTheWire) {
    printer.report.lines = {"Model Name: Korvex LX-4200", "Toner: 62 %"};

    Outcome out = RunWithCapacity(kReportBufferSize);

    ASSERT_TRUE(out.result);
    // The 10 + 22 + 9 bytes of the three commands, written out once more as a single stream.
    const std::string expected("\x1b\x77\x4d\x41\x41\x53\x54\x41\x52\x54"
                               "\x53\x50\x49\x5f\x47\x45\x54\x5f\x53\x59\x53\x54"
                               "\x45\x4d\x5f\x44\x41\x54\x41\x28\x29\x0a"
                               "\x4d\x41\x41\x2d\x53\x54\x4f\x50\x0a",
                               41);
    // This comparison covers the byte stream as a whole. The next one adds that each command goes
    // out in a write of its own.
    EXPECT_EQ(FakeLinkHostBytes(), expected);
    EXPECT_EQ(FakeLinkWrites(),
              (std::vector<std::string>{kStartCommand, kReportCommand, kStopCommand}));
    // Start reply, then header and payload per line, the end marker header,
    // the stop reply.
    EXPECT_EQ(AskedSizes(), (std::vector<uint32_t>{8, 12, 26, 12, 11, 12, 8}));
    // 26 + 1 for the first line and 11 + 1 for the second: the carriage returns count towards the
    // total.
    EXPECT_EQ(out.total, 39u);
    EXPECT_EQ(out.buffer.substr(0, 39), "Model Name: Korvex LX-4200\rToner: 62 %\r");
}

// No lines are set, so the first header is already the end marker: 8 for the start reply, 12 for
// that header, 8 for the stop reply. An empty report is a success, told apart from a failure by
// the result and not by the total.
TEST_F(ExchangeTest, EmptyReportIsTrueWithTotalZero) {
    Outcome out = RunWithCapacity(16);

    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.total, 0u);
    EXPECT_EQ(out.buffer, Untouched(16));
    EXPECT_EQ(AskedSizes(), (std::vector<uint32_t>{8, 12, 8}));
    ExpectStopSequence(true);
}

TEST_F(ExchangeTest, ZeroLengthPayloadIsReadAndStoredAsLoneCarriageReturn) {
    // Empty lines at the front and at the end show that a zero length neither ends the report nor
    // gets skipped: 1 + 2 + 1 = 4 bytes.
    printer.report.lines = {"", "x", ""};

    Outcome out = RunWithCapacity(16);

    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.total, 4u);
    EXPECT_EQ(out.buffer.substr(0, 4), "\rx\r\r");
    // The read of 0 bytes is issued all the same.
    EXPECT_EQ(AskedSizes(), (std::vector<uint32_t>{8, 12, 0, 12, 1, 12, 0, 12, 8}));
}

TEST_F(ExchangeTest, EndMarkerWithLengthReadsNoPayload) {
    printer.report.lines = {"ab"};
    // 512 would be an acceptable payload length, so it is the end marker alone that must keep the
    // exchange from reading a payload here.
    printer.behaviour.endLength = 0x200;

    Outcome out = RunWithCapacity(16);

    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.buffer.substr(0, out.total), "ab\r");
    // Straight from the end marker header to the stop reply.
    EXPECT_EQ(AskedSizes(), (std::vector<uint32_t>{8, 12, 2, 12, 8}));
    ExpectStopSequence(true);
}

// Header words that carry no meaning for the exchange.
struct WordCase {
    // Varied from 0 to 0xFFFFFFFF with the same outcome expected, so the exchange must not depend
    // on it.
    uint32_t secondWord;
    // The value in the closing header. Each case uses a nonzero one, since zero would announce
    // another payload.
    uint32_t endMarker;
};

class ExchangeHeaderWordTest : public ::testing::TestWithParam<WordCase> {};

// Runs the same three lines with different header words. Text and read sizes must be identical
// each time: 12 + 26, 12 + 0 and 12 + 11 for the lines, then a lone 12 for the end marker.
TEST_P(ExchangeHeaderWordTest, OnlyAZeroEndMarkerMeansAPayloadFollows) {
    FakeLinkReset();
    FakePrinter().report.lines = kThreeLines;
    FakePrinter().behaviour.secondWord = GetParam().secondWord;
    FakePrinter().behaviour.endMarker = GetParam().endMarker;

    Outcome out = RunWithCapacity(kReportBufferSize);

    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.buffer.substr(0, out.total), kThreeLinesText);
    EXPECT_EQ(AskedSizes(), (std::vector<uint32_t>{8, 12, 26, 12, 0, 12, 11, 12, 8}));
}

// The end markers are picked to catch narrower tests than "not zero": 2 fails a comparison with 1,
// 0x80000000 is negative as a signed number, and 0x00000100 has a low byte of 0.
INSTANTIATE_TEST_SUITE_P(Words, ExchangeHeaderWordTest,
                         ::testing::Values(WordCase{0, 1}, WordCase{1, 1}, WordCase{0xFFFFFFFF, 1},
                                           WordCase{0x12345678, 2}, WordCase{0, 0x80000000},
                                           WordCase{0, 0x00000100},
                                           WordCase{0xFFFFFFFF, 0xFFFFFFFF}));

// ---------------------------------------------------------------------------
// Payload lengths around the frame buffer.

struct LengthCase {
    const char *name;
    uint32_t lineBytes; // bytes the printer really sends
    uint32_t announced; // payloadLength in the header
    bool result;
};

class ExchangePayloadLengthTest : public ::testing::TestWithParam<LengthCase> {};

// The line under test sits between two short ones. On success "last" proves that the exchange is
// still in step after 1023 bytes, and on failure "first" proves that earlier text is kept.
TEST_P(ExchangePayloadLengthTest, LongestPayloadIs1023) {
    const LengthCase &c = GetParam();
    FakeLinkReset();
    const std::string line(c.lineBytes, 'k');
    FakePrinter().report.lines = {"first", line, "last"};
    FakePrinter().behaviour.lieFrame = 2;
    // Set for the honest cases too, where it equals the real length and changes nothing.
    FakePrinter().behaviour.lieLength = c.announced;

    Outcome out = RunWithCapacity(kReportBufferSize);

    EXPECT_EQ(out.result, c.result);
    ExpectStopSequence(true);
    EXPECT_LE(FakeLinkLargestAsk(), 1023u);
    if (c.result) {
        EXPECT_EQ(out.buffer.substr(0, out.total), "first\r" + line + "\rlast\r");
    } else {
        // The over-long header is the last thing read before the stop reply.
        EXPECT_EQ(AskedSizes(), (std::vector<uint32_t>{8, 12, 5, 12, 8}));
        EXPECT_EQ(out.buffer.substr(0, 6), "first\r");
        // Starts at offset 6, right behind "first\r", where the refused line would have gone.
        EXPECT_EQ(out.buffer.substr(6, 1024), Untouched(1024)) << "nothing of frame 2 stored";
    }
}

// announced_1024 sends 1023 real bytes, so the refusal has to rest on the header and not on what
// arrives. 0x80000000 is negative when taken as a signed 32-bit number and would pass a signed
// upper limit.
INSTANTIATE_TEST_SUITE_P(Lengths, ExchangePayloadLengthTest,
                         ::testing::Values(LengthCase{"fits", 1023, 1023, true},
                                           LengthCase{"honest_1024", 1024, 1024, false},
                                           LengthCase{"announced_1024", 1023, 1024, false},
                                           LengthCase{"honest_1500", 1500, 1500, false},
                                           LengthCase{"announced_2_31", 10, 0x80000000, false},
                                           LengthCase{"announced_max", 10, 0xFFFFFFFF, false}),
                         [](const ::testing::TestParamInfo<LengthCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Capacity: the last byte of the buffer always stays free.

struct CapacityCase {
    const char *name;
    std::vector<std::string> lines;
    uint32_t capacity;
    bool result;
    // Whole lines with their carriage returns. Everything behind this text must still hold the
    // fill byte.
    std::string stored; // the text expected at the front of the buffer
};

class ExchangeCapacityTest : public ::testing::TestWithParam<CapacityCase> {};

// A line is stored if the total so far, its length and its carriage return together stay below the
// capacity: 5 + 11 = 16 fits into 17 but not into 16. After the first line that does not fit,
// nothing more is stored, but reading goes on, so a report of three lines takes 1 + 6 + 1 + 1 = 9
// reads either way.
TEST_P(ExchangeCapacityTest, StoresWholeFirstLinesOnly) {
    const CapacityCase &c = GetParam();
    FakeLinkReset();
    FakePrinter().report.lines = c.lines;

    Outcome out = RunWithCapacity(c.capacity);

    EXPECT_EQ(out.result, c.result);
    ExpectStopSequence(true);
    EXPECT_EQ(out.buffer.substr(0, c.stored.size()), c.stored);
    // A dropped line must not leave a partial copy behind the stored text.
    EXPECT_EQ(out.buffer.substr(c.stored.size()), Untouched(c.capacity - c.stored.size()));
    // The total is checked for complete reports only; what it holds after a drop is not pinned
    // here.
    if (c.result) {
        EXPECT_EQ(out.total, c.stored.size());
        EXPECT_LT(out.total, c.capacity);
    }
    // Frames are still taken up to the end marker after a drop.
    EXPECT_EQ(FakeLinkReads().size(), 1 + 2 * c.lines.size() + 1 + 1);
}

// "aaaa\r" is 5 bytes, "bbbbbbbbbb\r" 11: 16 in all.
INSTANTIATE_TEST_SUITE_P(
    Capacity, ExchangeCapacityTest,
    ::testing::Values(
        CapacityCase{"one_byte_spare", {"aaaa", "bbbbbbbbbb"}, 17, true, "aaaa\rbbbbbbbbbb\r"},
        CapacityCase{"exactly_full", {"aaaa", "bbbbbbbbbb"}, 16, false, "aaaa\r"},
        CapacityCase{"first_line_fills_it", {"aaaa", "b"}, 5, false, ""},
        CapacityCase{"first_line_fits", {"aaaa"}, 6, true, "aaaa\r"},
        // "c\r" would fit behind "aaaa\r", but it comes after a dropped line.
        CapacityCase{"short_line_after_drop", {"aaaa", "bbbbbbbbbbbb", "c"}, 16, false, "aaaa\r"},
        CapacityCase{
            "empty_lines_after_drop", {"aaaa", "bbbbbbbbbbbb", "", ""}, 16, false, "aaaa\r"},
        CapacityCase{"capacity_one_empty_line", {""}, 1, false, ""},
        CapacityCase{"capacity_two_empty_line", {""}, 2, true, "\r"}),
    [](const ::testing::TestParamInfo<CapacityCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(ExchangeTest, RealBufferTakes102399BytesWhole) {
    printer.report.filler = true;
    printer.report.fillerBytes = kReportBufferSize - 1;
    printer.report.fillerLineBytes = 100;
    const std::string text = SimReportText(printer.report);
    // Makes sure the generated text hits the limit exactly. A shorter one would pass without
    // testing it.
    ASSERT_EQ(text.size(), kReportBufferSize - 1);

    Outcome out = RunWithCapacity(kReportBufferSize);

    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.total, kReportBufferSize - 1);
    EXPECT_PRED_FORMAT2(SameText, text, out.buffer.substr(0, text.size()));
    // The last byte, index 102399, stays free even when the text is as long as it can be.
    EXPECT_EQ(out.buffer[kReportBufferSize - 1], kUntouched);
}

TEST_F(ExchangeTest, RealBufferDropsTheLastLineOfA102400ByteReport) {
    printer.report.filler = true;
    printer.report.fillerBytes = kReportBufferSize;
    printer.report.fillerLineBytes = 100;
    const std::string text = SimReportText(printer.report);

    Outcome out = RunWithCapacity(kReportBufferSize);

    EXPECT_FALSE(out.result);
    ExpectStopSequence(true);
    // 1023 lines of 100 bytes make 102300. The 1024th would bring the total to 102400, the full
    // capacity, so it is dropped whole.
    const size_t kept = kReportBufferSize - 100;
    EXPECT_PRED_FORMAT2(SameText, text.substr(0, kept), out.buffer.substr(0, kept));
    EXPECT_EQ(out.buffer.substr(kept), Untouched(100));
}

// A hostile printer announcing more than 4 GiB of lines in all: the running
// total must not wrap around and let a later line in, least of all at an
// offset far beyond the buffer.
TEST_F(ExchangeTest, TotalDoesNotWrapAroundOverFourGibibytes) {
    printer.report.filler = true;
    printer.report.fillerLineBytes = 1000;
    // After 4,294,967 lines the total is 2^32 - 296; the next line would
    // wrap a 32-bit sum to 704, well inside the buffer.
    const uint64_t lines = 4294967 + 8;
    // 4,294,975,000 bytes, more than 32 bits can hold. The product is correct because lines is a
    // 64-bit value. The 8 extra lines carry on past the wrap, where a 32-bit sum would run from
    // 704 to 7704.
    printer.report.fillerBytes = lines * 1000;

    Outcome out = RunWithCapacity(kReportBufferSize);

    EXPECT_FALSE(out.result);
    ExpectStopSequence(true);
    EXPECT_EQ(FakeLinkReadCalls(), 1 + 2 * lines + 1 + 1);
    // 102 lines of 1000 bytes fit, the 103rd does not.
    SimReport first;
    // Builds the expected text from a second, smaller report, which relies on the filler's first
    // 102 lines being the same whatever the report's full size.
    first.filler = true;
    first.fillerBytes = 102 * 1000;
    first.fillerLineBytes = 1000;
    const std::string text = SimReportText(first);
    EXPECT_PRED_FORMAT2(SameText, text, out.buffer.substr(0, text.size()));
    // 102400 - 102000 leaves 400 bytes, too few for another line of 1000, so they must still hold
    // the fill byte after the millions of lines that follow.
    EXPECT_EQ(out.buffer.substr(text.size()), Untouched(kReportBufferSize - text.size()));
}

} // namespace
