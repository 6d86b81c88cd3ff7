// Native wall time (Google Benchmark, the bench tree's clang build, not the
// shipped code generation) of FormatReport and of the reference formatter
// on 25 and 100 % of each benchmark report, beside FloorPass over the same
// input. Each formatting iteration also copies the received text back into
// the report buffer, as the formatters rewrite it. The figures of the
// shipped-like build come from scripts/bench-format.sh.
#include "bench/floor_pass.h"
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"
#include "tests/reference/reference_formatter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

void Format(benchmark::State &state, const std::string &received, char *(*format)(char *)) {
    std::vector<char> buffer(kReportBufferSize);
    for (auto _ : state) {
        std::memcpy(buffer.data(), received.c_str(), received.size() + 1);
        char *shown = format(buffer.data());
        benchmark::DoNotOptimize(shown);
        if (shown != buffer.data())
            ReleaseBuffer(shown);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received.size()));
}

void Floor(benchmark::State &state, const std::string &received) {
    std::vector<char> buffer(kReportBufferSize);
    for (auto _ : state) {
        uint32_t lines =
            FloorPass(buffer.data(), received.c_str(), static_cast<uint32_t>(received.size()));
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received.size()));
}

} // namespace

int main(int argc, char **argv) {
    for (size_t i = 0; kBenchReports[i]; ++i) {
        for (uint32_t percent : {25u, 100u}) {
            const std::string received = BenchReportShare(*BenchReport(kBenchReports[i]), percent);
            const std::string name = std::string(kBenchReports[i]) + "/" + std::to_string(percent);
            benchmark::RegisterBenchmark(("ours/" + name).c_str(), Format, received, FormatReport)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("reference/" + name).c_str(), Format, received,
                                         reference::FormatReport)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("floor/" + name).c_str(), Floor, received)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
