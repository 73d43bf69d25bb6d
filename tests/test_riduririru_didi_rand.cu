// Random buffer fills: dbuff_rand_dpr32, dbuff_rand_dpr32n, dbuff_rand_dpr64
// and the two kernels, against the per-thread states and draws derived here
// with plain integer arithmetic, with the bad calls and failure paths; and the
// self-test test_dbuff_rand_dpr32, its output and its file.
#include "zivirad/riduririru_didi.hpp"

#include "array_new_hooks.hpp"
#include "bits.hpp"
#include "capture.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using zivirad::test::capture_stdout;
using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;
using zivirad::test::same_bits;

// ---- the generators and the state derivation, written out ----

std::int32_t step32(std::int32_t s) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(s) * 25137u + 1u) % 536870912u);
}

std::int64_t step64(std::int64_t s) {
  // The product wraps in 64 bits; the remainder has the sign of the dividend.
  const auto p = static_cast<std::int64_t>(static_cast<std::uint64_t>(s) * 1201633u + 1u);
  const std::int64_t r = p % 4294967295;
  return r < 0 ? r + 4294967295 : r;
}

// State j: the previous one (the seed for j = 0) plus j + 1, wrapping, then a step.
std::vector<std::int32_t> states32(std::int32_t seed, int P) {
  std::vector<std::int32_t> out(static_cast<std::size_t>(P));
  std::int32_t s = seed;
  for (int j = 0; j < P; ++j) s = out[j] = step32(static_cast<std::int32_t>(static_cast<std::uint32_t>(s) + j + 1u));
  return out;
}

std::vector<std::int64_t> states64(std::int64_t seed, int P) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(P));
  std::int64_t s = seed;
  for (int j = 0; j < P; ++j)
    s = out[j] = step64(static_cast<std::int64_t>(static_cast<std::uint64_t>(s) + std::uint64_t(j) + 1u));
  return out;
}

// Element i: draw i / P of generator i % P.
template <class Draw>
std::vector<float> expected_fill(int n, int P, Draw draw_for_thread) {
  std::vector<float> out(static_cast<std::size_t>(n));
  for (int g = 0; g < P && g < n; ++g) {
    auto next = draw_for_thread(g);
    for (int i = g; i < n; i += P) out[i] = next();
  }
  return out;
}

std::vector<float> expected_uniform(int n, const std::vector<std::int32_t>& states) {
  return expected_fill(n, static_cast<int>(states.size()), [&](int g) {
    return [s = states[g]]() mutable {
      s = step32(s);
      return std::ldexp(static_cast<float>(s), -29);
    };
  });
}

// The normal draws are the library's dpr32_randnf on each thread's state.
std::vector<float> expected_normal(int n, const std::vector<std::int32_t>& states) {
  return expected_fill(n, static_cast<int>(states.size()), [&](int g) {
    return [s = static_cast<int>(states[g])]() mutable { return zivirad::dpr32_randnf(&s); };
  });
}

std::vector<float> expected_uniform64(int n, const std::vector<std::int64_t>& states) {
  return expected_fill(n, static_cast<int>(states.size()), [&](int g) {
    return [s = states[g]]() mutable {
      s = step64(s);
      return std::ldexp(static_cast<float>(s), -32);
    };
  });
}

// The first element of a and b that differ (size of a when none; -1 on a size mismatch).
long long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return -1;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (zivirad::test::bits_of(a[i]) != zivirad::test::bits_of(b[i])) return static_cast<long long>(i);
  return static_cast<long long>(a.size());
}

testing::AssertionResult same_buffer(const std::vector<float>& got, const std::vector<float>& want) {
  const long long at = first_difference(got, want);
  if (at == static_cast<long long>(want.size())) return testing::AssertionSuccess();
  if (at < 0) return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  return testing::AssertionFailure() << "element " << at << ": " << zivirad::test::describe(got[at]) << ", expected "
                                     << zivirad::test::describe(want[at]);
}

// A buffer of n elements and `tail` more after them, all set to a marker.
constexpr float marker = -123.5f;

std::vector<float> marked(int n, int tail = 0) { return std::vector<float>(std::size_t(n) + tail, marker); }

// ---- the values the fills are known by ----

