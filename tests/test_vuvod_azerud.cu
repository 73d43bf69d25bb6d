// Generators and float hashes: published sequences, edge states, per-thread
// generators in a kernel, and the self-tests' text.
#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "capture.hpp"
#include "device.hpp"
#include "selftest_expected.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zivirad::test::double_from_bits;
using zivirad::test::float_from_bits;
using zivirad::test::same_bits;
using zivirad::test::same_value;

// ---- 32-bit generator ----

// From the state 133.
const std::vector<int> dpr32_from_133 = {3343222,   286709143, 52604904,  16415593,  321900826,
                                         439548411, 125038348, 246634829, 411275710, 251240799};

// The state divided by 2^29 in double, then rounded once to float.
float dpr32_expected(int state) { return static_cast<float>(static_cast<double>(state) / 536870912.0); }

TEST(Dpr32, StepsAndDrawsFromSeed133) {
  int stepped = 133;
  int drawn = 133;
  for (int expected : dpr32_from_133) {
    zivirad::dpr32_nextseed(&stepped);
    EXPECT_EQ(stepped, expected);
    const float r = zivirad::dpr32_randf(&drawn);
    EXPECT_EQ(drawn, expected);
    EXPECT_TRUE(same_bits(r, dpr32_expected(expected)));
  }
}

// Any int seeds the generator: the next state is the low 29 bits of the
// wrapped unsigned (seed * 25137 + 1), whatever the sign of that as an int.
TEST(Dpr32, AnySeedGivesTheLow29BitsOfTheWrappedStep) {
  const struct {
    int seed, next;
  } anchors[] = {
      {-1, 536845776},  // the signed step is -25136: the fix-up adds 2^29
      {-133, 533527692},
      {INT_MIN, 1},  // the signed step is -2147483647
      {INT_MAX, 536845776},
      {-536870913, 536845776},
      {0, 1},
  };
  for (const auto& c : anchors) {
    int s = c.seed;
    zivirad::dpr32_nextseed(&s);
    EXPECT_EQ(s, c.next) << "seed " << c.seed;
  }
  for (long long seed = INT_MIN; seed <= INT_MAX; seed += 999983) {  // a prime stride through every sign and size
    int s = static_cast<int>(seed);
    zivirad::dpr32_nextseed(&s);
    const unsigned low29 = (static_cast<unsigned>(seed) * 25137u + 1u) & 0x1FFFFFFFu;
    ASSERT_EQ(s, static_cast<int>(low29)) << "seed " << seed;
  }
}

// The step by its definition: p = seed * 25137 + 1 wrapped to an int, its
// remainder by 2^29 truncated toward zero, a negative remainder raised by 2^29.
int dpr32_step_by_signed_remainder(int seed) {
  const long long p = static_cast<int>(static_cast<unsigned>(seed) * 25137u + 1u);
  long long r = p % 536870912;
  if (r < 0) r += 536870912;
  return static_cast<int>(r);
}

// The seed whose wrapped step p = seed * 25137 + 1 is the given int.
int seed_for_step(int p) {
  unsigned inverse = 25137u;  // Newton's iteration for 1 / 25137 modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 25137u * inverse;
  return static_cast<int>((static_cast<unsigned>(p) - 1u) * inverse);
}

// The state is masked from the unsigned step; it must agree with the signed
// remainder and its fix-up for every int, above all where p is negative, a
// multiple of 2^29 or at the ends of the int range.
TEST(Dpr32, StepEqualsTheSignedRemainderWithFixUp) {
  const int m = 536870912;
  std::vector<int> seeds = {INT_MIN, INT_MIN + 1, -m - 1, -m, -m + 1, -1, 0, 1, m - 1, m, m + 1, INT_MAX - 1, INT_MAX};
  for (int p : {INT_MIN, INT_MIN + 1, -3 * m, -2 * m - 1, -m - 1, -m, -m + 1, -2, -1, 0, 1, m - 1, m, m + 1, 3 * m,
                INT_MAX - 1, INT_MAX}) {
    const int seed = seed_for_step(p);
    ASSERT_EQ(static_cast<int>(static_cast<unsigned>(seed) * 25137u + 1u), p);
    seeds.push_back(seed);
  }
  for (int s : seeds) {
    int next = s;
    zivirad::dpr32_nextseed(&next);
    EXPECT_EQ(next, dpr32_step_by_signed_remainder(s)) << "seed " << s;
  }
  for (long long seed = INT_MIN; seed <= INT_MAX; seed += 65521) {  // a prime stride through every sign and size
    int next = static_cast<int>(seed);
    zivirad::dpr32_nextseed(&next);
    ASSERT_EQ(next, dpr32_step_by_signed_remainder(static_cast<int>(seed))) << "seed " << seed;
  }
}

