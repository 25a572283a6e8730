// Failure bookkeeping, the quick mode and the main loop of our benchmark programs.
#include "bench/harness.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrin::bench {

namespace {

int g_failures = 0;

}  // namespace

void Fail(benchmark::State& state, const std::string& message) {
    ++g_failures;
    std::fprintf(stderr, "benchmark failed: %s\n", message.c_str());
    state.SkipWithError(message.c_str());
}

void SetPixelsPerFrame(benchmark::State& state, std::int64_t pixels) {
    state.counters["px"] = benchmark::Counter(static_cast<double>(pixels));
}

int RunBenchmarks(int argc, char** argv) {
    // --quick becomes a minimum time so small that one iteration satisfies it.
    static char quickTime[] = "--benchmark_min_time=0.000001";
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            // Google Benchmark prints its own flags and exits; ours comes first.
            std::printf(
                "%s [--quick] [Google Benchmark flags]\n"
                "  --quick  about one iteration per benchmark, with every picture check\n\n",
                argv[0]);
        }
        args.push_back(std::strcmp(argv[i], "--quick") == 0 ? quickTime : argv[i]);
    }
    args.push_back(nullptr);
    int count = argc;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failures == 0 ? 0 : 1;
}

}  // namespace kestrin::bench
