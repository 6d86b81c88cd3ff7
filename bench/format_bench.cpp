// Wall time of FormatReport on 25, 50 and 100 % of the sample report and on
// 25 and 100 % of the tiny-pairs report, each beside FloorPass over the same
// input. Each FormatReport iteration also copies the received text back into
// the report buffer (a few microseconds against the formatting), as
// FormatReport rewrites it.
#include "bench/floor_pass.h"
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void Format(benchmark::State &state, const std::string &received) {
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

void Floor(benchmark::State &state, const std::string &received) {
    std::vector<char> buffer(kReportBufferSize);
    for (auto _ : state) {
        uint32_t lines =
            FloorPass(buffer.data(), received.c_str(), static_cast<uint32_t>(received.size()));
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received.size()));
    state.counters["input_bytes"] = static_cast<double>(received.size());
}

uint32_t Percent(const benchmark::State &state) {
    return static_cast<uint32_t>(state.range(0));
}

void BM_FormatReport(benchmark::State &state) {
    Format(state, SampleReportShare(Percent(state)));
}
void BM_Floor(benchmark::State &state) {
    Floor(state, SampleReportShare(Percent(state)));
}
void BM_FormatTinyPairs(benchmark::State &state) {
    Format(state, TinyPairsReportShare(Percent(state)));
}
void BM_FloorTinyPairs(benchmark::State &state) {
    Floor(state, TinyPairsReportShare(Percent(state)));
}

} // namespace

BENCHMARK(BM_FormatReport)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatTinyPairs)->Arg(25)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorTinyPairs)->Arg(25)->Arg(100)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
