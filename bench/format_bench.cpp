// Wall time of FormatReport on 25, 50 and 100 % of the full sample report.
// Each iteration also copies the received text back into the report buffer
// (a few microseconds against the formatting), as FormatReport rewrites it.
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

static void BM_FormatReport(benchmark::State &state) {
    const std::string received = SampleReportShare(static_cast<uint32_t>(state.range(0)));
    std::vector<char> buffer(kReportBufferSize);
    for (auto _ : state) {
        std::memcpy(buffer.data(), received.c_str(), received.size() + 1);
        char *shown = FormatReport(buffer.data());
        benchmark::DoNotOptimize(shown);
        if (shown != buffer.data())
            ReleaseBuffer(shown);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received.size()));
    state.counters["input_bytes"] = static_cast<double>(received.size());
}
BENCHMARK(BM_FormatReport)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
