// The printer link against Wine's real SetupAPI and real FIFOs. Each case
// attaches the simulated printers it needs (tests/win/attached_printer.h),
// fills their PIPE01 with what they "say" before the link opens them, and
// detaches them when it ends. The FIFOs and their dosdevices links come from
// the CTest fixture link_scenarios.pipes, the exchange's simulator from
// link_scenarios.Exchange.printer (tests/win/CMakeLists.txt). Where a case
// attaches several printers, each answers its serial number as soon as
// PIPE01 is read, so the case can tell which one the link chose.
#include "link/printer_link.h"
#include "protocol/report_exchange.h"
#include "tests/support/counting_memory.h"
#include "tests/win/attached_printer.h"
#include "tests/win/unsupported_vendor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint32_t kReportCapacity = 102400;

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

// One printer attached for the whole case, both pipes held open from the
// printer's side.
class OnePrinterScenario : public LinkScenario {
  protected:
    explicit OnePrinterScenario(const char *serial)
        : printer_("04E8", "3301", serial), pipe00_(printer_, "PIPE00"),
          pipe01_(printer_, "PIPE01") {}
    void SetUp() override {
        LinkScenario::SetUp();
        ASSERT_TRUE(printer_.Attached()) << "expected the registry keys of the printer written";
        ASSERT_TRUE(pipe00_.Open() && pipe01_.Open())
            << "expected the FIFOs behind " << printer_.DevicePath();
    }
    AttachedPrinter printer_;
    PrinterPipe pipe00_;
    PrinterPipe pipe01_;
};

using NoPrinter = LinkScenario;
using SeveralPrinters = LinkScenario;
using LongPath = LinkScenario;
using NoReadPipe = LinkScenario;
using Exchange = LinkScenario;
struct OnePrinter : OnePrinterScenario {
    OnePrinter() : OnePrinterScenario("SAM0003") {}
};
struct Buffered : OnePrinterScenario {
    Buffered() : OnePrinterScenario("SAM0005") {}
};
struct Silent : OnePrinterScenario {
    Silent() : OnePrinterScenario("SAM0006") {}
};

struct PrinterId {
    const char *vid;
    const char *pid;
    std::string serial;
};

// The printers of one case, attached in the order given, each with both
// pipes held and its serial waiting in PIPE01.
class Printers {
  public:
    explicit Printers(const std::vector<PrinterId> &ids) {
        for (const PrinterId &id : ids) {
            printers_.push_back(std::make_unique<AttachedPrinter>(id.vid, id.pid, id.serial));
            pipes_.push_back(std::make_unique<PrinterPipe>(*printers_.back(), "PIPE00"));
            pipes_.push_back(std::make_unique<PrinterPipe>(*printers_.back(), "PIPE01"));
            ready_ = ready_ && printers_.back()->Attached() && pipes_[pipes_.size() - 2]->Open() &&
                     pipes_.back()->Say(id.serial);
        }
    }
    // Every printer attached with its pipes open and its serial said.
    bool Ready() const {
        return ready_;
    }

  private:
    std::vector<std::unique_ptr<AttachedPrinter>> printers_;
    std::vector<std::unique_ptr<PrinterPipe>> pipes_;
    bool ready_ = true;
};

// --- nothing attached --------------------------------------------------------

TEST_F(NoPrinter, OpensNothing) {
    EXPECT_FALSE(OpenPrinterLink()) << "expected the open to fail with no printer attached";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
    EXPECT_FALSE(ClosePrinterLink()) << "expected a close with nothing open to report failure";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
}

// --- several printers: the supported one at the lowest index is chosen ------