TEST(DbuffRandDpr32, SeedFifteenOnTheSelfTestShape) {
  const std::vector<std::int32_t> s = states32(15, 256 * 512);
  EXPECT_EQ(std::vector<std::int32_t>(s.begin(), s.begin() + 4),
            (std::vector<std::int32_t>{402193, 446299300, 171002360, 297902397}));
  EXPECT_EQ(s.back(), 18022415);
  EXPECT_EQ(states32(18022415, 256 * 512).back(), 36044815);

  const int n = 25'000'000;
  device_array<float> buf(static_cast<std::size_t>(n));
  int seed = 15;
  EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_rand_dpr32(buf.get(), n, &seed, 256, 512); }), "");
  EXPECT_EQ(seed, 18022415);
  const std::vector<float> got = buf.to_host();
  EXPECT_TRUE(same_buffer(got, expected_uniform(n, s)));
  char text[16];
  std::snprintf(text, sizeof text, "%1.4f", static_cast<double>(got[0]));
  EXPECT_STREQ(text, "0.8312");

  zivirad::dbuff_rand_dpr32(buf.get(), n, &seed, 256, 512);
  EXPECT_EQ(seed, 36044815);
}

TEST(DbuffRandDpr32, NullSeedStartsFromOneOnEveryCall) {
  const std::vector<std::int32_t> s = states32(1, 4 * 64);
  EXPECT_EQ(std::vector<std::int32_t>(s.begin(), s.begin() + 3),
            (std::vector<std::int32_t>{50275, 190071126, 203723786}));
  const int n = 5000;
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    device_array<float> buf(marked(n));
    zivirad::dbuff_rand_dpr32(buf.get(), n, nullptr, 4, 64);
    EXPECT_TRUE(same_buffer(buf.to_host(), expected_uniform(n, s)));
  }
}

// Fewer elements than threads: the idle threads write nothing, and nothing
// at or beyond N is touched; a different thread count deals out other draws.
TEST(DbuffRandDpr32, ElementsPerThreadForSeveralShapes) {
  struct fill_case {
    int n, nblocks, nthreads, seed;
  };
  const int tail = 64;
  for (const fill_case c : {fill_case{1000, 4, 512, -77}, fill_case{1, 1, 1, 0}, fill_case{99'991, 7, 33, 2147483647},
                            fill_case{99'991, 7, 34, 2147483647}, fill_case{50, 1, 7, 5}, fill_case{50, 3, 3, 9},
                            fill_case{100, 1, 19, -1}}) {
    SCOPED_TRACE(std::to_string(c.n) + " elements, " + std::to_string(c.nblocks) + " x " + std::to_string(c.nthreads));
    const int P = c.nblocks * c.nthreads;
    const std::vector<std::int32_t> s = states32(c.seed, P);
    device_array<float> buf(marked(c.n, tail));
    int seed = c.seed;
    zivirad::dbuff_rand_dpr32(buf.get(), c.n, &seed, c.nblocks, c.nthreads);
    EXPECT_EQ(seed, s.back());
    std::vector<float> want = expected_uniform(c.n, s);
    want.resize(std::size_t(c.n) + tail, marker);
    EXPECT_TRUE(same_buffer(buf.to_host(), want));
  }
}

// Two steps per element: the normal fill's element i + P is drawn from the
// state two steps after element i's. The seed moves as for the uniform fill.
TEST(DbuffRandDpr32n, EachThreadDrawsDpr32RandnfInTurn) {
  for (const int n : {25'000'000, 777}) {
    SCOPED_TRACE(n);
    const std::vector<std::int32_t> s = states32(15, 256 * 512);
    device_array<float> buf(marked(n, 16));
    int seed = 15;
    EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_rand_dpr32n(buf.get(), n, &seed, 256, 512); }), "");
    EXPECT_EQ(seed, 18022415);
    std::vector<float> want = expected_normal(n, s);
    want.resize(std::size_t(n) + 16, marker);
    EXPECT_TRUE(same_buffer(buf.to_host(), want));
  }
}

// ---- the kernels, started thread by thread with the wrappers' states ----

