// Module vuvod_azerud: caller-owned 32-bit and 64-bit linear congruential generators and float hashes.
#pragma once

#include "zivirad/constants.hpp"

#include <math.h>

namespace zivirad {

static_assert(sizeof(int) == 4 && sizeof(long) == 8, "the generator states are a 32-bit int and a 64-bit long");

// x' = (x * mult + 1) mod modulus, for both generators.
static constexpr int dpr32_mod = 536870912;  // 2^29
static constexpr int dpr32_mult = 25137;
static constexpr long random_dpr64_mod = 4294967295L;  // 2^32 - 1
static constexpr long random_dpr64_mult = 1201633L;

namespace detail {
// The float constants, written by their exact values (bit patterns alongside).
static constexpr float dpr32_scale = 0x1p-29f;         // 0x31000000
static constexpr float dpr64_fscale = 0x1p-32f;        // 0x2F800000
static constexpr double dpr64_divisor = 4294967294.0;  // 0x41EFFFFFFFC00000
static constexpr float dpr32_twopi = 0x1.921fb6p+2f;   // 6.2831855, 0x40C90FDB
static constexpr float fhash_mod = 0x1.388p+13f;       // 10000, 0x461C4000
static constexpr float fhash_a = 0x1.cbce7ep+11f;      // 3678.453, 0x4565E73F
static constexpr float fhash_b = 0x1.ed274p+12f;       // 7890.453, 0x45F693A0
static constexpr float fhash_c = 0x1.16f9b6p+13f;      // 8927.214, 0x460B7CDB
static constexpr float fhash_d = 0x1.c9077cp+11f;      // 3656.234, 0x456483BE
static constexpr float fhash_chain = 0x1.f4p+9f;       // 1000, 0x447A0000
}  // namespace detail

// One step of the 32-bit generator in place; a null pointer does nothing.
// Any int is a valid seed; the new state is in [0, 2^29 - 1]. The step is
// p = seed * 25137 + 1 wrapped to an int, then p % 2^29 with a negative
// remainder raised by 2^29: that is p mod 2^29, and as 2^32 is a multiple of
// 2^29 it is the low 29 bits of the wrapped unsigned p, taken here by a mask
// (shorter than the signed remainder and its fix-up, and easy to vectorise).
ZIVIRAD_HD inline void dpr32_nextseed(int* seed) {
  if (seed == nullptr) return;
  const unsigned p = static_cast<unsigned>(*seed) * static_cast<unsigned>(dpr32_mult) + 1u;  // wraps
  *seed = static_cast<int>(p & static_cast<unsigned>(dpr32_mod - 1));
}

// One step, then the new state times 2^-29: uniform in [0, 1]. The states
// from 536870896 up round to exactly 1.0. A null pointer draws from the fixed
// state 1 and so always returns 25138 * 2^-29.
ZIVIRAD_HD inline float dpr32_randf(int* seed) {
  int s = seed != nullptr ? *seed : 1;
  dpr32_nextseed(&s);
  if (seed != nullptr) *seed = s;
  return static_cast<float>(s) * detail::dpr32_scale;
}

// Standard normal draw by Box-Muller, cosine branch only: two steps per call,
// the first draw to the logarithm, the second to the angle. A zero first draw
// gives an infinite result. A null pointer starts from the fixed state 1.
ZIVIRAD_HD inline float dpr32_randnf(int* seed) {
  int s = seed != nullptr ? *seed : 1;
  const float u1 = dpr32_randf(&s);
  const float u2 = dpr32_randf(&s);
  const float r = ::sqrtf(::logf(u1) * -2.0f);
  const float z = ::cosf(u2 * detail::dpr32_twopi) * r;
  if (seed != nullptr) *seed = s;
  return z;
}

// One step of the 64-bit generator in place; a null pointer does nothing.
// Any long is a valid seed; the new state is in [0, 2^32 - 2]. The product
// wraps in 64 bits for seeds of magnitude above about 7.6e12.
ZIVIRAD_HD inline void dpr64_nextseed(long* seed) {
  if (seed == nullptr) return;
  const unsigned long p =
      static_cast<unsigned long>(*seed) * static_cast<unsigned long>(random_dpr64_mult) + 1ul;  // wraps
  long r = static_cast<long>(p) % random_dpr64_mod;
  if (r < 0) r += random_dpr64_mod;
  *seed = r;
}

// One step, then the new state divided by 4294967294: uniform in [0, 1], the
// state 4294967294 gives exactly 1.0. A null pointer draws from the fixed
// state 0 and so always returns 1 / 4294967294.
ZIVIRAD_HD inline double dpr64_randd(long* seed) {
  long s = seed != nullptr ? *seed : 0L;
  dpr64_nextseed(&s);
  if (seed != nullptr) *seed = s;
  return static_cast<double>(s) / detail::dpr64_divisor;
}

// As dpr64_randd, but the state as a float times 2^-32: the states from
// 4294967168 up round to exactly 1.0. A null pointer always returns 2^-32.
ZIVIRAD_HD inline float dpr64_randf(long* seed) {
  long s = seed != nullptr ? *seed : 0L;
  dpr64_nextseed(&s);
  if (seed != nullptr) *seed = s;
  return static_cast<float>(s) * detail::dpr64_fscale;
}

// Hash of a float into [0, 1), even in x. An infinite or NaN x gives NaN.
// The GPU fuses the multiply-adds, so its values differ from the host's.
ZIVIRAD_HD inline float fhash1d_su(float x) {
  const float s1 = x > 0.0f ? 1.0f : 0.0f;
  const float s2 = x < 0.0f ? 1.0f : 0.0f;
  float a = s1 * x - s2 * x;  // |x|, or 0 * inf = NaN
  a = ::fmodf(a, detail::fhash_mod);
  const float b = ::fmodf((detail::fhash_a + a) * a + detail::fhash_b, detail::fhash_mod);
  const float c = ::fmodf((detail::fhash_c + b) * b, detail::fhash_mod);
  const float d = ::fmodf((detail::fhash_d + c) * c, detail::fhash_mod);
  return d / detail::fhash_mod;
}

// fhash1d_su chained from the last argument to the first: h = fhash1d_su(1000 * h * h + next).
ZIVIRAD_HD inline float fhash3d_su(float x, float y, float z) {
  float h = fhash1d_su(z);
  h = fhash1d_su(detail::fhash_chain * h * h + y);
  return fhash1d_su(detail::fhash_chain * h * h + x);
}

ZIVIRAD_HD inline float fhash4d_su(float x, float y, float z, float w) {
  float h = fhash1d_su(w);
  h = fhash1d_su(detail::fhash_chain * h * h + z);
  h = fhash1d_su(detail::fhash_chain * h * h + y);
  return fhash1d_su(detail::fhash_chain * h * h + x);
}

// Print ten dpr32_randf then ten dpr32_randnf draws from the state 133, each
// as "seed: <state> rand: <value>".
void test_dprg32();
// The same for dpr64_randd and dpr64_randf.
void test_dprg64();

}  // namespace zivirad