TEST_F(SeveralPrinters, ChoosesFirstSupportedInterfaceByIndex) {
    struct Case {
        const char *what;
        std::vector<PrinterId> printers;
        const char *chosen;
    };
    const Case cases[] = {
        // Key order: the unsupported example sorts before vid_04e8.
        {"unsupported first",
         {{kUnsupportedVid, "0001", "OTH0001"}, {"04E8", "3301", "SAM0001"}},
         "SAM0001"},
        // Key order 03f0, 04e8, 0924: HP first, although it is tried last.
        {"supported order",
         {{"03F0", "1B17", "HPP0001"}, {"04E8", "3301", "SAM0001"}, {"0924", "4281", "XRX0001"}},
         "HPP0001"},
        {"one printer", {{"04E8", "3301", "SAM0002"}}, "SAM0002"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Printers printers(c.printers);
        ASSERT_TRUE(printers.Ready()) << "expected every printer attached with its pipes";
        ASSERT_TRUE(OpenPrinterLink()) << "expected a supported printer to be found";
        EXPECT_NE(INVALID_HANDLE_VALUE, writePipe);
        EXPECT_NE(INVALID_HANDLE_VALUE, readPipe);
        EXPECT_EQ(std::string(c.chosen), ReadAnswer(static_cast<uint32_t>(std::strlen(c.chosen))))
            << "expected the supported printer at the lowest index to be chosen";
        EXPECT_TRUE(ClosePrinterLink()) << "expected both pipes to close";
        EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
        EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
    }
}

// --- a supported printer whose device path (4 + 22 + 191 + 39 = 256
// characters) does not fit the detail record sorts ("long..." first) before
// a reachable supported printer, which alone is found.

TEST_F(LongPath, DetailFailureEndsSearch) {
    Printers reachable({{"04E8", "3301", "SAM0002"}});
    ASSERT_TRUE(reachable.Ready());
    AttachedPrinter longPath("04E8", "3301", "LONG" + std::string(187, 'X'));
    ASSERT_TRUE(longPath.Attached());
    EXPECT_FALSE(OpenPrinterLink())
        << "expected the search to end at the path that does not fit the detail record";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
}

// --- the printer's directory holds PIPE00 only -------------------------------

TEST_F(NoReadPipe, LeavesWritePipeForClose) {
    AttachedPrinter printer("04E8", "3301", "SAM0004");
    PrinterPipe pipe00(printer, "PIPE00");
    ASSERT_TRUE(printer.Attached() && pipe00.Open());
    EXPECT_FALSE(OpenPrinterLink()) << "expected the open to fail without PIPE01";
    ASSERT_NE(INVALID_HANDLE_VALUE, writePipe) << "expected PIPE00 to stay open";
    EXPECT_EQ(INVALID_HANDLE_VALUE, readPipe);
    HANDLE leftOpen = writePipe;
    const uint8_t note[] = {'H', 'A', 'L', 'F'};
    EXPECT_TRUE(LinkWrite(note, sizeof note)) << "expected the half-open link to write";
    EXPECT_EQ("HALF", pipe00.Heard(4)) << "expected the bytes to reach PIPE00";
    EXPECT_FALSE(ClosePrinterLink()) << "expected a close of one handle to report failure";
    EXPECT_EQ(INVALID_HANDLE_VALUE, writePipe);
    EXPECT_FALSE(HandleIsOpen(leftOpen)) << "expected the close to have closed PIPE00";
}

// --- one supported printer, nothing waiting ---------------------------------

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

// --- 20 bytes already waiting in PIPE01 --------------------------------------

TEST_F(Buffered, ReadsWhatIsWaitingAtOnceShortReadIncluded) {
    ASSERT_TRUE(pipe01_.Say("REPORT-READY8BYTES!!"));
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

// --- PIPE01 stays empty until the read has timed out -------------------------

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

    ASSERT_TRUE(pipe01_.Say("LATE-BYTES"));
    Sleep(200);
    for (uint8_t byte : first)
        ASSERT_EQ(0xAA, byte) << "expected the cancelled read to deliver nothing";

    uint8_t second[16] = {};
    ASSERT_TRUE(LinkRead(second, 10, &received)) << "expected the late bytes in the next read";
    EXPECT_EQ("LATE-BYTES", std::string(reinterpret_cast<char *>(second), received));
}

// --- the simulator serves tests/fixtures/reports/basic.txt ------------------

// The report as the exchange stores it: the file's lines (split on "\n"
// only, as the simulator serves them), each ended by "\r".
std::string FileText(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "<cannot read " + path + ">";
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, n);
    std::fclose(file);
    return text;
}

std::string ExpectedReportText(const std::string &path) {
    std::string text = FileText(path);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    for (char &c : text) {
        if (c == '\n')
            c = '\r';
    }
    return text;
}

TEST_F(Exchange, FullExchangeOverThePipes) {
    AttachedPrinter printer("04E8", "3301", printer::SimulatorSerial());
    ASSERT_TRUE(printer.Attached()) << "expected $NBQ_PRINTER_SERIAL to name the simulator";
    std::string expected =
        ExpectedReportText(printer::WinePath(NBQ_SOURCE_DIR "/tests/fixtures/reports/basic.txt"));
    ASSERT_TRUE(OpenPrinterLink());
    static char buffer[kReportCapacity];
    uint32_t total = 0;
    ASSERT_TRUE(RunReportExchange(buffer, kReportCapacity, &total))
        << "expected the exchange with the simulator to succeed";
    EXPECT_EQ(expected, std::string(buffer, total));
    EXPECT_TRUE(ClosePrinterLink());
    // Every command crossed PIPE00 whole and once: start, report, stop.
    EXPECT_EQ("\033wMAASTARTSPI_GET_SYSTEM_DATA()\nMAA-STOP\n",
              FileText(printer.DevicePath() + "\\host.log"))
        << "expected the host to send start, report and stop commands once each";
}

} // namespace
