// One FormatReport call on a share of a benchmark report, for callgrind to
// count (collection toggled on FormatReport only); with "floor", one
// FloorPass over the same input instead (collection toggled on FloorPass).
//   format_count sample|tiny PERCENT [floor]
// Prints the input size and how the report came back.
#include "bench/floor_pass.h"
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 3 || (std::strcmp(argv[1], "sample") != 0 && std::strcmp(argv[1], "tiny") != 0)) {
        std::fprintf(stderr, "usage: %s sample|tiny PERCENT [floor]\n", argv[0]);
        return 2;
    }
    uint32_t percent = static_cast<uint32_t>(std::atoi(argv[2]));
    const std::string received = std::strcmp(argv[1], "sample") == 0
                                     ? SampleReportShare(percent)
                                     : TinyPairsReportShare(percent);
    std::vector<char> buffer(kReportBufferSize);
    if (argc > 3 && std::strcmp(argv[3], "floor") == 0) {
        uint32_t lines =
            FloorPass(buffer.data(), received.c_str(), static_cast<uint32_t>(received.size()));
        std::printf("input_bytes %zu lines %u\n", received.size(), lines);
        return 0;
    }
    std::memcpy(buffer.data(), received.c_str(), received.size() + 1);
    char *shown = FormatReport(buffer.data());
    std::printf("input_bytes %zu output_bytes %zu key_column %d %s\n", received.size(),
                std::strlen(shown), keyColumnWidth,
                shown == buffer.data() ? "in_place" : "own_buffer");
    if (shown != buffer.data())
        ReleaseBuffer(shown);
    return 0;
}
