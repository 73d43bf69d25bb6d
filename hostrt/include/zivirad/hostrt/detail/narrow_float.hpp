// Internal, not for users (reached through <zivirad/hostrt/half.hpp> and
// <zivirad/hostrt/bfloat16.hpp>): the 16-bit floating-point formats as bits,
// and their conversions from and to float, double and the integers in the
// four rounding modes.
#pragma once

#ifndef ZIVIRAD_HOSTRT_NARROW_FLOAT_INCLUDE
#error "zivirad/hostrt/detail/narrow_float.hpp is internal to the host backend: include <cuda_fp16.h> or <cuda_bf16.h>"
#endif  // ZIVIRAD_HOSTRT_NARROW_FLOAT_INCLUDE

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zivirad::hostrt::detail {

enum class rounding { nearest, toward_zero, down, up };

// A binary interchange format of 16 bits: sign, E exponent bits, M fraction bits.
template <int E, int M>
struct narrow_format {
  static constexpr int frac_bits = M;
  static constexpr int exp_mask = (1 << E) - 1;
  static constexpr int bias = (1 << (E - 1)) - 1;
  static constexpr std::uint16_t sign = 0x8000;
  static constexpr std::uint16_t inf = static_cast<std::uint16_t>(exp_mask << M);
  static constexpr std::uint16_t max_finite = inf - 1;
  // What an operation whose result is NaN returns, as the GPU's instructions do.
  static constexpr std::uint16_t canonical_nan = 0x7FFF;
  static constexpr std::uint16_t one = static_cast<std::uint16_t>(bias << M);
};
using binary16 = narrow_format<5, 10>;
using bfloat16 = narrow_format<8, 7>;

template <class F>
constexpr std::uint16_t overflow(bool negative, rounding r) {
  const bool to_inf = r == rounding::nearest || (r == rounding::up && !negative) || (r == rounding::down && negative);
  return static_cast<std::uint16_t>((negative ? F::sign : 0) | (to_inf ? F::inf : F::max_finite));
}

// (-1)^negative * m * 2^e, rounded once to F.
template <class F>
constexpr std::uint16_t round_to(bool negative, std::uint64_t m, int e, rounding r) {
  const std::uint16_t sign = negative ? F::sign : 0;
  if (m == 0) return sign;
  const int exponent = 63 - __builtin_clzll(m) + e;
  if (exponent > F::bias) return overflow<F>(negative, r);
  const int emin = 1 - F::bias;
  // The result's quantum is 2^q: M fraction bits below the leading one, or
  // below emin's for a subnormal.
  const int q = (exponent < emin ? emin : exponent) - F::frac_bits;
  const int shift = q - e;
  std::uint64_t kept = 0;
  bool half = false;
  bool sticky = false;
  if (shift <= 0) {
    kept = m << -shift;
  } else if (shift > 64) {
    sticky = true;
  } else {
    kept = shift == 64 ? 0 : m >> shift;
    const std::uint64_t halfbit = std::uint64_t{1} << (shift - 1);
    half = (m & halfbit) != 0;
    sticky = (m & (halfbit - 1)) != 0;
  }
  bool up = false;
  switch (r) {
    case rounding::nearest: up = half && (sticky || (kept & 1) != 0); break;
    case rounding::toward_zero: break;
    case rounding::down: up = negative && (half || sticky); break;
    case rounding::up: up = !negative && (half || sticky); break;
  }
  // With the leading one in kept, the biased exponent field is q + M + bias -
  // 1 plus that one; a subnormal's field is 0. Rounding up past the top of a
  // binade carries into the exponent, past the largest finite value into
  // infinity's bits.
  const std::uint64_t field = static_cast<std::uint64_t>(q + F::frac_bits + F::bias - 1);
  const std::uint64_t bits = (field << F::frac_bits) + kept + (up ? 1 : 0);
  if (bits >= F::inf) return overflow<F>(negative, r);
  return static_cast<std::uint16_t>(sign | bits);
}

// A NaN keeps its sign and the leading bits of its payload; one whose
// leading bits are all zero becomes quiet.
template <class F>
constexpr std::uint16_t nan_from(bool negative, std::uint64_t payload, int payload_bits) {
  std::uint64_t frac = payload >> (payload_bits - F::frac_bits);
  if (frac == 0) frac = std::uint64_t{1} << (F::frac_bits - 1);
  return static_cast<std::uint16_t>((negative ? F::sign : 0) | F::inf | frac);
}

template <class F>
constexpr std::uint16_t from_float_bits(std::uint32_t b, rounding r) {
  const bool negative = (b >> 31) != 0;
  const std::uint32_t exp = (b >> 23) & 0xFF;
  const std::uint32_t frac = b & 0x7FFFFF;
  if (exp == 0xFF)
    return frac != 0 ? nan_from<F>(negative, frac, 23) : static_cast<std::uint16_t>((negative ? F::sign : 0) | F::inf);
  if (exp == 0) return round_to<F>(negative, frac, -149, r);
  return round_to<F>(negative, frac | 0x800000, static_cast<int>(exp) - 150, r);
}

template <class F>
constexpr std::uint16_t from_double_bits(std::uint64_t b, rounding r) {
  const bool negative = (b >> 63) != 0;
  const std::uint64_t exp = (b >> 52) & 0x7FF;
  const std::uint64_t frac = b & 0xFFFFFFFFFFFFFull;
  if (exp == 0x7FF)
    return frac != 0 ? nan_from<F>(negative, frac, 52) : static_cast<std::uint16_t>((negative ? F::sign : 0) | F::inf);
  if (exp == 0) return round_to<F>(negative, frac, -1074, r);
  return round_to<F>(negative, frac | 0x10000000000000ull, static_cast<int>(exp) - 1075, r);
}

// Exact: every value of F is a float.
template <class F>
constexpr std::uint32_t to_float_bits(std::uint16_t h) {
  if constexpr (F::frac_bits == 7) {
    return static_cast<std::uint32_t>(h) << 16;  // bfloat16 is float's upper half
  } else {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & F::sign) << 16;
    const std::uint32_t exp = (h >> F::frac_bits) & F::exp_mask;
    const std::uint32_t frac = h & ((1u << F::frac_bits) - 1);
    constexpr int widen = 23 - F::frac_bits;
    if (exp == static_cast<std::uint32_t>(F::exp_mask)) return sign | 0x7F800000u | frac << widen;
    if (exp != 0) return sign | (exp - F::bias + 127) << 23 | frac << widen;
    if (frac == 0) return sign;
    // A subnormal is a normal float: move its leading one to the implicit bit.
    const int lead = 31 - __builtin_clz(frac);
    const std::uint32_t fexp = static_cast<std::uint32_t>(lead + 1 - F::bias - F::frac_bits + 127);
    return sign | fexp << 23 | ((frac << (23 - lead)) & 0x7FFFFFu);
  }
}

