// Buffer reductions and set-all: dbuff_sum, dbuff_minmax, dbuff_setall and
// their kernels, against the two-stage order computed here from each size's
// launch shape, with the failure paths.
#include "zivirad/riduririru_didi.hpp"

#include "array_new_hooks.hpp"
#include "bits.hpp"
#include "capture.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using zivirad::test::capture_stdout;
using zivirad::test::device_array;
using zivirad::test::float_from_bits;
using zivirad::test::kernel_succeeded;
using zivirad::test::same_bits;

const float qnan = float_from_bits(0x7FC00000u);

// Values of many magnitudes (2^-20 .. 2^20) and both signs, so that any other
// grouping of the additions gives other bits.
std::vector<float> mixed_values(int n, std::uint32_t seed = 12345) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::uint32_t x = seed;
  for (float& f : v) {
    x = x * 1664525u + 1013904223u;
    const float mantissa = static_cast<float>(x >> 8) / 16777216.0f;
    f = std::ldexp(x & 4 ? -mantissa : mantissa, static_cast<int>((x >> 3) % 41) - 20);
  }
  return v;
}

// ---- the two stages, written out for a given number of threads P ----

float two_stage_sum(const std::vector<float>& v, int P) {
  std::vector<float> partials(static_cast<std::size_t>(P), 0.0f);
  for (int g = 0; g < P; ++g)
    for (std::size_t i = g; i < v.size(); i += P) partials[g] += v[i];
  float sum = 0.0f;
  for (float p : partials) sum += p;
  return sum;
}

struct extremes {
  float min, max;
};

// Each thread works on its entries in place: its first element sets both,
// later ones replace them when strictly greater or less; then the host pass.
extremes two_stage_minmax(const std::vector<float>& v, int P) {
  std::vector<float> mx(static_cast<std::size_t>(P)), mn(static_cast<std::size_t>(P));
  for (int g = 0; g < P; ++g) {
    mx[g] = mn[g] = v[g];
    for (std::size_t i = g + P; i < v.size(); i += P) {
      if (v[i] > mx[g]) mx[g] = v[i];
      if (v[i] < mn[g]) mn[g] = v[i];
    }
  }
  extremes e{mn[0], mx[0]};
  for (int g = 1; g < P; ++g) {
    if (mx[g] > e.max) e.max = mx[g];
    if (mn[g] < e.min) e.min = mn[g];
  }
  return e;
}

struct sized {
  int n, nblocks, nthreads;
};

// Sizes around each boundary of the launch shapes, with the shape each one
// must get.
const sized sum_sizes[] = {
    {1, 1, 1},
    {100, 1, 1},
    {101, 10, 3},
    {1000, 10, 10},
    {1'000'000, 10, 316},
    {2'621'439, 10, 511},
    {2'621'440, 10, 512},
    {4'000'037, 10, 512},
};

const sized minmax_sizes[] = {
    {1, 1, 1},
    {25, 1, 1},
    {26, 25, 1},
    {1000, 25, 6},
    {1'000'000, 25, 200},
    {6'553'599, 25, 511},
    {6'553'600, 25, 512},
    {7'000'003, 25, 512},
};

std::string describe(const sized& s) {
  return "N = " + std::to_string(s.n) + ", " + std::to_string(s.nblocks) + " x " + std::to_string(s.nthreads);
}

// ---- dbuff_sum ----

TEST(DbuffSum, BitsOfTheTwoStageOrderForEachShape) {
  for (const sized& s : sum_sizes) {
    SCOPED_TRACE(describe(s));
    const std::vector<float> v = mixed_values(s.n);
    const device_array<float> buf(v);
    const float want = two_stage_sum(v, s.nblocks * s.nthreads);
    if (s.n > 100) {  // the data tells this shape from its neighbours
      EXPECT_FALSE(same_bits(two_stage_sum(v, s.nblocks * (s.nthreads + 1)), want));
      if (s.nthreads > 1) {
        EXPECT_FALSE(same_bits(two_stage_sum(v, s.nblocks * (s.nthreads - 1)), want));
      }
    }
    float sum = 0;
    EXPECT_EQ(capture_stdout([&] { sum = zivirad::dbuff_sum(buf.get(), s.n); }), "");
    EXPECT_TRUE(same_bits(sum, want));
  }
}

TEST(DbuffSum, OnesAroundTheSingleThreadLimit) {
  for (const int n : {100, 101}) {
    const device_array<float> buf(std::vector<float>(n, 1.0f));
    EXPECT_EQ(zivirad::dbuff_sum(buf.get(), n), static_cast<float>(n));
  }
}

