// Builds the sample report line by line from a few invented sections so its
// mix of plain lines, single pairs and side-by-side pairs resembles what a
// printer sends, and tops it up to the exact capacity.
#include "bench/sample_report.h"

#include "report/report_formatter.h"

#include <cstdio>

namespace {

std::string BuildReport() {
    const size_t size = kReportBufferSize - 1;
    std::string report;
    auto add = [&](const char *line) {
        std::string text = std::string(line) + "\r";
        if (report.size() + text.size() > size)
            return false;
        report += text;
        return true;
    };
    add("        Korvex LX-4200 Series  System Report   ");
    add("   Model Name            :  Korvex LX-4200        Machine Serial Number :  KVX0042117");
    add("   Firmware Version      :  V3.01.07.22    OS Verison : 7.2.1");
    add("   Network MAC Address   :  00:1A:2B:3C:4D:5E       IP Address : 10.0.4.17");
    add("   Toner Cartridge       :  CRUM-55501234567");
    add("   Date : 2026-03-14   Time : 08:15:42  ");
    add("");
    add("        Job Log");
    char line[256];
    for (unsigned i = 1;; ++i) {
        std::snprintf(line, sizeof line,
                      "  Job %05u Owner :  user%02u   Pages :  %3u   Start Time : %02u:%02u:%02u  ",
                      i, i % 37, (i * 7) % 300, (i / 60) % 24, i % 60, (i * 13) % 60);
        if (!add(line))
            break;
        if (i % 8 == 0) {
            std::snprintf(line, sizeof line,
                          "   Tray %u Pages Printed : %7u      Duplex Pages : %u", i % 4 + 1,
                          i * 31, i * 5);
            if (!add(line))
                break;
        }
        if (i % 50 == 0) {
            std::snprintf(line, sizeof line,
                          "   Error %04u  :  Paper jam in fuser at 2026-03-%02u %02u:%02u:%02u",
                          i / 50, i % 28 + 1, i % 24, (i * 3) % 60, (i * 11) % 60);
            if (!add(line))
                break;
            if (!add("   -----------------------------------------------   "))
                break;
        }
    }
    // Top up to the exact size with one separator line.
    report += std::string(size - report.size() - 1, '-') + "\r";
    return report;
}

std::string BuildTinyPairs() {
    std::string report;
    for (unsigned i = 0; i < 20000; ++i) {
        report += 'k';
        report += static_cast<char>('0' + i % 10);
        report += ":v\r";
    }
    return report;
}

std::string Share(const std::string &report, uint32_t percent) {
    size_t end = report.size() * percent / 100;
    if (end < report.size())
        end = report.rfind('\r', end) + 1;
    return report.substr(0, end);
}

} // namespace

const std::string &SampleReport() {
    static const std::string report = BuildReport();
    return report;
}

std::string SampleReportShare(uint32_t percent) {
    return Share(SampleReport(), percent);
}

const std::string &TinyPairsReport() {
    static const std::string report = BuildTinyPairs();
    return report;
}

std::string TinyPairsReportShare(uint32_t percent) {
    return Share(TinyPairsReport(), percent);
}
