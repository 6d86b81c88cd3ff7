// The printer link against Wine's real SetupAPI and real FIFOs. Each suite
// belongs to a scenario that tests/win/link_scenarios.sh prepares on the
// Linux side (registry keys, dosdevices symlinks, FIFOs with bytes already
// waiting, a simulator) before running the suite. The printers
// a scenario attaches answer their serial number as soon as PIPE01 is read,
// so a test can tell which printer the link chose.
//
// Tests that need the driver to act mid-run (write late bytes) meet it
// through marker files in $NBQ_LINK_SIGNALS.
#include "link/printer_link.h"
#include "protocol/report_exchange.h"
#include "tests/support/counting_memory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const uint32_t kReportCapacity = 102400;

// A Linux path as a Wine program sees it.
std::string WinePath(const std::string &unixPath) {
    std::string path = "Z:" + unixPath;
    for (char &c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

std::string SignalPath(const char *name) {
    const char *dir = std::getenv("NBQ_LINK_SIGNALS");
    return dir ? WinePath(std::string(dir) + "/" + name) : std::string();
}

bool Signal(const char *name) {
    std::string path = SignalPath(name);
    if (path.empty())
        return false;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool WaitForSignal(const char *name, DWORD limitMs) {
    std::string path = SignalPath(name);
    if (path.empty())
        return false;
    for (DWORD waited = 0; waited < limitMs; waited += 20) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return true;
        Sleep(20);
    }
    return false;
}

// What the chosen printer answers first: its serial.
std::string ReadAnswer(uint32_t count) {
    uint8_t buffer[64] = {};
    uint32_t received = 0;
    if (count > sizeof buffer || !LinkRead(buffer, count, &received))
        return "<no answer>";
    return std::string(reinterpret_cast<char *>(buffer), received);
}

bool HandleIsOpen(HANDLE handle) {
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != 0;
}

class LinkScenario : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetAllocationCounts();
    }
    void TearDown() override {
        ClosePrinterLink();
        EXPECT_EQ(0u, BuffersOutstanding()) << "expected every obtained buffer released";
    }
};

// One suite per printer set-up that link_scenarios.sh prepares, all on the
// same fixture.
using NoPrinter = LinkScenario;
using SeveralPrinters = LinkScenario;
using LongPath = LinkScenario;
using NoReadPipe = LinkScenario;
using OnePrinter = LinkScenario;
using Buffered = LinkScenario;
using Silent = LinkScenario;
using Exchange = LinkScenario;

// --- scenario no-printer: nothing attached ---------------------------------

TEST_F(NoPrinter, OpensNothing) {
    EXPECT_FALSE(OpenPrinterLink()) << "expected the open to fail with no printer attached";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
    EXPECT_FALSE(ClosePrinterLink()) << "expected a close with nothing open to report failure";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
}

// --- scenarios unsupported-first and supported-order: several printers,
// each answering its serial; $NBQ_LINK_CHOSEN names the one at the lowest
// index among the supported (the driver knows the key order).

TEST_F(SeveralPrinters, ChoosesFirstSupportedInterfaceByIndex) {
    const char *chosen = std::getenv("NBQ_LINK_CHOSEN");
    ASSERT_NE(nullptr, chosen) << "expected NBQ_LINK_CHOSEN to name the printer to be chosen";
    ASSERT_TRUE(OpenPrinterLink()) << "expected a supported printer to be found";
    EXPECT_NE(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_NE(INVALID_HANDLE_VALUE, readPipe);
    EXPECT_EQ(std::string(chosen), ReadAnswer(static_cast<uint32_t>(std::strlen(chosen))))
        << "expected the supported printer at the lowest index to be chosen";
    EXPECT_TRUE(ClosePrinterLink()) << "expected both pipes to close";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
}

// --- scenario long-path: a supported printer whose device path does not fit
// the detail record sorts before a reachable supported printer (SAM0002).

TEST_F(LongPath, DetailFailureEndsSearch) {
    EXPECT_FALSE(OpenPrinterLink())
        << "expected the search to end at the path that does not fit the detail record";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
}

// --- scenario no-pipe01: the printer's directory holds PIPE00 only ----------

TEST_F(NoReadPipe, LeavesWritePipeForClose) {
    EXPECT_FALSE(OpenPrinterLink()) << "expected the open to fail without PIPE01";
    ASSERT_NE(INVALID_HANDLE_VALUE, writePipe) << "expected PIPE00 to stay open";
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
    HANDLE leftOpen = writePipe;
    // The driver checks that these bytes reached PIPE00.
    const uint8_t note[] = {'H', 'A', 'L', 'F'};
    EXPECT_TRUE(LinkWrite(note, sizeof note)) << "expected the half-open link to write";
    EXPECT_FALSE(ClosePrinterLink()) << "expected a close of one handle to report failure";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_FALSE(HandleIsOpen(leftOpen)) << "expected the close to have closed PIPE00";
}

// --- scenario one-printer: one supported printer (SAM0003), nothing waiting -

TEST_F(OnePrinter, OpenReleasesBuffersAndCloseClosesBoth) {
    ASSERT_TRUE(OpenPrinterLink());
    EXPECT_EQ(0u, BuffersOutstanding()) << "expected the open to release its buffers";
    EXPECT_EQ(2u, AllocationsAttempted()) << "expected a name buffer and a detail record";
    HANDLE pipes[] = {readPipe, writePipe};
    EXPECT_TRUE(ClosePrinterLink());
    for (HANDLE pipe : pipes)
        EXPECT_FALSE(HandleIsOpen(pipe)) << "expected both pipe handles closed";
}

TEST_F(OnePrinter, BufferThatCannotBeObtainedFailsOpen) {
    struct Case {
        uint32_t failing;
        const char *what;
    };
    const Case cases[] = {{1, "name buffer"}, {2, "detail record"}};
    for (const Case &c : cases) {
        ResetAllocationCounts();
        FailAllocationNumber(c.failing);
        EXPECT_FALSE(OpenPrinterLink()) << "expected failure without the " << c.what;
        EXPECT_EQ(0u, BuffersOutstanding())
            << "expected the other buffer released (" << c.what << ")";
        EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe) << c.what;
        EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe) << c.what;
        EXPECT_FALSE(ClosePrinterLink()) << c.what;
    }
}

