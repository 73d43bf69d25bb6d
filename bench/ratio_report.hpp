// A console reporter that prints, after the table, chosen benchmarks' best
// rates as ratios to references measured in the same run, with their goals;
// and a main that runs with it, five repetitions interleaved by default.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zivirad::bench {

// One line: the best rate (bytes or items per second) of benchmark `name`
// over the best rate of any of `references`; goal 0 prints no goal. Names are
// benchmark function names (best over all arguments) or "function/arguments"
// (that run alone). A line with `of` also prints the rate in GB/s, "= ratio of
// <of>". A benchmark that was skipped prints as such, with why.
struct ratio_line {
  std::string what, name;
  std::vector<std::string> references;
  double goal;
  std::string of = {};
};

class ratio_reporter;

// A title, then an optional head given the rates, then the lines.
struct ratio_section {
  std::string title;
  std::vector<ratio_line> lines;
  std::function<void(const ratio_reporter&)> head = {};
};

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter(std::string title, std::vector<ratio_line> lines)
      : ratio_reporter({ratio_section{std::move(title), std::move(lines)}}) {}
  explicit ratio_reporter(std::vector<ratio_section> sections)
      : ConsoleReporter(OO_Tabular), sections_(std::move(sections)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      std::vector<std::string> names{r.run_name.function_name};
      if (!r.run_name.args.empty()) names.push_back(r.run_name.function_name + "/" + r.run_name.args);
      for (const std::string& name : names) {
        if (r.error_occurred) {
          skipped_[name] = r.error_message;
          continue;
        }
        for (const char* counter : {"bytes_per_second", "items_per_second"}) {
          const auto it = r.counters.find(counter);
          if (it == r.counters.end()) continue;
          double& best = rates_[name];
          best = std::max(best, it->second.value);
        }
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const ratio_section& s : sections_) {
      std::printf("\n%s\n", s.title.c_str());
      if (s.head) s.head(*this);
      for (const ratio_line& l : s.lines) print(l);
    }
  }

  // The best rate of `name` (as in a ratio_line), 0 when not measured.
  double rate(const std::string& name) const {
    const auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : it->second;
  }

 private:
  void print(const ratio_line& l) const {
    std::vector<const std::string*> names{&l.name};
    for (const std::string& r : l.references) names.push_back(&r);
    for (const std::string* name : names) {
      const auto s = skipped_.find(*name);
      if (s != skipped_.end()) {
        std::printf("  %-52s skipped: %s\n", l.what.c_str(), s->second.c_str());
        return;
      }
    }
    double reference = 0;
    for (const std::string& r : l.references) reference = std::max(reference, rate(r));
    if (rate(l.name) <= 0 || reference <= 0) {
      std::printf("  %-52s not measured\n", l.what.c_str());
      return;
    }
    const double ratio = rate(l.name) / reference;
    if (l.of.empty())
      std::printf("  %-52s %6.2f", l.what.c_str(), ratio);
    else
      std::printf("  %-52s %6.2f GB/s = %.2f of %s", l.what.c_str(), rate(l.name) / 1e9, ratio, l.of.c_str());
    if (l.goal > 0) std::printf("  (goal >= %.2f: %s)", l.goal, ratio >= l.goal ? "met" : "missed");
    std::printf("\n");
  }

  std::vector<ratio_section> sections_;
  std::map<std::string, double> rates_;
  std::map<std::string, std::string> skipped_;
};

// Initializes Google Benchmark from the command line, with five repetitions
// in random order unless it names a count; false on an argument it does not
// know.
inline bool initialize_interleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false;
  for (int i = 1; i < argc; ++i) repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  static char reps[] = "--benchmark_repetitions=5", interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.insert(args.begin() + 1, interleave);
    args.insert(args.begin() + 1, reps);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Runs the benchmarks selected on the command line with a ratio reporter,
// initialized as above.
inline int run_with_ratios(int argc, char** argv, std::string title, std::vector<ratio_line> lines) {
  if (!initialize_interleaved(argc, argv)) return 1;
  ratio_reporter reporter(std::move(title), std::move(lines));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zivirad::bench