TEST(DbuffRandKernels, StartedThreadByThreadTheyGiveTheWrappersBits) {
  const int n = 54'321, nblocks = 6, nthreads = 100;
  const std::vector<std::int32_t> s = states32(4711, nblocks * nthreads);
  device_array<int> seeds(std::vector<int>(s.begin(), s.end()));
  struct kernel_case {
    const char* what;
    void (*kernel)(float*, int, int*);
    void (*wrapper)(float*, int, int*, int, int);
  };
  for (const kernel_case k : {kernel_case{"uniform", zivirad::dbuff_rand_dpr32_kf, zivirad::dbuff_rand_dpr32},
                              kernel_case{"normal", zivirad::dbuff_rand_dpr32n_kf, zivirad::dbuff_rand_dpr32n}}) {
    SCOPED_TRACE(k.what);
    device_array<float> by_kernel(marked(n)), by_wrapper(marked(n));
    zivirad::launch_kernel(k.kernel, nblocks, nthreads, by_kernel.get(), n, seeds.get());
    ASSERT_TRUE(kernel_succeeded());
    int seed = 4711;
    k.wrapper(by_wrapper.get(), n, &seed, nblocks, nthreads);
    EXPECT_TRUE(same_buffer(by_kernel.to_host(), by_wrapper.to_host()));
    EXPECT_EQ(seeds.to_host(), std::vector<int>(s.begin(), s.end()));  // the states are not written back
  }

  // The 64-bit fill's kernel, with long states.
  const std::vector<std::int64_t> s64 = states64(4711, nblocks * nthreads);
  device_array<long> seeds64(std::vector<long>(s64.begin(), s64.end()));
  device_array<float> by_kernel(marked(n)), by_wrapper(marked(n));
  zivirad::launch_kernel(zivirad::dbuff_rand_dpr64_kf, nblocks, nthreads, by_kernel.get(), n, seeds64.get());
  ASSERT_TRUE(kernel_succeeded());
  long seed = 4711;
  zivirad::dbuff_rand_dpr64(by_wrapper.get(), n, &seed, nblocks, nthreads);
  EXPECT_TRUE(same_buffer(by_kernel.to_host(), by_wrapper.to_host()));
}

#if ZIVIRAD_BACKEND_HOST
// ---- bad calls and failures ----

using fill_fn = void (*)(float*, int, int*, int, int);

struct bad_call {
  const char* what;
  int n, nblocks, nthreads;
  int fail_alloc, fail_copy, fail_new;  // which device allocation, copy or array new fails (0: none)
  const char* message;                  // after "davad::dbuff_rand_dpr32 error: ", or null for none
  bool seed_advances;
};

const bad_call bad_calls[] = {
    {"N = 0", 0, 4, 32, 0, 0, 0, nullptr, false},
    {"N < 0", -3, 4, 32, 0, 0, 0, nullptr, false},
    {"no blocks", 100, 0, 32, 0, 0, 0, "invalid configuration argument", false},
    {"no threads", 100, 4, 0, 0, 0, 0, "invalid configuration argument", false},
    {"negative threads: P < 0", 100, 4, -32, 0, 0, 0, "invalid configuration argument", false},
    {"P beyond int", 100, 70'000, 70'000, 0, 0, 0, "invalid configuration argument", false},
    {"P = 2^32, zero as an int", 100, 65'536, 65'536, 0, 0, 0, "invalid configuration argument", false},
    {"too many threads per block", 100, 1, 1025, 0, 0, 0, "invalid configuration argument", true},
    {"host seed array", 100, 4, 32, 0, 0, 1, "out of memory", false},
    {"device seed array", 100, 4, 32, 1, 0, 0, "out of memory", true},
    {"seed copy", 100, 4, 32, 0, 1, 0, "invalid argument", true},
};

TEST(DbuffRandFailures, BadCallsLeaveTheBufferAndSayWhy) {
  for (const fill_fn fill : {fill_fn{zivirad::dbuff_rand_dpr32}, fill_fn{zivirad::dbuff_rand_dpr32n}}) {
    for (const bad_call& c : bad_calls) {
      SCOPED_TRACE(std::string(fill == zivirad::dbuff_rand_dpr32 ? "uniform, " : "normal, ") + c.what);
      device_array<float> buf(marked(100));
      const std::size_t live = zivirad::hostrt::live_allocations();
      int seed = 33;
      std::string out;
      {
        zivirad::hostrt::fail_nth_allocation(c.fail_alloc);
        zivirad::hostrt::fail_nth_copy(c.fail_copy);
        const zivirad::test::array_new_failure fail(c.fail_new);
        out = capture_stdout([&] { fill(buf.get(), c.n, &seed, c.nblocks, c.nthreads); });
        EXPECT_EQ(zivirad::hostrt::live_allocations(), live);  // the seed arrays are gone
      }
      zivirad::hostrt::reset();
      EXPECT_EQ(out, c.message ? std::string("davad::dbuff_rand_dpr32 error: ") + c.message + "\n" : "");
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);
      const long long P = static_cast<long long>(c.nblocks) * c.nthreads;
      EXPECT_EQ(seed, c.seed_advances ? states32(33, static_cast<int>(P)).back() : 33);
      EXPECT_EQ(buf.to_host(), marked(100));
    }
  }
}

