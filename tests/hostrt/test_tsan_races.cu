// ThreadSanitizer's view of the GPU threads (the host-tsan build): a race
// between two threads of a block, or of two blocks, is reported with the
// source lines of both accesses and the threads' names; the same kernel
// with the order CUDA gives (a barrier, __syncwarp, atomics, a kernel
// boundary) is not reported. Each kernel runs in a child process, whose
// exit status says whether TSan reported anything.
#include "zivirad/platform.hpp"

#include "child.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using zivirad::launch_config;
using zivirad::launch_kernel;
using zivirad::test::child_outcome;
using zivirad::test::describe;
using zivirad::test::device_array;
using zivirad::test::exited_cleanly;
using zivirad::test::kernel_succeeded;

// Marks the line of an access in a comment: "// race: <what>".
// The line of this file that holds the marker of what (0 if none).
int line_of(const std::string& what) {
  std::ifstream source(__FILE__);
  const std::string marker = std::string("// ") + "race: " + what;
  std::string line;
  for (int number = 1; std::getline(source, line); ++number) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos && at + marker.size() == line.size()) return number;
  }
  return 0;
}

// Whether the child body runs the kernel without the order it needs.
bool racy() {
  const char* v = std::getenv("ZIVIRAD_TEST_RACY");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

// ---- the kernels: each racy without its barrier (or atomic, or launch) ----

constexpr int block_threads = 64;

// The reduction of docs/host-backend.md, missing the barrier between the
// loads and the first sums.
ZIVIRAD_KERNEL void racy_reduce_kf(const float* in, int n, float* out) {
  __shared__ float s[block_threads];
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  s[t] = i < n ? in[i] : 0.0f;  // race: reduction store
  // missing: __syncthreads();
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) s[t] += s[t + stride];  // race: reduction sum
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

ZIVIRAD_KERNEL void reduce_kf(const float* in, int n, float* out) {
  __shared__ float s[block_threads];
  const int t = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + t;
  s[t] = i < n ? in[i] : 0.0f;
  __syncthreads();
  for (int stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) s[t] += s[t + stride];
    __syncthreads();
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

constexpr int tile = 8;

// c = a * b for n x n matrices in 8 x 8 tiles; without the second barrier a
// thread loads the next tile over one the others still read.
ZIVIRAD_KERNEL void tiled_product_kf(const float* a, const float* b, float* c, int n, bool second_barrier) {
  __shared__ float ta[tile][tile];
  __shared__ float tb[tile][tile];
  const int row = blockIdx.y * tile + threadIdx.y;
  const int col = blockIdx.x * tile + threadIdx.x;
  float acc = 0.0f;
  for (int k0 = 0; k0 < n; k0 += tile) {
    ta[threadIdx.y][threadIdx.x] = a[row * n + k0 + threadIdx.x];    // race: tile store
    tb[threadIdx.y][threadIdx.x] = b[(k0 + threadIdx.y) * n + col];  // race: other tile store
    __syncthreads();
    for (int k = 0; k < tile; ++k) acc += ta[threadIdx.y][k] * tb[k][threadIdx.x];  // race: tile read
    if (second_barrier) __syncthreads();
  }
  c[row * n + col] = acc;
}

// Each warp's sum by shuffles, then each lane's value passed to the lane
// before it through shared memory, which needs __syncwarp between.
ZIVIRAD_KERNEL void warp_kf(const float* in, float* sums, float* passed, bool sync) {
  __shared__ float s[block_threads];
  const int t = threadIdx.x, lane = t % 32;
  const int g = blockIdx.x * blockDim.x + t;
  float v = in[g];
  for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xFFFFFFFFu, v, offset);
  if (lane == 0) sums[g / 32] = v;
  s[t] = in[g];  // race: warp store
  if (sync) __syncwarp();
  passed[g] = s[t - lane + (lane + 1) % 32];  // race: warp load
}

constexpr int bins = 16;

// A histogram counted per block in shared memory, then added to the grid's.
ZIVIRAD_KERNEL void histogram_kf(const unsigned char* data, int n, unsigned* counts, bool atomic) {
  __shared__ unsigned h[bins];
  for (int b = threadIdx.x; b < bins; b += blockDim.x) h[b] = 0;
  __syncthreads();
  for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
    if (atomic)
      atomicAdd(&h[data[i] % bins], 1u);
    else
      h[data[i] % bins] += 1;  // race: histogram count
  }
  __syncthreads();
  for (int b = threadIdx.x; b < bins; b += blockDim.x) atomicAdd(&counts[b], h[b]);
}

