// Array records and device sends of 5000 x 5000 floats, each beside the plain
// call a user would make instead: fwrite / fread of the same bytes in the same
// directory, and memcpy of the same bytes.
//
// The files go to $ZIVIRAD_BENCH_DIR, or the working directory, and are
// removed at the end.
#include "zivirad/riduririru_didi.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int side = 5000;
// 5000 * 5000 = 25,000,000 still fits an int, so element counts and loop indices can stay int.
constexpr int n_floats = side * side;
// sizeof comes first, so the product is taken in std::size_t: 4 * 25,000,000 = 100,000,000 bytes.
constexpr std::size_t n_bytes = sizeof(float) * n_floats;

// An unset or empty variable falls back to the working directory. The directory must already
// exist, since fopen creates only the file.
std::string path(const char* name) {
  const char* dir = std::getenv("ZIVIRAD_BENCH_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : ".") + "/" + name;
}

// The environment is read once, before main runs, so the benchmarks and the removals in main use
// the same names.
const std::string record_path = path("bench_records_record.bin");
const std::string plain_path = path("bench_records_plain.bin");

// Built on the first call and shared from then on: two dimensions, both 5000, whose product must
// stay equal to n_floats.
const zivirad::cuarray<int>& shape() {
  static const zivirad::cuarray<int> s = [] {
    zivirad::cuarray<int> a;
    a.resize(2);
    a.data[0] = side;
    a.data[1] = side;
    return a;
  }();
  return s;
}

// One array of 100 MB serves all the large benchmarks, so reads, writes and copies move the same
// amount of data.
zivirad::cuarray<float>& elements() {
  static zivirad::cuarray<float> e = [] {
    zivirad::cuarray<float> a;
    a.resize(n_floats);
    // The values repeat every 4099 elements in steps of one half, which a float holds exactly:
    // element 4098 is 2049.0 and element 4099 is 0 again.
    for (int i = 0; i < n_floats; ++i) a.data[i] = static_cast<float>(i % 4099) * 0.5f;
    return a;
  }();
  return e;
}

// Mode "wb" truncates, so each iteration rewrites the file from its start. A failure marks the
// benchmark as skipped, which ends its timing loop, and the function still goes on to close the
// file.
void write_record(const std::string& p, benchmark::State& state) {
  FILE* fp = std::fopen(p.c_str(), "wb");
  // The null test comes first, so the record writer is not called without an open file.
  if (fp == nullptr || zivirad::fwrite_ndarray(fp, &shape(), &elements()) != zivirad::ndarray_ok)
    state.SkipWithError("cannot write the record");
  // Closing flushes what stdio still buffers, so a full disk may show only here; it also puts that
  // flush inside the measured time.
  if (fp != nullptr && std::fclose(fp) != 0) state.SkipWithError("cannot close the record");
}

// The record's bytes with plain fwrite calls.
void write_plain(const std::string& p, benchmark::State& state) {
  FILE* fp = std::fopen(p.c_str(), "wb");
  // The number of dimensions, then the two sizes: three ints ahead of the elements.
  const int head[3] = {2, side, side};
  // The header goes as one item, so a partial write returns 0. The elements go as n_floats items,
  // so a short write gives a smaller count.
  if (fp == nullptr || std::fwrite(head, sizeof head, 1, fp) != 1 ||
      std::fwrite(elements().data, sizeof(float), n_floats, fp) != static_cast<std::size_t>(n_floats))
    state.SkipWithError("cannot write the plain file");
  if (fp != nullptr && std::fclose(fp) != 0) state.SkipWithError("cannot close the plain file");
}

void BM_WriteRecord(benchmark::State& state) {
  for (auto _ : state) write_record(record_path, state);
  // Only the element bytes are counted, not the few of the header, so the rates of all the large
  // benchmarks compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

void BM_PlainFwrite(benchmark::State& state) {
  for (auto _ : state) write_plain(plain_path, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

void BM_ReadRecord(benchmark::State& state) {
  // Written before the loop, so outside the timing, and by this benchmark itself, so it also works
  // when a filter selects it alone.
  write_record(record_path, state);
  for (auto _ : state) {
    FILE* fp = std::fopen(record_path.c_str(), "rb");
    zivirad::cuarray<int> s;
    // Declared inside the loop, so each pass starts with empty arrays and pays for their
    // allocation and release.
    zivirad::cuarray<float> e;
    // The length is compared as well, since a well-formed record of another size would read
    // without an error and falsify the rate.
    if (fp == nullptr || zivirad::fread_ndarray(fp, &s, &e) != zivirad::ndarray_ok || e.length != n_floats)
      state.SkipWithError("cannot read the record");
    benchmark::DoNotOptimize(e.data);
    if (fp != nullptr) std::fclose(fp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

// Plain fread of the same bytes into a fresh array, as a reader of an unknown
// file must allocate one.
void BM_PlainFread(benchmark::State& state) {
  write_plain(plain_path, state);
  for (auto _ : state) {
    FILE* fp = std::fopen(plain_path.c_str(), "rb");
    int head[3];
    // new float[] leaves the elements unset, so the pages are first touched by fread, within the
    // measured time.
    float* e = new float[n_floats];
    if (fp == nullptr || std::fread(head, sizeof head, 1, fp) != 1 ||
        std::fread(e, sizeof(float), n_floats, fp) != static_cast<std::size_t>(n_floats))
      state.SkipWithError("cannot read the plain file");
    benchmark::DoNotOptimize(e);
    delete[] e;
    if (fp != nullptr) std::fclose(fp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

// The same into one array reused from call to call: no fresh pages to fault in.
void BM_PlainFreadWarm(benchmark::State& state) {
  write_plain(plain_path, state);
  // The vector zeroes its elements here, which touches the pages before timing starts.
  std::vector<float> e(n_floats);
  for (auto _ : state) {
    FILE* fp = std::fopen(plain_path.c_str(), "rb");
    int head[3];
    if (fp == nullptr || std::fread(head, sizeof head, 1, fp) != 1 ||
        std::fread(e.data(), sizeof(float), n_floats, fp) != static_cast<std::size_t>(n_floats))
      state.SkipWithError("cannot read the plain file");
    benchmark::DoNotOptimize(e.data());
    if (fp != nullptr) std::fclose(fp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

// Many small records: 100000 of 4 floats each, read one by one.
constexpr int small_records = 100000;
const std::string small_path = path("bench_records_small.bin");

// Each record is a count of 1, a size of 4 and four floats: 24 bytes, so about 2.4 MB for the
// whole file.
void write_small(benchmark::State& state) {
  FILE* fp = std::fopen(small_path.c_str(), "wb");
  zivirad::cuarray<int> s;
  s.resize(1);
  s.data[0] = 4;
  zivirad::cuarray<float> e;
  e.resize(4);
  for (int i = 0; i < small_records && fp != nullptr; ++i)
    if (zivirad::fwrite_ndarray(fp, &s, &e) != zivirad::ndarray_ok) state.SkipWithError("cannot write");
  // A failed open is reported here, after the loop above has been passed over.
  if (fp == nullptr || std::fclose(fp) != 0) state.SkipWithError("cannot write the small records");
}

void BM_ReadSmallRecords(benchmark::State& state) {
  write_small(state);
  for (auto _ : state) {
    FILE* fp = std::fopen(small_path.c_str(), "rb");
    // Both arrays live across the whole file, so later records are read into arrays already sized
    // by the first.
    zivirad::cuarray<int> s;
    zivirad::cuarray<float> e;
    int n = 0;
    while (fp != nullptr && zivirad::fread_ndarray(fp, &s, &e) == zivirad::ndarray_ok) ++n;
    // The loop stops at the first result other than ndarray_ok, be it the end of the file or an
    // error; the count tells the two apart.
    if (n != small_records) state.SkipWithError("cannot read the small records");
    if (fp != nullptr) std::fclose(fp);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * small_records);
}

// The same bytes with plain freads of each record's count, size and elements.
void BM_PlainFreadSmall(benchmark::State& state) {
  write_small(state);
  for (auto _ : state) {
    FILE* fp = std::fopen(small_path.c_str(), "rb");
    int head[2];
    // A fixed buffer of four is enough only because write_small gives every record four elements;
    // change both together.
    float e[4];
    int n = 0;
    while (fp != nullptr && std::fread(head, sizeof head, 1, fp) == 1 && std::fread(e, sizeof e, 1, fp) == 1) ++n;
    benchmark::DoNotOptimize(e);
    if (n != small_records) state.SkipWithError("cannot read the small records");
    if (fp != nullptr) std::fclose(fp);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * small_records);
}

// device_send onto an existing device copy of the same length: the record read
// back, then one host-to-device copy of the elements.
void BM_DeviceSendRefresh(benchmark::State& state) {
  // The null pointer makes the first send, before the loop, allocate the device copy. The timed
  // sends then find it in place and only refresh it.
  zivirad::cuarray<float>* d = nullptr;
  if (elements().device_send(&d) != 1) state.SkipWithError("first send failed");
  for (auto _ : state)
    if (elements().device_send(&d) != 1) state.SkipWithError("send failed");
  elements().device_free(&d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

void BM_Memcpy(benchmark::State& state) {
  // Zeroed before the loop, so like the refreshed device copy the target's pages are already in
  // use.
  std::vector<float> dst(n_floats);
  for (auto _ : state) {
    std::memcpy(dst.data(), elements().data, n_bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

// device_send with no device copy, then device_free: both device allocations
// each time.
void BM_DeviceSendFresh(benchmark::State& state) {
  for (auto _ : state) {
    // Null again in each pass, so no send can reuse the copy of the pass before.
    zivirad::cuarray<float>* d = nullptr;
    if (elements().device_send(&d) != 1) state.SkipWithError("send failed");
    // Inside the loop, so the release counts in the time too.
    elements().device_free(&d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

// memcpy into a fresh array each time.
void BM_MemcpyFresh(benchmark::State& state) {
  for (auto _ : state) {
    // The new array is not initialised, so memcpy may be the first to touch its pages, and their
    // faults are part of the cost.
    float* dst = new float[n_floats];
    std::memcpy(dst, elements().data, n_bytes);
    benchmark::DoNotOptimize(dst);
    delete[] dst;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n_bytes);
}

// Wall-clock time sets the rates: the CPU time of the calling thread would leave out waiting on
// files and copy work done by worker threads. Each library call is registered next to its plain
// counterpart.
BENCHMARK(BM_WriteRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFreadWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadSmallRecords)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFreadSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceSendRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceSendFresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the files can be removed after the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The results are ignored, since a filtered run may not have created all three files.
  std::remove(record_path.c_str());
  std::remove(plain_path.c_str());
  std::remove(small_path.c_str());
  return 0;
}