// Seeds chosen so that the next state is the one named.
TEST(Dpr32, UniformDrawReachesZeroAndExactlyOne) {
  const struct {
    int seed, state;
    float value;
  } cases[] = {
      {156125487, 0, 0.0f},
      {125904206, 536870895, float_from_bits(0x3F7FFFFFu)},  // the last state below 1.0
      {506649631, 536870896, 1.0f},
      {312250974, 536870911, 1.0f},
  };
  for (const auto& c : cases) {
    int s = c.seed;
    EXPECT_TRUE(same_bits(zivirad::dpr32_randf(&s), c.value)) << "seed " << c.seed;
    EXPECT_EQ(s, c.state);
  }
}

TEST(Dpr32, NullPointerDrawsFromTheFixedStateOne) {
  const float expected = 25138.0f * 0x1p-29f;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(zivirad::dpr32_randf(nullptr), expected));
  EXPECT_NEAR(zivirad::dpr32_randf(nullptr), 4.6823e-5f, 1e-9f);

  int one = 1;
  const float from_one = zivirad::dpr32_randnf(&one);
  EXPECT_TRUE(same_bits(zivirad::dpr32_randnf(nullptr), from_one));
  EXPECT_TRUE(same_bits(zivirad::dpr32_randnf(nullptr), from_one));
  zivirad::dpr32_nextseed(nullptr);  // does nothing, and does not crash
}

TEST(Dpr32, NormalDrawTakesTwoStepsCosineBranch) {
  int s = 133;
  const float z = zivirad::dpr32_randnf(&s);
  EXPECT_EQ(s, 286709143);
  // sqrt(-2 log u1) cos(2 pi u2) from u1 = 3343222 / 2^29, u2 = 286709143 / 2^29.
  EXPECT_NEAR(z, -3.1144984f, 2e-6f);

  for (int seed : {-7, 0, 1, 133, 99999, INT_MAX}) {
    int twice = seed;
    zivirad::dpr32_nextseed(&twice);
    zivirad::dpr32_nextseed(&twice);
    int drawn = seed;
    zivirad::dpr32_randnf(&drawn);
    EXPECT_EQ(drawn, twice) << "seed " << seed;
  }
}

TEST(Dpr32, NormalDrawAtTheEndsOfTheFirstUniform) {
  int s = 156125487;  // first draw 0: log gives -inf, the result is infinite
  EXPECT_EQ(zivirad::dpr32_randnf(&s), std::numeric_limits<float>::infinity());
  s = 506649631;  // first draw exactly 1.0: zero radius
  EXPECT_EQ(zivirad::dpr32_randnf(&s), 0.0f);
}

// ---- 64-bit generator ----

const std::vector<long> dpr64_from_133 = {159817190,  736809936,  1985699599, 200606033,  4084787310,
                                          2050899676, 2266303679, 2620607403, 2739304525, 1549205096};

TEST(Dpr64, StepsAndDrawsFromSeed133) {
  long stepped = 133, drawn_d = 133, drawn_f = 133;
  for (long expected : dpr64_from_133) {
    zivirad::dpr64_nextseed(&stepped);
    EXPECT_EQ(stepped, expected);
    const double d = zivirad::dpr64_randd(&drawn_d);
    const float f = zivirad::dpr64_randf(&drawn_f);
    EXPECT_EQ(drawn_d, expected);
    EXPECT_EQ(drawn_f, expected);
    EXPECT_TRUE(same_bits(d, static_cast<double>(expected) / 4294967294.0));
    EXPECT_TRUE(same_bits(f, static_cast<float>(static_cast<double>(expected) * 0x1p-32)));
  }
}

