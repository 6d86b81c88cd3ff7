// Time per input byte of FormatReport, of the reference formatter and of
// FloorPass, all in one process built like nbq.exe (mingw-w64 i686,
// MinSizeRel) and run under Wine (scripts/bench-format.sh). For 25 and 100 %
// of each benchmark report it runs ROUNDS rounds (default 15); a round
// times a batch of calls of each of the three in turn, on copies of the
// input made before the clock starts, with the performance counter. Prints
// the median over the rounds of nanoseconds per input byte.
//   format_time [ROUNDS]
#include "bench/floor_pass.h"
#include "bench/sample_report.h"
#include "buffers/buffers.h"
#include "report/report_formatter.h"
#include "tests/reference/reference_formatter.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Calls per batch: enough that a batch of the smallest report lasts well
// over the counter's resolution, few enough for one buffer each.
constexpr size_t kBatchBytes = 2000000;
constexpr size_t kMostCalls = 64;

double Seconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

enum class Candidate { Ours, Reference, Floor };

// One call; returns what the caller must release unless it is buffer.
char *Run(Candidate candidate, char *buffer, const std::string &received) {
    switch (candidate) {
    case Candidate::Ours:
        return FormatReport(buffer);
    case Candidate::Reference:
        return reference::FormatReport(buffer);
    case Candidate::Floor:
        FloorPass(buffer, received.c_str(), static_cast<uint32_t>(received.size()));
        break;
    }
    return buffer;
}

// Nanoseconds per input byte of one batch of calls, one per buffer.
double TimeBatch(Candidate candidate, const std::string &received,
                 std::vector<std::vector<char>> *buffers) {
    std::vector<char *> shown(buffers->size());
    for (std::vector<char> &buffer : *buffers)
        std::memcpy(buffer.data(), received.c_str(), received.size() + 1);
    LARGE_INTEGER start;
    LARGE_INTEGER stop;
    QueryPerformanceCounter(&start);
    for (size_t i = 0; i < buffers->size(); ++i)
        shown[i] = Run(candidate, (*buffers)[i].data(), received);
    QueryPerformanceCounter(&stop);
    for (size_t i = 0; i < buffers->size(); ++i) {
        if (shown[i] != (*buffers)[i].data())
            ReleaseBuffer(shown[i]);
    }
    return Seconds(start, stop) * 1e9 / static_cast<double>(buffers->size() * received.size());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::printf("%-12s %5s %8s %6s %12s %12s %12s %10s %10s\n", "report", "share", "bytes", "calls",
                "ours_ns_B", "ref_ns_B", "floor_ns_B", "ours/floor", "ref/floor");
    for (size_t r = 0; kBenchReports[r]; ++r) {
        for (uint32_t percent : {25u, 100u}) {
            const std::string received = BenchReportShare(*BenchReport(kBenchReports[r]), percent);
            size_t calls = std::min(kMostCalls, std::max<size_t>(1, kBatchBytes / received.size()));
            std::vector<std::vector<char>> buffers(calls, std::vector<char>(kReportBufferSize));
            std::vector<double> ours, theirs, floor;
            for (int i = 0; i < rounds; ++i) {
                ours.push_back(TimeBatch(Candidate::Ours, received, &buffers));
                theirs.push_back(TimeBatch(Candidate::Reference, received, &buffers));
                floor.push_back(TimeBatch(Candidate::Floor, received, &buffers));
            }
            double o = Median(ours), t = Median(theirs), f = Median(floor);
            std::printf("%-12s %4u%% %8zu %6zu %12.3f %12.3f %12.3f %10.2f %10.2f\n",
                        kBenchReports[r], percent, received.size(), calls, o, t, f, o / f, t / f);
        }
    }
    return 0;
}
