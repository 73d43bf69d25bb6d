// vureraru2-ndarray over a 200 MB record file (two 5000 x 5000 float records,
// uniform then normal draws) beside the plain programs a user compares it
// with: to-npy beside cp of the file, info beside cat FILE > /dev/null. Each
// iteration runs the pair back to back; the counter "ratio" is the peer's time
// over the tool's (1 = as fast as the peer). The files go to the current
// folder, or to $ZIVIRAD_BENCH_DIR. Two more pairs show the library's readers
// (whole records, and in pieces) beside a buffered read, in one process.
#include <benchmark/benchmark.h>

#include "zivirad/riduririru_didi.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  const char* d = std::getenv("ZIVIRAD_BENCH_DIR");
  return fs::path(d != nullptr ? d : ".") / "bench-ndarray-tool";
}

// The record file, written once per process with the library's writer.
const fs::path& record_file() {
  static const fs::path path = [] {
    fs::create_directories(scratch());
    const fs::path p = scratch() / "fills.bin";
    FILE* fp = std::fopen(p.c_str(), "wb");
    if (fp == nullptr) std::abort();
    zivirad::cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = 5000;
    shape.data[1] = 5000;
    zivirad::cuarray<float> values;
    values.resize(25000000);
    int seed = 7;
    for (int i = 0; i < values.length; ++i) values.data[i] = zivirad::dpr32_randf(&seed);
    if (zivirad::fwrite_ndarray(fp, &shape, &values) != zivirad::ndarray_ok) std::abort();
    for (int i = 0; i < values.length; ++i) values.data[i] = zivirad::dpr32_randnf(&seed);
    if (zivirad::fwrite_ndarray(fp, &shape, &values) != zivirad::ndarray_ok) std::abort();
    if (std::fclose(fp) != 0) std::abort();
    return p;
  }();
  return path;
}

// Runs a program with standard output to /dev/null; returns the seconds it took.
double timed_run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) < 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: '%s' failed\n", args[0].c_str());
    std::abort();
  }
  const auto t1 = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(t1 - t0).count();
}

// Runs the tool and its peer in turn; the tool's time is the benchmark's.
// Each run starts with `output` an empty folder.
void pair(benchmark::State& state, const std::vector<std::string>& tool, const std::vector<std::string>& peer,
          const fs::path& output) {
  auto empty_output = [&] {
    fs::remove_all(output);
    fs::create_directories(output);
  };
  const fs::path& in = record_file();
  double tool_s = 0;
  double peer_s = 0;
  for (auto _ : state) {
    empty_output();
    peer_s += timed_run(peer);
    empty_output();
    const double t = timed_run(tool);
    tool_s += t;
    state.SetIterationTime(t);
  }
  fs::remove_all(output);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(in)));
  state.counters["peer_s"] = peer_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = peer_s / tool_s;
}

void BM_to_npy_vs_cp(benchmark::State& state) {
  const std::string in = record_file().string();
  const fs::path out = scratch() / "out";
  pair(state, {ZIVIRAD_NDARRAY_EXE, "to-npy", in, out.string()}, {"cp", in, (out / "copy.bin").string()}, out);
}

void BM_info_vs_cat(benchmark::State& state) {
  const std::string in = record_file().string();
  pair(state, {ZIVIRAD_NDARRAY_EXE, "info", in}, {"cat", in}, scratch() / "none");
}

// The library's reader over the file in this process beside reading it
// through a 128 KiB buffer as cat does; read_file reads the whole file.
template <class Read>
void reader_pair(benchmark::State& state, Read&& read_file) {
  const fs::path& in = record_file();
  // Page-aligned, as cat's buffer is.
  constexpr std::size_t chunk_size = 128 * 1024;
  std::unique_ptr<char, decltype(&std::free)> chunk(static_cast<char*>(std::aligned_alloc(4096, chunk_size)),
                                                    &std::free);
  double plain_s = 0;
  double reader_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(in.c_str(), O_RDONLY);
    while (::read(fd, chunk.get(), chunk_size) > 0) benchmark::DoNotOptimize(chunk.get());
    ::close(fd);
    auto t1 = std::chrono::steady_clock::now();
    plain_s += std::chrono::duration<double>(t1 - t0).count();

    t0 = std::chrono::steady_clock::now();
    FILE* fp = std::fopen(in.c_str(), "rb");
    read_file(fp);
    std::fclose(fp);
    t1 = std::chrono::steady_clock::now();
    const double t = std::chrono::duration<double>(t1 - t0).count();
    reader_s += t;
    state.SetIterationTime(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(in)));
  state.counters["peer_s"] = plain_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = plain_s / reader_s;
}

// Whole records, each in a fresh array.
void BM_reader_vs_buffered_read(benchmark::State& state) {
  reader_pair(state, [](FILE* fp) {
    for (;;) {
      zivirad::cuarray<int> shape;
      zivirad::cuarray<float> values;
      const int rc = zivirad::fread_ndarray(fp, &shape, &values);
      if (rc == zivirad::ndarray_end) break;
      if (rc != zivirad::ndarray_ok) std::abort();
      benchmark::DoNotOptimize(values.data);
    }
  });
}

// Records in pieces through one page-aligned 256 KiB buffer, as info reads them.
void BM_piecewise_reader_vs_buffered_read(benchmark::State& state) {
  constexpr int piece = 64 * 1024;
  std::unique_ptr<float, decltype(&std::free)> buffer(
      static_cast<float*>(std::aligned_alloc(4096, piece * sizeof(float))), &std::free);
  reader_pair(state, [&](FILE* fp) {
    for (;;) {
      zivirad::cuarray<int> shape;
      int count = 0;
      const int rc = zivirad::fread_ndarray_shape<float>(fp, &shape, &count);
      if (rc == zivirad::ndarray_end) break;
      if (rc != zivirad::ndarray_ok) std::abort();
      for (int left = count; left > 0; left -= piece) {
        if (zivirad::fread_ndarray_elements(fp, buffer.get(), std::min(left, piece)) != zivirad::ndarray_ok)
          std::abort();
        benchmark::DoNotOptimize(buffer.get());
      }
    }
  });
}

}  // namespace

BENCHMARK(BM_reader_vs_buffered_read)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_piecewise_reader_vs_buffered_read)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_to_npy_vs_cp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_info_vs_cat)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(scratch());  // the 200 MB file is not kept
  return 0;
}