// Null buffer, N = 0 and N < 0 return 0 and make no CUDA call: a failure
// armed for the next allocation is still pending afterwards.
TEST(DbuffSum, NullOrEmptyBufferGivesZeroWithoutTouchingTheDevice) {
  const device_array<float> buf(std::vector<float>(8, 2.0f));
#if ZIVIRAD_BACKEND_HOST
  // A failure armed for the next allocation must still be pending at the end.
  zivirad::hostrt::fail_nth_allocation(1);
#endif  // ZIVIRAD_BACKEND_HOST
  float sums[3] = {1, 1, 1};
  EXPECT_EQ(capture_stdout([&] {
              sums[0] = zivirad::dbuff_sum<float>(nullptr, 8);
              sums[1] = zivirad::dbuff_sum(buf.get(), 0);
              sums[2] = zivirad::dbuff_sum(buf.get(), -5);
            }),
            "");
  for (const float sum : sums) EXPECT_TRUE(same_bits(sum, 0.0f));
#if ZIVIRAD_BACKEND_HOST
  float* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 4), cudaErrorMemoryAllocation);
  cudaGetLastError();
#endif  // ZIVIRAD_BACKEND_HOST
}

// ---- dbuff_minmax ----

TEST(DbuffMinmax, TheTwoStageRulesForEachShape) {
  for (const sized& s : minmax_sizes) {
    SCOPED_TRACE(describe(s));
    const int P = s.nblocks * s.nthreads;
    std::vector<float> v = mixed_values(s.n, 777);
    // NaNs later in some threads' shares: never taken.
    for (std::size_t i = 3 * std::size_t(P) + 1; i < v.size(); i += 9973) v[i] = qnan;
    // A NaN first in the last thread's share hides the extremes behind it, so
    // the result shows how the elements were shared out.
    if (P > 1 && 3 * P - 1 < s.n) {
      v[P - 1] = qnan;
      v[2 * P - 1] = 1e30f;
      v[3 * P - 1] = -1e30f;
    }
    const device_array<float> buf(v);
    const extremes want = two_stage_minmax(v, P);
    if (P > 1 && 3 * P - 1 < s.n) {
      for (const int other : {s.nblocks * (s.nthreads - 1), s.nblocks * (s.nthreads + 1)}) {
        if (other < 1) continue;
        const extremes e = two_stage_minmax(v, other);
        EXPECT_FALSE(same_bits(e.max, want.max) && same_bits(e.min, want.min)) << "P = " << other;
      }
    }
    float mn = -1, mx = -1;
    EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_minmax(buf.get(), s.n, &mn, &mx); }), "");
    EXPECT_TRUE(same_bits(mn, want.min));
    EXPECT_TRUE(same_bits(mx, want.max));
    EXPECT_FALSE(std::isnan(mn) || std::isnan(mx));
  }
}

// The shares of 60 elements over 25 threads: thread 1 holds 1, 26, 51.
TEST(DbuffMinmax, NanFirstInAThreadsShareHidesTheRestOfIt) {
  struct nan_case {
    int n;
    int nan_at;  // element set to NaN
    int big_at;  // element set to the largest value, 1000
    float max_want, min_want;
    bool max_nan;
  };
  const nan_case cases[] = {
      {60, 1, 26, 59.0f, 0.0f, false},     // NaN first of thread 1: its 1000 is lost
      {60, 26, 51, 1000.0f, 0.0f, false},  // NaN later in thread 1's share: ignored
      {60, 0, 26, 0.0f, 0.0f, true},       // NaN first of thread 0: the result
      {25, 1, 20, 1000.0f, 0.0f, false},   // one thread: element 0 comes first
      {25, 0, 20, 0.0f, 0.0f, true},
  };
  for (const nan_case& c : cases) {
    SCOPED_TRACE("N = " + std::to_string(c.n) + ", NaN at " + std::to_string(c.nan_at));
    std::vector<float> v(static_cast<std::size_t>(c.n));
    for (int i = 0; i < c.n; ++i) v[i] = static_cast<float>(i);
    v[c.nan_at] = qnan;
    v[c.big_at] = 1000.0f;
    const device_array<float> buf(v);
    float mn = -1, mx = -1;
    zivirad::dbuff_minmax(buf.get(), c.n, &mn, &mx);
    if (c.max_nan) {
      EXPECT_TRUE(same_bits(mx, qnan));
      EXPECT_TRUE(same_bits(mn, qnan));
    } else {
      EXPECT_TRUE(same_bits(mx, c.max_want));
      EXPECT_TRUE(same_bits(mn, c.min_want));
    }
  }
}