// Block 0 hands a value to block 1 through global memory: a race within
// one launch; ordered when the launches are two.
ZIVIRAD_KERNEL void hand_over_kf(int* box, int* got, int from, int to) {
  if (threadIdx.x != 0) return;
  if (static_cast<int>(blockIdx.x) == from) box[0] = 42;    // race: blocks write
  if (static_cast<int>(blockIdx.x) == to) got[0] = box[0];  // race: blocks read
}

std::vector<float> ramp(int n) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i % 7) - 3.0f;
  return v;
}

// ---- the child bodies: one launch (or two), checked as a test would ----

ZIVIRAD_CHILD_BODY(Reduction) {
  const int blocks = 4, n = blocks * block_threads;
  device_array<float> in(ramp(n)), out(blocks);
  launch_kernel(racy() ? racy_reduce_kf : reduce_kf, blocks, block_threads, in.get(), n, out.get());
  ASSERT_TRUE(kernel_succeeded());
  if (racy()) return;
  const std::vector<float> v = ramp(n);
  std::vector<float> want(blocks, 0.0f);
  for (int i = 0; i < n; ++i) want[i / block_threads] += v[i];  // small integers: exact in any order
  EXPECT_EQ(out.to_host(), want);
}

ZIVIRAD_CHILD_BODY(TiledProduct) {
  const int n = 2 * tile;
  std::vector<float> a(n * n), b(n * n, 0.0f);
  for (int i = 0; i < n * n; ++i) a[i] = static_cast<float>(i % 5);
  for (int i = 0; i < n; ++i) b[i * n + i] = 2.0f;
  device_array<float> da(a), db(b), dc(n * n);
  launch_kernel(tiled_product_kf, launch_config{dim3(2, 2), dim3(tile, tile)}, da.get(), db.get(), dc.get(), n,
                !racy());
  ASSERT_TRUE(kernel_succeeded());
  if (racy()) return;
  std::vector<float> want(a);
  for (float& x : want) x *= 2.0f;
  EXPECT_EQ(dc.to_host(), want);
}

ZIVIRAD_CHILD_BODY(WarpExchange) {
  const int n = 2 * block_threads;
  device_array<float> in(ramp(n)), sums(n / 32), passed(n);
  launch_kernel(warp_kf, 2, block_threads, in.get(), sums.get(), passed.get(), !racy());
  ASSERT_TRUE(kernel_succeeded());
  if (racy()) return;
  const std::vector<float> v = ramp(n);
  std::vector<float> want_sums(n / 32, 0.0f), want_passed(n);
  for (int g = 0; g < n; ++g) {
    want_sums[g / 32] += v[g];
    want_passed[g] = v[g - g % 32 + (g % 32 + 1) % 32];
  }
  EXPECT_EQ(sums.to_host(), want_sums);
  EXPECT_EQ(passed.to_host(), want_passed);
}

ZIVIRAD_CHILD_BODY(Histogram) {
  const int n = 1000;
  std::vector<unsigned char> data(n);
  for (int i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 37 % 251);
  device_array<unsigned char> d(data);
  device_array<unsigned> counts(std::vector<unsigned>(bins, 0u));
  launch_kernel(histogram_kf, 3, block_threads, d.get(), n, counts.get(), !racy());
  ASSERT_TRUE(kernel_succeeded());
  if (racy()) return;
  std::vector<unsigned> want(bins, 0u);
  for (const unsigned char x : data) ++want[x % bins];
  EXPECT_EQ(counts.to_host(), want);
}

ZIVIRAD_CHILD_BODY(TwoBlocks) {
  device_array<int> box(std::vector<int>{0}), got(std::vector<int>{0});
  if (racy()) {
    launch_kernel(hand_over_kf, 2, 32, box.get(), got.get(), 0, 1);
  } else {
    launch_kernel(hand_over_kf, 2, 32, box.get(), got.get(), 0, -1);
    launch_kernel(hand_over_kf, 2, 32, box.get(), got.get(), -1, 1);
  }
  ASSERT_TRUE(kernel_succeeded());
  if (racy()) return;
  EXPECT_EQ(got.to_host(), std::vector<int>{42});
}