// The product wraps in 64 bits and a negative remainder is folded up.
TEST(Dpr64, AnySeedLandsInRangeBySignFixUp) {
  const struct {
    long seed, next;
  } cases[] = {
      {-1, 4293765663},  // signed step -1201632
      {-133, 4135150107},
      {LONG_MIN, 2147483648},  // wraps to -LONG_MAX
      {LONG_MAX, 2146282016},
      {10000000000000L, 3902878840},  // the product wraps negative
      {-10000000000000L, 392088457},  // and positive
      {4294967294L, 4293765663},
      {4294967295L, 1},
      {0, 1},
  };
  for (const auto& c : cases) {
    long s = c.seed;
    zivirad::dpr64_nextseed(&s);
    EXPECT_EQ(s, c.next) << "seed " << c.seed;
  }
  for (long seed = LONG_MIN; seed < LONG_MAX - 1000000000000000000L; seed += 999999999999999989L) {
    long s = seed;
    zivirad::dpr64_nextseed(&s);
    EXPECT_GE(s, 0) << "seed " << seed;
    EXPECT_LE(s, 4294967294L) << "seed " << seed;
  }
}

// Seeds chosen so that the next state is the one named.
TEST(Dpr64, DrawsAtChosenStates) {
  const struct {
    long seed, state;
    double d;
    float f;
  } cases[] = {
      {3447778238L, 0, 0.0, 0.0f},
      {2381761317L, 4294967167L, 4294967167.0 / 4294967294.0, float_from_bits(0x3F7FFFFFu)},
      {3228950374L, 4294967168L, 4294967168.0 / 4294967294.0, 1.0f},
      {2600589181L, 4294967294L, 1.0, 1.0f},
      // A true division: the product with the reciprocal is one unit lower here.
      {811034594L, 3493318143L, double_from_bits(0x3FEA06F9C0140DF4u), float_from_bits(0x3F5037CEu)},
  };
  for (const auto& c : cases) {
    long sd = c.seed, sf = c.seed;
    EXPECT_TRUE(same_bits(zivirad::dpr64_randd(&sd), c.d)) << "seed " << c.seed;
    EXPECT_TRUE(same_bits(zivirad::dpr64_randf(&sf), c.f)) << "seed " << c.seed;
    EXPECT_EQ(sd, c.state);
    EXPECT_EQ(sf, c.state);
  }
}

TEST(Dpr64, NullPointerDrawsFromTheFixedStateZero) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(same_bits(zivirad::dpr64_randd(nullptr), 1.0 / 4294967294.0));
    EXPECT_TRUE(same_bits(zivirad::dpr64_randf(nullptr), 0x1p-32f));
  }
  zivirad::dpr64_nextseed(nullptr);
}

// ---- hashes (host rounding: every operation rounded on its own) ----

TEST(Fhash, OneDimensionalValues) {
  const struct {
    float x;
    unsigned bits;  // 0.6432, 0.8328, 0.5936 to four decimals for 0, 1, 2.5
  } cases[] = {
      {0.0f, 0x3F24A8C1u},     {-0.0f, 0x3F24A8C1u},     {1e-30f, 0x3F24A8C1u},     {1.0f, 0x3F553261u},
      {-1.0f, 0x3F553261u},    {2.5f, 0x3F17F62Bu},      {-2.5f, 0x3F17F62Bu},      {9999.999f, 0x3F484B5Eu},
      {37500.0f, 0x3F43AFB8u}, {-37500.0f, 0x3F43AFB8u}, {123456.78f, 0x3F5683E4u},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_bits(zivirad::fhash1d_su(c.x), float_from_bits(c.bits))) << "x = " << c.x;
  EXPECT_NEAR(zivirad::fhash1d_su(0.0f), 0.6432f, 5e-5f);
  EXPECT_NEAR(zivirad::fhash1d_su(1.0f), 0.8328f, 5e-5f);
  EXPECT_NEAR(zivirad::fhash1d_su(2.5f), 0.5936f, 5e-5f);
}