TEST(DbuffMinmax, ConstantBufferGivesThatValueBoth) {
  for (const float value : {3.5f, -0.0f}) {
    const int n = 1'000'003;
    const device_array<float> buf(std::vector<float>(n, value));
    float mn = 1, mx = 1;
    zivirad::dbuff_minmax(buf.get(), n, &mn, &mx);
    EXPECT_TRUE(same_bits(mn, value));
    EXPECT_TRUE(same_bits(mx, value));
  }
}

TEST(DbuffMinmax, EachOutputMayBeNull) {
  const std::vector<float> v = mixed_values(5000, 99);
  const device_array<float> buf(v);
  const extremes want = two_stage_minmax(v, 25 * 14);
  float mn = 0, mx = 0;
  zivirad::dbuff_minmax(buf.get(), 5000, nullptr, &mx);
  zivirad::dbuff_minmax(buf.get(), 5000, &mn, nullptr);
  EXPECT_TRUE(same_bits(mx, want.max));
  EXPECT_TRUE(same_bits(mn, want.min));
  zivirad::dbuff_minmax<float>(buf.get(), 5000, nullptr, nullptr);
  EXPECT_TRUE(kernel_succeeded());
}

TEST(DbuffMinmax, NullOrEmptyBufferStoresZeroWithoutTouchingTheDevice) {
  const device_array<float> buf(std::vector<float>(8, 2.0f));
#if ZIVIRAD_BACKEND_HOST
  // A failure armed for the next allocation must still be pending at the end.
  zivirad::hostrt::fail_nth_allocation(1);
#endif  // ZIVIRAD_BACKEND_HOST
  for (const int n : {8, 0, -5}) {
    SCOPED_TRACE(n);
    float mn = 7, mx = 7;
    float* const b = n == 8 ? nullptr : buf.get();
    EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_minmax(b, n, &mn, &mx); }), "");
    EXPECT_TRUE(same_bits(mn, 0.0f));
    EXPECT_TRUE(same_bits(mx, 0.0f));
    zivirad::dbuff_minmax(b, n, nullptr, &mx);  // null outputs are skipped
  }
#if ZIVIRAD_BACKEND_HOST
  float* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 4), cudaErrorMemoryAllocation);
  cudaGetLastError();
#endif  // ZIVIRAD_BACKEND_HOST
}

// ---- dbuff_setall ----

TEST(DbuffSetall, SetsTheFirstNAndLeavesTheTail) {
  struct setall_case {
    int n, nblocks, nthreads;
  };
  const int size = 3000;
  for (const setall_case c : {setall_case{1800, 3, 7}, setall_case{1, 1, 1}, setall_case{2999, 256, 512}}) {
    SCOPED_TRACE(std::to_string(c.n) + " with " + std::to_string(c.nblocks) + " x " + std::to_string(c.nthreads));
    const std::vector<float> before = mixed_values(size);
    device_array<float> buf(before);
    EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_setall(buf.get(), c.n, -2.5f, c.nblocks, c.nthreads); }), "");
    const std::vector<float> after = buf.to_host();
    for (int i = 0; i < size; ++i) ASSERT_TRUE(same_bits(after[i], i < c.n ? -2.5f : before[i])) << "element " << i;
  }
}

TEST(DbuffSetall, DefaultShapeAndAnIntValue) {
  const int n = 1'000'000;
  device_array<float> buf(std::vector<float>(n + 1, 1.0f));
  zivirad::dbuff_setall(buf.get(), n, 0);  // 256 x 512 threads
  const std::vector<float> after = buf.to_host();
  std::size_t zeros = 0;
  for (int i = 0; i < n; ++i) zeros += same_bits(after[i], 0.0f) ? 1 : 0;
  EXPECT_EQ(zeros, static_cast<std::size_t>(n));
  EXPECT_EQ(after[n], 1.0f);
}

TEST(DbuffSetall, BadShapesAreReportedAndChangeNothing) {
  struct bad_shape {
    int nblocks, nthreads;
  };
  const std::vector<float> before = mixed_values(100);
  for (const bad_shape s :
       {bad_shape{0, 512}, bad_shape{256, 0}, bad_shape{1, 1025}, bad_shape{-1, 4}, bad_shape{4, -32}}) {
    SCOPED_TRACE(std::to_string(s.nblocks) + " x " + std::to_string(s.nthreads));
    device_array<float> buf(before);
    EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_setall(buf.get(), 100, 9.0f, s.nblocks, s.nthreads); }),
              "davad::dbuff_setall error: invalid configuration argument\n");
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<float> after = buf.to_host();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(same_bits(after[i], before[i])) << "element " << i;
  }
}