// ---- the tests ----

constexpr int reported = 66;  // the children's exit status when TSan reported

child_outcome run_case(const char* body, bool racy_kernel, int workers) {
  return zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, body,
                                       {"TSAN_OPTIONS=halt_on_error=0:exitcode=" + std::to_string(reported),
                                        "ZIVIRAD_HOSTRT_WORKERS=" + std::to_string(workers),
                                        std::string("ZIVIRAD_TEST_RACY=") + (racy_kernel ? "1" : "0")});
}

// The first report in a child's standard error.
std::string first_report(const std::string& err) {
  const std::size_t begin = err.find("WARNING: ThreadSanitizer:");
  if (begin == std::string::npos) return "";
  const std::size_t end = err.find("SUMMARY: ThreadSanitizer:", begin);
  return err.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The racy kernel of body gets a data race report whose two accesses are at
// the lines marked first and second, by threads the report names; the
// ordered one gets none. Returns the report.
std::string expect_race_and_no_race(const char* body, const char* first, const char* second, int workers) {
  SCOPED_TRACE(std::string(body) + " on " + std::to_string(workers) + " workers");
  const child_outcome bad = run_case(body, true, workers);
  EXPECT_TRUE(bad.finished && WIFEXITED(bad.status) && WEXITSTATUS(bad.status) == reported) << describe(bad);
  const std::string report = first_report(bad.error_output);
  EXPECT_NE(report.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << bad.error_output;
  const std::string file = "test_tsan_races.cu:";
  // A mark may name alternatives, "a|b": either line is the race's.
  for (const std::string what : {first, second}) {
    bool found = false;
    std::string lines;
    for (std::size_t from = 0; from <= what.size();) {
      const std::size_t bar = std::min(what.find('|', from), what.size());
      const int line = line_of(what.substr(from, bar - from));
      EXPECT_GT(line, 0) << what;
      found = found || report.find(file + std::to_string(line) + " ") != std::string::npos;
      lines += (lines.empty() ? "" : " or ") + std::to_string(line);
      from = bar + 1;
    }
    EXPECT_TRUE(found) << "line " << lines << " (" << what << ") is not in the report:\n" << report;
  }
  EXPECT_NE(report.find("' (tid="), std::string::npos) << report;
  EXPECT_NE(report.find("Thread T"), std::string::npos) << report;
  EXPECT_NE(report.find(" thread ("), std::string::npos) << report;
  const child_outcome good = run_case(body, false, workers);
  EXPECT_TRUE(exited_cleanly(good)) << describe(good);
  EXPECT_EQ(good.error_output.find("ThreadSanitizer"), std::string::npos) << good.error_output;
  return report;
}

TEST(TsanRaces, ARaceInABlockIsReportedWithBothLinesAndTheOrderedKernelIsNot) {
  struct race_case {
    const char* body;
    const char* first;
    const char* second;
  };
  const race_case cases[] = {
      {"Reduction", "reduction store", "reduction sum"},             // the barrier CUDA's memory model needs
      {"TiledProduct", "tile store|other tile store", "tile read"},  // the barrier before the next tile
      {"WarpExchange", "warp store", "warp load"},                   // __syncwarp (and shuffles)
      {"Histogram", "histogram count", "histogram count"},           // atomics on shared and global memory
  };
  for (const race_case& c : cases)
    for (const int workers : {1, 3}) expect_race_and_no_race(c.body, c.first, c.second, workers);
}

TEST(TsanRaces, TwoBlocksRacingOnGlobalMemoryAreReportedOnOneWorkerOrMany) {
  for (const int workers : {1, 2}) {
    const std::string report = expect_race_and_no_race("TwoBlocks", "blocks write", "blocks read", workers);
    EXPECT_NE(report.find("block (0,0,0) thread (0,0,0)"), std::string::npos) << report;
    EXPECT_NE(report.find("block (1,0,0) thread (0,0,0)"), std::string::npos) << report;
  }
}

}  // namespace
