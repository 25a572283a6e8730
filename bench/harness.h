// What every benchmark program of ours shares: failing a benchmark so the run's exit status shows
// it, a quick "does it still run" mode, and the main loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace kestrin::bench {

// Stops the current benchmark with message (it is reported in place of a time) and makes the
// program exit with status 1 at the end of the run. Call before the timing loop.
void Fail(benchmark::State& state, const std::string& message);

// Pixels drawn per frame, kept as the counter "px": the report divides it by the time per frame
// for Mpixels/s. For several layers it counts every layer.
void SetPixelsPerFrame(benchmark::State& state, std::int64_t pixels);

// Runs the registered benchmarks with Google Benchmark's command line, plus --quick (each
// benchmark runs for about one iteration, to show that everything still runs and draws what it
// should). Returns the exit status: 0, 1 when a benchmark failed, 2 for a bad argument.
int RunBenchmarks(int argc, char** argv);

}  // namespace kestrin::bench
