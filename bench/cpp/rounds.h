// The main of every C++ benchmark here: each benchmark runs in rounds (seven
// repetitions), the repetitions of all benchmarks interleaved in random order
// so that a noisy moment of the machine hurts them alike, and the report shows
// the median, mean and spread over the rounds. Every program times by the wall
// clock (UseRealTime), as a producer or reader waits it out. Flags given on the
// command line come after these defaults and so override them.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace vorn::bench {

inline int run_in_rounds(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char repetitions[] = "--benchmark_repetitions=7";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, {interleave, repetitions, aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vorn::bench
