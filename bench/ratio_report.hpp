// A console reporter that prints, after the table, chosen benchmarks' best
// rates as ratios to a reference measured in the same run, with their goals.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zivirad::bench {

// One line: the rate (bytes or items per second) of `name` over that of
// `reference`, both full benchmark names; goal 0 prints no goal. A peer that
// was skipped or is missing prints as such.
struct ratio_line {
  std::string what, name, reference;
  double goal;
};

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter(std::string title, std::vector<ratio_line> lines)
      : ConsoleReporter(OO_Tabular), title_(std::move(title)), lines_(std::move(lines)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      if (r.error_occurred) {
        skipped_[r.benchmark_name()] = r.error_message;
        continue;
      }
      for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        const auto it = r.counters.find(counter);
        if (it == r.counters.end()) continue;
        double& best = rates_[r.benchmark_name()];
        best = std::max(best, it->second.value);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%s\n", title_.c_str());
    for (const ratio_line& l : lines_) print(l);
  }

 private:
  void print(const ratio_line& l) const {
    for (const std::string* name : {&l.name, &l.reference}) {
      const auto s = skipped_.find(*name);
      if (s != skipped_.end()) {
        std::printf("  %-48s skipped: %s\n", l.what.c_str(), s->second.c_str());
        return;
      }
    }
    const auto a = rates_.find(l.name), b = rates_.find(l.reference);
    if (a == rates_.end() || b == rates_.end() || b->second <= 0) {
      std::printf("  %-48s not measured\n", l.what.c_str());
      return;
    }
    const double ratio = a->second / b->second;
    std::printf("  %-48s %.2f", l.what.c_str(), ratio);
    if (l.goal > 0) std::printf("  (goal >= %.1f: %s)", l.goal, ratio >= l.goal ? "met" : "missed");
    std::printf("\n");
  }

  std::string title_;
  std::vector<ratio_line> lines_;
  std::map<std::string, double> rates_;
  std::map<std::string, std::string> skipped_;
};

// Runs the benchmarks selected on the command line with a ratio reporter.
inline int run_with_ratios(int argc, char** argv, std::string title, std::vector<ratio_line> lines) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter(std::move(title), std::move(lines));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zivirad::bench
