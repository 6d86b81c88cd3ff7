// One call on a share of a benchmark report, for callgrind to count
// (scripts/bench-format.sh toggles collection on the function called):
//   format_count REPORT PERCENT ours|reference|floor
// REPORT names a report of sample_report.h, or else a file that holds a
// received text (at most kReportBufferSize - 1 bytes are taken). ours is
// FormatReport, reference the formatter kept in tests/reference, floor one
// FloorPass over the same input. Prints the input size and how the report
// came back.
#include "bench/floor_pass.h"
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"
#include "tests/reference/reference_formatter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The received text in a file, cut to what the report buffer holds; false
// when it cannot be read.
bool ReadReport(const char *path, std::string *report) {
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    std::vector<char> text(kReportBufferSize - 1);
    report->assign(text.data(), std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string fromFile;
    const std::string *report = argc == 4 ? BenchReport(argv[1]) : nullptr;
    if (!report && argc == 4 && ReadReport(argv[1], &fromFile))
        report = &fromFile;
    if (!report) {
        std::fprintf(stderr, "usage: %s REPORT PERCENT ours|reference|floor\n", argv[0]);
        return 2;
    }
    const std::string received =
        BenchReportShare(*report, static_cast<uint32_t>(std::atoi(argv[2])));
    const char *which = argv[3];
    std::vector<char> buffer(kReportBufferSize);
    std::memcpy(buffer.data(), received.c_str(), received.size() + 1);
    if (std::strcmp(which, "floor") == 0) {
        uint32_t lines =
            FloorPass(buffer.data(), received.c_str(), static_cast<uint32_t>(received.size()));
        std::printf("input_bytes %zu lines %u\n", received.size(), lines);
        return 0;
    }
    bool ours = std::strcmp(which, "ours") == 0;
    if (!ours && std::strcmp(which, "reference") != 0)
        return 2;
    char *shown = ours ? FormatReport(buffer.data()) : reference::FormatReport(buffer.data());
    std::printf("input_bytes %zu output_bytes %zu key_column %d %s\n", received.size(),
                std::strlen(shown), ours ? keyColumnWidth : reference::keyColumnWidth,
                shown == buffer.data() ? "in_place" : "own_buffer");
    if (shown != buffer.data())
        ReleaseBuffer(shown);
    return 0;
}