TEST(DbuffSetall, NullOrEmptyBufferDoesNothing) {
  device_array<float> buf(std::vector<float>(4, 1.0f));
  EXPECT_EQ(capture_stdout([&] {
              zivirad::dbuff_setall<float>(nullptr, 4, 2.0f, 0, 0);  // not even the shape is looked at
              zivirad::dbuff_setall(buf.get(), 0, 2.0f);
              zivirad::dbuff_setall(buf.get(), -5, 2.0f);
            }),
            "");
  EXPECT_EQ(buf.to_host(), std::vector<float>(4, 1.0f));
}

// ---- the kernels, started thread by thread ----

TEST(DbuffKernels, StartedThreadByThreadTheyGiveTheWrappersBits) {
  const int n = 123'457;  // sum: 10 x 111 threads; minmax: 25 x 70
  std::vector<float> v = mixed_values(n, 4242);
  for (int i = 17; i < n; i += 1009) v[i] = qnan;  // first or later in some shares
  const device_array<float> buf(v);

  const int sum_threads = 10 * 111;
  device_array<float> partials(static_cast<std::size_t>(sum_threads));
  zivirad::launch_kernel(zivirad::dbuff_sum_kf<float>, 10, 111, buf.get(), n, partials.get());
  ASSERT_TRUE(kernel_succeeded());
  float sum = 0.0f;
  for (float p : partials.to_host()) sum += p;
  EXPECT_TRUE(same_bits(zivirad::dbuff_sum(buf.get(), n), sum));

  const int mm_threads = 25 * 70;
  device_array<float> maxima(static_cast<std::size_t>(mm_threads)), minima(static_cast<std::size_t>(mm_threads));
  zivirad::launch_kernel(zivirad::dbuff_minmax_kf<float>, 25, 70, buf.get(), n, maxima.get(), minima.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<float> mx = maxima.to_host(), mn = minima.to_host();
  extremes want{mn[0], mx[0]};
  for (int g = 1; g < mm_threads; ++g) {
    if (mx[g] > want.max) want.max = mx[g];
    if (mn[g] < want.min) want.min = mn[g];
  }
  float got_min = 0, got_max = 0;
  zivirad::dbuff_minmax(buf.get(), n, &got_min, &got_max);
  EXPECT_TRUE(same_bits(got_min, want.min));
  EXPECT_TRUE(same_bits(got_max, want.max));

  device_array<float> by_kernel(v), by_wrapper(v);
  zivirad::launch_kernel(zivirad::dbuff_setall_kf<float>, 7, 33, by_kernel.get(), n - 5, 0.75f);
  ASSERT_TRUE(kernel_succeeded());
  zivirad::dbuff_setall(by_wrapper.get(), n - 5, 0.75f, 7, 33);
  const std::vector<float> k = by_kernel.to_host(), w = by_wrapper.to_host();
  for (int i = 0; i < n; ++i) ASSERT_TRUE(same_bits(k[i], w[i])) << "element " << i;
}

// A minmax kernel on more threads than elements: the idle threads write nothing.
TEST(DbuffKernels, MinmaxThreadsWithoutElementsWriteNothing) {
  const device_array<float> buf(std::vector<float>{4.0f, -1.0f, 2.0f});
  device_array<float> maxima(std::vector<float>(8, 99.0f)), minima(std::vector<float>(8, 99.0f));
  zivirad::launch_kernel(zivirad::dbuff_minmax_kf<float>, 2, 4, buf.get(), 3, maxima.get(), minima.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(maxima.to_host(), (std::vector<float>{4, -1, 2, 99, 99, 99, 99, 99}));
  EXPECT_EQ(minima.to_host(), (std::vector<float>{4, -1, 2, 99, 99, 99, 99, 99}));
}

// ---- failures ----

#if ZIVIRAD_BACKEND_HOST
// A failed device allocation or copy is printed with the runtime's text; the
// zeroed partials make the result 0 where none came back. No device memory
// is left behind (the test listener checks).
TEST(DbuffFailures, DeviceAllocationAndCopyFailures) {
  const int n = 5000;  // sum: 10 x 22; minmax: 25 x 14
  const std::vector<float> v = mixed_values(n, 31);
  const device_array<float> buf(v);
  const extremes all = two_stage_minmax(v, 25 * 14);
  struct failure {
    const char* what;
    int alloc, copy;  // which allocation or copy fails (0: none)
    const char* text;
  };
  for (const failure f : {failure{"partials allocation", 1, 0, "out of memory"},
                          failure{"partials copied back", 0, 2, "invalid argument"}}) {
    SCOPED_TRACE(f.what);
    zivirad::hostrt::fail_nth_allocation(f.alloc);
    zivirad::hostrt::fail_nth_copy(f.copy);
    float sum = -1;
    EXPECT_EQ(capture_stdout([&] { sum = zivirad::dbuff_sum(buf.get(), n); }),
              std::string("davad::dbuff_sum error: ") + f.text + "\n");
    EXPECT_TRUE(same_bits(sum, 0.0f));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
  // minmax: allocations maxima, minima; copies zeroing maxima, minima, then back maxima, minima.
  struct mm_failure {
    const char* what;
    int alloc, copy;
    const char* text;
    extremes want;
  };
  for (const mm_failure f : {mm_failure{"maxima allocation", 1, 0, "out of memory", {0, 0}},
                             mm_failure{"minima allocation", 2, 0, "out of memory", {0, 0}},
                             mm_failure{"maxima copied back", 0, 3, "invalid argument", {all.min, 0}},
                             mm_failure{"minima copied back", 0, 4, "invalid argument", {0, all.max}}}) {
    SCOPED_TRACE(f.what);
    zivirad::hostrt::fail_nth_allocation(f.alloc);
    zivirad::hostrt::fail_nth_copy(f.copy);
    float mn = -1, mx = -1;
    EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_minmax(buf.get(), n, &mn, &mx); }),
              std::string("davad::dbuff_minmax error: ") + f.text + "\n");
    EXPECT_TRUE(same_bits(mn, f.want.min));
    EXPECT_TRUE(same_bits(mx, f.want.max));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

// A host buffer where a device buffer belongs is an illegal address, as on a
// GPU: nothing runs, the host memory stays as it was, and each wrapper prints
// its message with that error's text. The error is sticky, as a kernel fault
// is on a GPU, until the runtime is reset.
TEST(DbuffFailures, AHostBufferIsAnIllegalAddress) {
  const std::string illegal = "error: an illegal memory access was encountered\n";
  struct call {
    const char* what;
    std::function<float(float*)> run;  // the result it gives
    const char* message;
  };
  int seed = 7;
  for (const call& c :
       {call{"dbuff_sum", [](float* h) { return zivirad::dbuff_sum(h, 1000); }, "davad::dbuff_sum "},
        call{"dbuff_minmax",
             [](float* h) {
               float mn = -1, mx = -1;
               zivirad::dbuff_minmax(h, 1000, &mn, &mx);
               return mn + mx;
             },
             "davad::dbuff_minmax "},
        call{"dbuff_setall", [](float* h) { return zivirad::dbuff_setall(h, 1000, 5.0f), 0.0f; },
             "davad::dbuff_setall "},
        call{"dbuff_rand_dpr32", [&seed](float* h) { return zivirad::dbuff_rand_dpr32(h, 1000, &seed, 4, 32), 0.0f; },
             "davad::dbuff_rand_dpr32 "}}) {
    SCOPED_TRACE(c.what);
    std::vector<float> host(1000, 1.0f);
    float result = -1;
    EXPECT_EQ(capture_stdout([&] { result = c.run(host.data()); }), c.message + illegal);
    EXPECT_TRUE(same_bits(result, 0.0f));
    EXPECT_EQ(host, std::vector<float>(1000, 1.0f));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    cudaGetLastError();
    zivirad::hostrt::reset();
  }
}
#endif  // ZIVIRAD_BACKEND_HOST

// The host arrays come first: when one cannot be had, std::bad_alloc leaves
// before any device memory is taken, and nothing leaks (LeakSanitizer and the
// test listener watch).
TEST(DbuffFailures, HostArrayAllocationThrowsBadAlloc) {
  const device_array<float> buf(mixed_values(1000));
  {
    const zivirad::test::array_new_failure fail(1);
    EXPECT_THROW(zivirad::dbuff_sum(buf.get(), 1000), std::bad_alloc);
  }
  for (const int k : {1, 2}) {
    SCOPED_TRACE(k == 1 ? "maxima" : "minima");
    const zivirad::test::array_new_failure fail(k);
    float mn = 0, mx = 0;
    EXPECT_THROW(zivirad::dbuff_minmax(buf.get(), 1000, &mn, &mx), std::bad_alloc);
  }
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_TRUE(
      same_bits(zivirad::dbuff_sum(buf.get(), 1000), two_stage_sum(mixed_values(1000), 100)));  // and works again
}

}  // namespace
