// One FormatReport call on a share of the sample report, for callgrind to
// count (collection toggled on FormatReport only). Prints the input size
// and how the report came back.
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    uint32_t percent = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 100;
    const std::string received = SampleReportShare(percent);
    std::vector<char> buffer(kReportBufferSize);
    std::memcpy(buffer.data(), received.c_str(), received.size() + 1);
    char *shown = FormatReport(buffer.data());
    std::printf("input_bytes %zu output_bytes %zu key_column %d %s\n", received.size(),
                std::strlen(shown), keyColumnWidth,
                shown == buffer.data() ? "in_place" : "own_buffer");
    if (shown != buffer.data())
        ReleaseBuffer(shown);
    return 0;
}