// A null buffer does nothing at all: the seed stays and no device memory is
// asked for (a failure armed for the next allocation is still pending).
TEST(DbuffRandFailures, NullBufferTouchesNothing) {
#if ZIVIRAD_BACKEND_HOST
  // A failure armed for the next allocation must still be pending at the end.
  zivirad::hostrt::fail_nth_allocation(1);
#endif  // ZIVIRAD_BACKEND_HOST
  int seed = 33;
  long seed64 = 33;
  EXPECT_EQ(capture_stdout([&] {
              zivirad::dbuff_rand_dpr32(nullptr, 100, &seed, 4, 32);
              zivirad::dbuff_rand_dpr32n(nullptr, 100, &seed, 4, 32);
              zivirad::dbuff_rand_dpr64(nullptr, 100, &seed64, 4, 32);
            }),
            "");
  EXPECT_EQ(seed, 33);
  EXPECT_EQ(seed64, 33);
#if ZIVIRAD_BACKEND_HOST
  float* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 4), cudaErrorMemoryAllocation);
  cudaGetLastError();
#endif  // ZIVIRAD_BACKEND_HOST
}
#endif  // ZIVIRAD_BACKEND_HOST

// ---- the 64-bit fill ----

TEST(DbuffRandDpr64, FillsFromTheDerivedStatesAndAdvancesTheSeed) {
  struct fill_case {
    int n, nblocks, nthreads;
    long seed;
  };
  for (const fill_case c :
       {fill_case{200'003, 16, 128, 133}, fill_case{300, 2, 256, -9'000'000'000'000'000'000L}, fill_case{5, 1, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.n) + " elements, seed " + std::to_string(c.seed));
    const int P = c.nblocks * c.nthreads;
    const std::vector<std::int64_t> s = states64(c.seed, P);
    std::vector<float> want = expected_uniform64(c.n, s);
    want.resize(std::size_t(c.n) + 8, marker);
    for (int call = 0; call < 2; ++call) {  // the same seed, the same buffer
      device_array<float> buf(marked(c.n, 8));
      long seed = c.seed;
      EXPECT_EQ(capture_stdout([&] { zivirad::dbuff_rand_dpr64(buf.get(), c.n, &seed, c.nblocks, c.nthreads); }), "");
      EXPECT_EQ(seed, s.back());
      EXPECT_TRUE(same_buffer(buf.to_host(), want));
    }
  }
  device_array<float> buf(marked(1000));
  zivirad::dbuff_rand_dpr64(buf.get(), 1000, nullptr, 2, 64);
  EXPECT_TRUE(same_buffer(buf.to_host(), expected_uniform64(1000, states64(1, 128))));
}

// The short period the header warns of: one thread's elements repeat after
// 98,304 of them, and not before.
TEST(DbuffRandDpr64, OneThreadsElementsRepeatAfter98304) {
  const int period = 98'304, n = period + 1000;
  device_array<float> buf(static_cast<std::size_t>(n));
  long seed = 133;
  zivirad::dbuff_rand_dpr64(buf.get(), n, &seed, 1, 1);
  const std::vector<float> v = buf.to_host();
  EXPECT_TRUE(
      same_buffer(std::vector<float>(v.begin() + period, v.end()), std::vector<float>(v.begin(), v.begin() + 1000)));
  const std::vector<std::int64_t> s = states64(133, 1);
  std::int64_t x = s[0];
  for (int k = 1; k < period; ++k) {
    x = step64(x);
    ASSERT_NE(x, s[0]) << "back after " << k << " steps";
  }
}

TEST(DbuffRandDpr64, BadShapesAreReported) {
  device_array<float> buf(marked(100));
  long seed = 7;
  EXPECT_EQ(capture_stdout([&] {
              zivirad::dbuff_rand_dpr64(buf.get(), 100, &seed, 0, 32);
              zivirad::dbuff_rand_dpr64(buf.get(), 100, &seed, -2, 32);
            }),
            "davad::dbuff_rand_dpr64 error: invalid configuration argument\n"
            "davad::dbuff_rand_dpr64 error: invalid configuration argument\n");
  EXPECT_EQ(seed, 7);
  EXPECT_EQ(buf.to_host(), marked(100));
}

// ---- the self-test ----

namespace fs = std::filesystem;

// Runs the self-test in a fresh working directory, with or without its
// test_scripts folder, and returns what it printed.
class SelfTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("zivirad-rand-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  std::string run() {
    return capture_stdout([] { zivirad::test_dbuff_rand_dpr32(); });
  }
  fs::path file() const { return dir_ / "test_scripts" / "test_dbuff_rand_dpr32.bin"; }

  fs::path saved_, dir_;
};

std::vector<unsigned char> read_file(const fs::path& p) {
  std::vector<unsigned char> bytes;
  FILE* fp = std::fopen(p.c_str(), "rb");
  if (fp == nullptr) return bytes;
  bytes.resize(static_cast<std::size_t>(fs::file_size(p)));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), fp));
  std::fclose(fp);
  return bytes;
}