inline std::uint32_t float_bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline std::uint64_t double_bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

template <class F>
inline float to_float(std::uint16_t h) {
  const std::uint32_t b = to_float_bits<F>(h);
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

template <class F>
inline std::uint16_t from_float(float f, rounding r = rounding::nearest) {
  return from_float_bits<F>(float_bits(f), r);
}

template <class F>
inline std::uint16_t from_double(double d, rounding r = rounding::nearest) {
  return from_double_bits<F>(double_bits(d), r);
}

template <class F, class I>
inline std::uint16_t from_integer(I v, rounding r) {
  static_assert(std::is_integral_v<I>);
  if constexpr (std::is_signed_v<I>) {
    const bool negative = v < 0;
    const std::uint64_t u = static_cast<std::uint64_t>(static_cast<long long>(v));
    return round_to<F>(negative, negative ? 0 - u : u, 0, r);
  } else {
    return round_to<F>(false, static_cast<std::uint64_t>(v), 0, r);
  }
}

// To the nearest integer, ties to even; the sign of a zero kept.
inline double round_half_even(double v) {
  double t = std::trunc(v);
  const double rest = v - t;  // exact
  if (std::fabs(rest) > 0.5 || (std::fabs(rest) == 0.5 && std::fmod(t, 2.0) != 0.0)) t += rest > 0 ? 1.0 : -1.0;
  return std::copysign(t, v);
}

// To an integer in mode r; out of range saturates. A NaN gives 0 for types of
// up to 32 bits and 0x8000000000000000 for the 64-bit ones, as CUDA documents.
template <class I, class F>
inline I to_integer(std::uint16_t h, rounding r) {
  static_assert(std::is_integral_v<I>);
  const double v = to_float<F>(h);
  if (v != v) return sizeof(I) == 8 ? static_cast<I>(std::uint64_t{1} << 63) : I{0};
  double t = std::trunc(v);
  switch (r) {
    case rounding::nearest: t = round_half_even(v); break;
    case rounding::toward_zero: break;
    case rounding::down: t = std::floor(v); break;
    case rounding::up: t = std::ceil(v); break;
  }
  const double top = std::ldexp(1.0, std::numeric_limits<I>::digits);  // one past the largest
  if (t >= top) return std::numeric_limits<I>::max();
  if (t < (std::is_signed_v<I> ? -top : 0.0)) return std::numeric_limits<I>::min();
  return static_cast<I>(t);
}

}  // namespace zivirad::hostrt::detail
