#pragma once
// Runs the benchmarks of a program and prints, after the usual table, each
// measured benchmark's time as a ratio of its baseline's in the same run
// (real and CPU time; the median when the run was repeated).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct BenchmarkRatio {
    char const* measured;  // full benchmark names, as printed in the table
    char const* baseline;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        for (Run const& run : runs) {
            std::string name = run.run_name.str();
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median) medians.insert(name);
            if (median || (run.run_type == Run::RT_Iteration && !medians.count(name)))
                times[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios(std::vector<BenchmarkRatio> const& ratios) const
    {
        for (auto const& ratio : ratios) {
            auto measured = times.find(ratio.measured);
            auto baseline = times.find(ratio.baseline);
            if (measured == times.end() || baseline == times.end()) continue;
            printf("ratio %s / %s: real %.2f cpu %.2f\n", ratio.measured, ratio.baseline,
                   measured->second.first / baseline->second.first, measured->second.second / baseline->second.second);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> times;  // real, CPU
    std::set<std::string> medians;
};

inline int RunBenchmarksWithRatios(int argc, char** argv, std::vector<BenchmarkRatio> const& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(ratios);
    benchmark::Shutdown();
    return 0;
}