template <class T>
T read_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

TEST_F(SelfTest, PrintsItsTimesAndWritesBothRecords) {
  fs::create_directories("test_scripts");
  const std::string out = run();
  const std::regex lines(
      "Tests of dbuff_rand_dpr32\\.\\.\\.\n"
      "dbuff_rand_dpr32 exec time: [0-9]+\\.[0-9]{3} msec\n"
      "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n"
      "dbuff_rand_dpr32n exec time: [0-9]+\\.[0-9]{3} msec\n"
      "copy \\(5000,5000\\) to host time: [0-9]+\\.[0-9]{3} msec\n");
  EXPECT_TRUE(std::regex_match(out, lines)) << out;

  const std::size_t record = 4 + 8 + 100'000'000;
  const std::vector<unsigned char> bytes = read_file(file());
  ASSERT_EQ(bytes.size(), 2 * record);
  for (const std::size_t at : {std::size_t(0), record}) {
    EXPECT_EQ(read_at<std::int32_t>(bytes, at), 2);
    EXPECT_EQ(read_at<std::int32_t>(bytes, at + 4), 5000);
    EXPECT_EQ(read_at<std::int32_t>(bytes, at + 8), 5000);
  }
  const int n = 25'000'000, P = 256 * 512;
  std::vector<float> first(static_cast<std::size_t>(n));
  std::memcpy(first.data(), bytes.data() + 12, first.size() * sizeof(float));
  EXPECT_TRUE(same_buffer(first, expected_uniform(n, states32(15, P))));

  // The normal record continues from the seed the uniform fill left.
  const std::vector<std::int32_t> s = states32(18022415, P);
  for (const int i : {0, 1, P - 1, P, 3 * P + 77, n - 1}) {
    int state = s[i % P];
    float want = 0;
    for (int k = 0; k <= i / P; ++k) want = zivirad::dpr32_randnf(&state);
    EXPECT_TRUE(same_bits(read_at<float>(bytes, record + 12 + 4 * std::size_t(i)), want)) << "element " << i;
  }
}

TEST_F(SelfTest, SaysSoWhenItCannotOpenItsFile) {
  EXPECT_EQ(run(),
            "Tests of dbuff_rand_dpr32...\n"
            "Error: Could not open ./test_scripts/test_dbuff_rand_dpr32.bin for writing.\n");
  EXPECT_FALSE(fs::exists(file()));
}

#if ZIVIRAD_BACKEND_HOST
// Without its device buffer, or when the array does not come back, there is
// nothing true to write: the self-test says so and stops, rather than writing
// records of zeros.
TEST_F(SelfTest, SaysSoWhenADeviceStepFails) {
  fs::create_directories("test_scripts");
  zivirad::hostrt::fail_nth_allocation(1);  // the device buffer
  EXPECT_EQ(run(), "Tests of dbuff_rand_dpr32...\ntest_dbuff_rand_dpr32 error: out of memory\n");
  EXPECT_EQ(fs::file_size(file()), 0u);

  zivirad::hostrt::fail_nth_copy(4);  // seeds of the first fill, its array back, seeds of the second, its array back
  const std::string out = run();
  const std::regex lines(
      "Tests of dbuff_rand_dpr32\\.\\.\\.\n"
      "dbuff_rand_dpr32 exec time: [0-9.]+ msec\n"
      "copy \\(5000,5000\\) to host time: [0-9.]+ msec\n"
      "dbuff_rand_dpr32n exec time: [0-9.]+ msec\n"
      "copy \\(5000,5000\\) to host time: [0-9.]+ msec\n"
      "test_dbuff_rand_dpr32 error: invalid argument\n");
  EXPECT_TRUE(std::regex_match(out, lines)) << out;
  EXPECT_EQ(fs::file_size(file()), 4u + 8u + 100'000'000u);  // the first record only
}
#endif  // ZIVIRAD_BACKEND_HOST

}  // namespace