TEST_F(OnePrinter, FailedOpenAfterCycleClosesNothingAgain) {
    ASSERT_TRUE(OpenPrinterLink());
    EXPECT_TRUE(ClosePrinterLink());
    // Handles made now may reuse the pipes' old values; a close that still
    // held those values would close these.
    HANDLE others[] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                       CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    FailAllocationNumber(1);
    EXPECT_FALSE(OpenPrinterLink());
    EXPECT_FALSE(ClosePrinterLink()) << "expected the close after a failed open to close nothing";
    for (HANDLE other : others) {
        EXPECT_TRUE(HandleIsOpen(other)) << "expected an unrelated handle to survive the close";
        CloseHandle(other);
    }
}

// --- scenario buffered: 20 bytes already waiting in PIPE01 ------------------

TEST_F(Buffered, ReadsWhatIsWaitingAtOnceShortReadIncluded) {
    ASSERT_TRUE(OpenPrinterLink());
    struct Case {
        uint32_t asked;
        const char *expected;
    };
    // 20 bytes waiting: a full read of 12, then 8 where 12 are asked.
    const Case cases[] = {{12, "REPORT-READY"}, {12, "8BYTES!!"}};
    for (const Case &c : cases) {
        uint8_t buffer[16] = {};
        uint32_t received = 0;
        DWORD started = GetTickCount();
        ASSERT_TRUE(LinkRead(buffer, c.asked, &received)) << "expected " << c.expected;
        DWORD took = GetTickCount() - started;
        EXPECT_EQ(std::string(c.expected), std::string(reinterpret_cast<char *>(buffer), received));
        EXPECT_LT(took, 1000u) << "expected waiting bytes without the poll wait, took " << took
                               << " ms";
    }
}

// --- scenario silent: PIPE01 stays empty until the driver is signalled ------

TEST_F(Silent, TimesOutAndLateBytesReachNextRead) {
    ASSERT_TRUE(OpenPrinterLink());
    uint8_t first[16];
    std::memset(first, 0xAA, sizeof first);
    uint32_t received = 0;
    DWORD started = GetTickCount();
    EXPECT_FALSE(LinkRead(first, 10, &received)) << "expected the read of a silent printer to fail";
    DWORD took = GetTickCount() - started;
    // 300 pauses of 10 ms at the least; far less than the wait of a read
    // that was never cancelled.
    EXPECT_GE(took, 2900u) << "expected about 3 s of polling, took " << took << " ms";
    EXPECT_LT(took, 15000u) << "expected the wait to end, took " << took << " ms";

    ASSERT_TRUE(Signal("timed-out"));
    ASSERT_TRUE(WaitForSignal("written", 10000)) << "expected the driver to write late bytes";
    Sleep(200);
    for (uint8_t byte : first)
        ASSERT_EQ(0xAA, byte) << "expected the cancelled read to deliver nothing";

    uint8_t second[16] = {};
    ASSERT_TRUE(LinkRead(second, 10, &received)) << "expected the late bytes in the next read";
    EXPECT_EQ("LATE-BYTES", std::string(reinterpret_cast<char *>(second), received));
}

// --- scenario exchange: the simulator serves $NBQ_LINK_REPORT ---------------

// The report as the exchange stores it: the file's lines (split on "\n"
// only, as the simulator serves them), each ended by "\r".
std::string ExpectedReportText(const char *path) {
    std::string text;
    FILE *file = std::fopen(WinePath(path).c_str(), "rb");
    if (!file)
        return "<cannot read " + std::string(path) + ">";
    std::string line;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            text += line + "\r";
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty())
        text += line + "\r";
    std::fclose(file);
    return text;
}

TEST_F(Exchange, FullExchangeOverThePipes) {
    const char *report = std::getenv("NBQ_LINK_REPORT");
    ASSERT_NE(nullptr, report) << "expected NBQ_LINK_REPORT to name the served report";
    std::string expected = ExpectedReportText(report);
    ASSERT_TRUE(OpenPrinterLink());
    static char buffer[kReportCapacity];
    uint32_t total = 0;
    ASSERT_TRUE(RunReportExchange(buffer, kReportCapacity, &total))
        << "expected the exchange with the simulator to succeed";
    EXPECT_EQ(expected, std::string(buffer, total));
    EXPECT_TRUE(ClosePrinterLink());
}

} // namespace