TEST(Fhash, EvenInItsArgumentAndBelowOne) {
  for (float x = 1e-6f; x < 1e9f; x *= 1.37f) {
    const float h = zivirad::fhash1d_su(x);
    ASSERT_TRUE(same_bits(zivirad::fhash1d_su(-x), h)) << "x = " << x;
    ASSERT_GE(h, 0.0f) << "x = " << x;
    ASSERT_LT(h, 1.0f) << "x = " << x;
  }
}

TEST(Fhash, NonFiniteArgumentGivesNaN) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float x : {inf, -inf, nan, -nan}) {
    EXPECT_TRUE(std::isnan(zivirad::fhash1d_su(x))) << x;
    EXPECT_TRUE(std::isnan(zivirad::fhash3d_su(0.0f, 0.0f, x))) << x;
    EXPECT_TRUE(std::isnan(zivirad::fhash3d_su(x, 0.0f, 0.0f))) << x;
    EXPECT_TRUE(std::isnan(zivirad::fhash4d_su(0.0f, 0.0f, 0.0f, x))) << x;
    EXPECT_TRUE(std::isnan(zivirad::fhash4d_su(x, 0.0f, 0.0f, 0.0f))) << x;
  }
}

// The chain runs from the last argument to the first, with (1000 h) h + next.
TEST(Fhash, ChainedHashes) {
  EXPECT_TRUE(same_bits(zivirad::fhash3d_su(0, 0, 0), float_from_bits(0x3D86594Bu)));     // 0.0656
  EXPECT_TRUE(same_bits(zivirad::fhash4d_su(0, 0, 0, 0), float_from_bits(0x3F758106u)));  // 0.9590
  EXPECT_TRUE(same_bits(zivirad::fhash3d_su(1, 2, 3), float_from_bits(0x3F0DAB9Fu)));
  EXPECT_TRUE(same_bits(zivirad::fhash3d_su(-1, -2, -3), float_from_bits(0x3DDED289u)));
  EXPECT_TRUE(same_bits(zivirad::fhash3d_su(0.5f, -0.25f, 7), float_from_bits(0x3E96BB99u)));
  EXPECT_TRUE(same_bits(zivirad::fhash4d_su(1, 2, 3, 4), float_from_bits(0x3F523A2Au)));
  EXPECT_TRUE(same_bits(zivirad::fhash4d_su(0.5f, -0.25f, 7, -8), float_from_bits(0x3F1CDE01u)));
  EXPECT_NEAR(zivirad::fhash3d_su(0, 0, 0), 0.0656f, 5e-5f);
  EXPECT_NEAR(zivirad::fhash4d_su(0, 0, 0, 0), 0.9590f, 5e-5f);
}

// ---- one generator per GPU thread ----

constexpr int kdraws = 24;

struct per_thread_out {
  float u32[kdraws], n32[kdraws], f64[kdraws], hash3[kdraws], hash4[kdraws];
  double d64[kdraws];
  int end32;
  long end64;
};
static_assert(std::is_trivially_copyable_v<per_thread_out>);

// Thread g owns seeds32[g] and seeds64[g] and writes only out[g].
ZIVIRAD_HD void run_generators(int s32, long s64, per_thread_out& o) {
  for (int k = 0; k < kdraws; ++k) {
    o.u32[k] = zivirad::dpr32_randf(&s32);
    o.n32[k] = zivirad::dpr32_randnf(&s32);
    o.d64[k] = zivirad::dpr64_randd(&s64);
    o.f64[k] = zivirad::dpr64_randf(&s64);
    o.hash3[k] = zivirad::fhash3d_su(o.u32[k], o.n32[k], static_cast<float>(k));
    o.hash4[k] = zivirad::fhash4d_su(o.u32[k], o.n32[k], o.f64[k], static_cast<float>(k));
  }
  o.end32 = s32;
  o.end64 = s64;
}

ZIVIRAD_KERNEL void generators_kf(const int* seeds32, const long* seeds64, per_thread_out* out, int n) {
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (g < n) run_generators(seeds32[g], seeds64[g], out[g]);
}

