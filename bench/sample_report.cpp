// Builds the benchmark reports line by line from a few invented sections so
// their mix of plain lines, single pairs and side-by-side pairs resembles
// what a printer sends, and tops the full ones up to the exact capacity.
#include "bench/sample_report.h"

#include "report/report_formatter.h"

#include <cstdio>
#include <cstring>

namespace {

// One byte of the report buffer stays free for the closing NUL: the benchmarks copy size() + 1
// bytes of a report into a buffer of kReportBufferSize.
const size_t kFullSize = kReportBufferSize - 1;

// Appends one received line unless the report would outgrow the full size.
bool Add(std::string *report, const char *line) {
    size_t length = std::strlen(line) + 1;
    // A line that would end exactly at the full size is still taken. A refused line leaves the
    // report untouched, and the filling loops end on that answer.
    if (report->size() + length > kFullSize)
        return false;
    *report += line;
    *report += '\r';
    return true;
}

// Tops the report up to the exact full size with one separator line.
std::string Filled(std::string report) {
    // The dashes take every free byte but one, which goes to the "\r": with 10 bytes free, 9
    // dashes and the "\r". The report must come in shorter than kFullSize, because the count is
    // unsigned and would wrap.
    report += std::string(kFullSize - report.size() - 1, '-') + "\r";
    return report;
}

std::string Sample(const char *longKeyLine) {
    std::string report;
    Add(&report, "        Korvex LX-4200 Series  System Report   ");
    Add(&report, "   Model Name            :  Korvex LX-4200        Machine Serial Number :  "
                 "KVX0042117");
    Add(&report, "   Firmware Version      :  V3.01.07.22    OS Verison : 7.2.1");
    if (longKeyLine)
        Add(&report, longKeyLine);
    Add(&report, "   Network MAC Address   :  00:1A:2B:3C:4D:5E       IP Address : 10.0.4.17");
    Add(&report, "   Toner Cartridge       :  CRUM-55501234567");
    Add(&report, "   Date : 2026-03-14   Time : 08:15:42  ");
    Add(&report, "");
    Add(&report, "        Job Log");
    char line[256];
    // The loop has no limit of its own and ends when Add refuses a line; Filled then closes the
    // gap. Every value derives from i, so each run builds the same bytes: i = 61 gives user24, 127
    // pages and the time 01:01:13.
    for (unsigned i = 1;; ++i) {
        std::snprintf(line, sizeof line,
                      "  Job %05u Owner :  user%02u   Pages :  %3u   Start Time : %02u:%02u:%02u  ",
                      i, i % 37, (i * 7) % 300, (i / 60) % 24, i % 60, (i * 13) % 60);
        if (!Add(&report, line))
            break;
        if (i % 8 == 0) {
            std::snprintf(line, sizeof line,
                          "   Tray %u Pages Printed : %7u      Duplex Pages : %u", i % 4 + 1,
                          i * 31, i * 5);
            if (!Add(&report, line))
                break;
        }
        // The first of these comes at i = 50: Error 0001 at 2026-03-23 02:30:10. Taking i modulo
        // 28 and adding 1 keeps the day between 1 and 28.
        if (i % 50 == 0) {
            std::snprintf(line, sizeof line,
                          "   Error %04u  :  Paper jam in fuser at 2026-03-%02u %02u:%02u:%02u",
                          i / 50, i % 28 + 1, i % 24, (i * 3) % 60, (i * 11) % 60);
            if (!Add(&report, line) ||
                !Add(&report, "   -----------------------------------------------   "))
                break;
        }
    }
    return Filled(report);
}

std::string ThreePairs() {
    std::string report;
    Add(&report, "  Model Name : Korvex LX-4200   USB Serial : KVX0042117   Firmware Version : "
                 "V3.01.07");
    Add(&report, "  Toner : CRUM-55501234567   Drum : 41 %   Fuser : 88 %");
    char line[256];
    for (unsigned i = 1;; ++i) {
        std::snprintf(line, sizeof line,
                      "  Counter %04u : %6u    Jams : %2u    Last Jam : 2026-03-%02u %02u:%02u  ",
                      i, i * 17, i % 23, i % 28 + 1, i % 24, (i * 7) % 60);
        if (!Add(&report, line))
            break;
    }
    return Filled(report);
}

// Returned as it is, without Filled, since this report is meant to stay small.
std::string Typical() {
    static const char *const kLines[] = {
        "        Korvex LX-4200 Series  System Report",
        "   Model Name            :  Korvex LX-4200",
        "   Machine Serial Number :  KVX0042117",
        "   Firmware Version      :  V3.01.07.22    Engine : 1.4.2",
        "   Network MAC Address   :  00:1A:2B:3C:4D:5E",
        "   IP Address            :  10.0.4.17       Subnet Mask : 255.255.255.0",
        "   Total Pages Printed   :  120455",
        "   Duplex Pages          :  40121           Copies : 3120",
        "   Toner Cartridge       :  CRUM-55501234567",
        "   Toner Remaining       :  41 %",
        "   Drum Life Remaining   :  77 %",
        "   Paper Tray 1          :  A4  Plain       Paper Tray 2 : Letter",
        "   Last Paper Jam        :  2026-03-14 08:15:42",
        "   Date : 2026-03-14   Time : 08:15:42",
        "   Service Code          :  none",
        "        End of Report",
    };
    std::string report;
    for (const char *line : kLines)
        Add(&report, line);
    return report;
}

// Full-size reports of one line repeated.
std::string Repeated(const char *line) {
    std::string report;
    while (Add(&report, line)) {
    }
    return Filled(report);
}

std::string TinyPairs() {
    std::string report;
    // Appends directly, past Add's size check. At 5 bytes a line the report comes to 100,000
    // bytes, which must stay below kReportBufferSize for the benchmarks' copies to fit.
    for (unsigned i = 0; i < 20000; ++i) {
        report += 'k';
        report += static_cast<char>('0' + i % 10);
        report += ":v\r";
    }
    return report;
}

std::string Build(const char *name) {
    if (std::strcmp(name, "sample") == 0)
        return Sample(nullptr);
    if (std::strcmp(name, "long-key") == 0)
        return Sample("   Impressions Since Last Fuser Maintenance :  12044");
    if (std::strcmp(name, "three-pairs") == 0)
        return ThreePairs();
    if (std::strcmp(name, "typical") == 0)
        return Typical();
    if (std::strcmp(name, "colons") == 0)
        return Repeated("  Trace :: 08:15:42:07 :: 00:1A:2B:3C:4D:5E :: 10:0:4:17 :: ::");
    if (std::strcmp(name, "plain") == 0)
        return Repeated("  Paper jam cleared by the operator, job resumed from the last page");
    // A name without a branch above ends here, which is how "tiny" is built. A name added to
    // kBenchReports needs its own branch, or it silently gets this report.
    return TinyPairs();
}

} // namespace

const char *const kBenchReports[] = {"sample", "long-key", "three-pairs", "typical",
                                     "tiny",   "colons",   "plain",       nullptr};

const std::string *BenchReport(const char *name) {
    // One slot per name, less the closing null. A report is built on the first request and kept,
    // so the pointer handed out stays valid while the program runs; an empty slot means not built
    // yet.
    static std::string built[sizeof kBenchReports / sizeof kBenchReports[0] - 1];
    for (size_t i = 0; kBenchReports[i]; ++i) {
        if (std::strcmp(name, kBenchReports[i]) == 0) {
            if (built[i].empty())
                built[i] = Build(name);
            return &built[i];
        }
    }
    return nullptr;
}

std::string BenchReportShare(const std::string &report, uint32_t percent) {
    size_t end = report.size() * percent / 100;
    if (end < report.size())
        end = report.rfind('\r', end) + 1;
    // The search starts at the cut itself, so a "\r" lying right there keeps its line. For
    // "a:1\rb:2\r" and 60 %, end is 4 and the result "a:1\r". Without any "\r" before the cut,
    // npos + 1 wraps to 0 and the share is empty.
    return report.substr(0, end);
}