// The normal draw goes through the GPU's logarithm and cosine.
testing::AssertionResult normal_matches(float device, float host) {
#if ZIVIRAD_BACKEND_CUDA
  if (std::isinf(host) && device == host) return testing::AssertionSuccess();
  if (std::fabs(device - host) <= 1e-5f * std::fmax(1.0f, std::fabs(host))) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "device " << device << ", host " << host;
#else   // !ZIVIRAD_BACKEND_CUDA
  return same_bits(device, host);
#endif  // ZIVIRAD_BACKEND_CUDA
}

#if ZIVIRAD_BACKEND_CUDA
// Fused multiply-adds on the GPU change a hash completely; only its range, or
// NaN for an infinite normal draw, is shared with the host.
bool hash_in_range(float device, float host) {
  return std::isnan(host) ? std::isnan(device) : device >= 0.0f && device < 1.0f;
}
#endif  // ZIVIRAD_BACKEND_CUDA

TEST(Generators, EachGpuThreadRunsItsOwnSequence) {
  const int nblocks = 3, nthreads = 37, n = nblocks * nthreads - 5;  // a partial last block
  std::vector<int> seeds32(nblocks * nthreads);
  std::vector<long> seeds64(nblocks * nthreads);
  int s = 15;
  for (int j = 0; j < nblocks * nthreads; ++j) {  // seeds as the random buffer fill derives them
    s = static_cast<int>(static_cast<unsigned>(s) + static_cast<unsigned>(j) + 1u);
    zivirad::dpr32_nextseed(&s);
    seeds32[j] = j % 5 == 0 ? -s : s;
    seeds64[j] = (j % 3 == 0 ? -1L : 1L) * (static_cast<long>(s) << (j % 34));
  }
  zivirad::test::device_array<int> d32(seeds32);
  zivirad::test::device_array<long> d64(seeds64);
  zivirad::test::device_array<per_thread_out> dout(seeds32.size());
  zivirad::launch_kernel(generators_kf, nblocks, nthreads, d32.get(), d64.get(), dout.get(), n);
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<per_thread_out> device = dout.to_host();

  for (int g = 0; g < n; ++g) {
    SCOPED_TRACE(testing::Message() << "thread " << g);
    per_thread_out host;
    run_generators(seeds32[g], seeds64[g], host);
    const per_thread_out& dev = device[g];
    ASSERT_EQ(dev.end32, host.end32);
    ASSERT_EQ(dev.end64, host.end64);
    for (int k = 0; k < kdraws; ++k) {
      // The uniform draws are exact on both sides: a conversion and a power-of-two scale or one division.
      ASSERT_TRUE(same_bits(dev.u32[k], host.u32[k])) << "draw " << k;
      ASSERT_TRUE(same_bits(dev.d64[k], host.d64[k])) << "draw " << k;
      ASSERT_TRUE(same_bits(dev.f64[k], host.f64[k])) << "draw " << k;
      ASSERT_TRUE(normal_matches(dev.n32[k], host.n32[k])) << "draw " << k;
#if ZIVIRAD_BACKEND_CUDA
      ASSERT_TRUE(hash_in_range(dev.hash3[k], host.hash3[k])) << "draw " << k;
      ASSERT_TRUE(hash_in_range(dev.hash4[k], host.hash4[k])) << "draw " << k;
#else   // !ZIVIRAD_BACKEND_CUDA
      ASSERT_TRUE(same_value(dev.hash3[k], host.hash3[k])) << "draw " << k;
      ASSERT_TRUE(same_value(dev.hash4[k], host.hash4[k])) << "draw " << k;
#endif  // ZIVIRAD_BACKEND_CUDA
    }
  }
}

// ---- self-tests ----

TEST(SelfTest, Dprg32PrintsUniformThenNormalDraws) {
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_dprg32), zivirad::selftest_expected::test_dprg32);
}

TEST(SelfTest, Dprg64PrintsDoubleThenFloatDraws) {
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_dprg64), zivirad::selftest_expected::test_dprg64);
}

}  // namespace
