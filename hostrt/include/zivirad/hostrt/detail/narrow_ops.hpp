// Internal, not for users (reached through <zivirad/hostrt/half.hpp> and
// <zivirad/hostrt/bfloat16.hpp>): arithmetic, comparisons, math, shuffles and
// atomics of the 16-bit formats, one body for both, and the macros that give
// them CUDA's names for each format's types.
//
// Every arithmetic operation is rounded once, to nearest even, from the exact
// result or from a double that rounds to the same 16-bit value:
// - a product of two values of either format is exact in double (at most 22
//   significant bits, exponents far inside double's range);
// - a sum of two halves is exact in double (it spans at most 41 bits); a sum
//   of two bfloat16 values may not be, but double's 53 bits are at least
//   twice the format's 8 plus 2, so rounding to double first and then to
//   bfloat16 gives the correctly rounded sum; the same bound covers the
//   quotient and the square root of either format (Figueroa, "When is double
//   rounding innocuous?", 1995);
// - a fused multiply-add adds the exact product and the addend with the sum
//   rounded to odd (the exact error from TwoSum decides), and one rounding to
//   nearest from a round-to-odd result with at least two more bits than the
//   target is the correct rounding of the exact value (Boldo and Melquiond,
//   2008). Plain double rounding is not enough there: a product that lies on
//   a midpoint plus an addend too small for double would round to even.
// A NaN result is the canonical NaN 0x7FFF, as on the GPU.
#pragma once

#ifndef ZIVIRAD_HOSTRT_NARROW_FLOAT_INCLUDE
#error "zivirad/hostrt/detail/narrow_ops.hpp is internal to the host backend: include <cuda_fp16.h> or <cuda_bf16.h>"
#endif  // ZIVIRAD_HOSTRT_NARROW_FLOAT_INCLUDE

#include "zivirad/hostrt/detail/narrow_float.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zivirad::hostrt::detail {

// Specialised by each format's header: its scalar type's format.
template <class T>
struct narrow_format_of;

template <class T>
using format_t = typename narrow_format_of<T>::type;

template <class T>
inline std::uint16_t bits16(T v) {
  static_assert(sizeof(T) == 2);
  std::uint16_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

template <class T>
inline T from_bits16(std::uint16_t b) {
  T v;
  std::memcpy(static_cast<void*>(&v), &b, sizeof b);
  return v;
}

template <class T>
inline double value(T v) {
  return to_float<format_t<T>>(bits16(v));
}

template <class T>
inline T result(double v) {
  using F = format_t<T>;
  return from_bits16<T>(v != v ? F::canonical_nan : from_double<F>(v));
}

// a + b rounded to odd: the neighbour of the rounded sum on the side of the
// exact one, taken when the rounded sum is inexact and even.
inline double sum_to_odd(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);  // TwoSum: s + err == a + b exactly
  if (err == 0 || !std::isfinite(s)) return s;
  std::uint64_t bits = double_bits(s);
  if ((bits & 1) == 0) bits = (err > 0) == (s > 0) ? bits + 1 : bits - 1;
  double odd;
  std::memcpy(&odd, &bits, sizeof odd);
  return odd;
}

template <class T>
inline T add(T a, T b) {
  return result<T>(value(a) + value(b));
}
template <class T>
inline T sub(T a, T b) {
  return result<T>(value(a) - value(b));
}
template <class T>
inline T mul(T a, T b) {
  return result<T>(value(a) * value(b));
}
template <class T>
inline T div(T a, T b) {
  return result<T>(value(a) / value(b));
}
template <class T>
inline T fma(T a, T b, T c) {
  return result<T>(sum_to_odd(value(a) * value(b), value(c)));
}

// Clamped to [+0, 1]; NaN and -0 become +0.
template <class T>
inline T saturate(T r) {
  const double v = value(r);
  if (!(v > 0)) return from_bits16<T>(0);
  return v > 1 ? from_bits16<T>(format_t<T>::one) : r;
}

// Negative values and -0 become +0; NaN stays NaN.
template <class T>
inline T relu(T r) {
  const double v = value(r);
  if (v != v) return from_bits16<T>(format_t<T>::canonical_nan);
  return v > 0 ? r : from_bits16<T>(0);
}

template <class T>
inline T neg(T a) {
  return from_bits16<T>(static_cast<std::uint16_t>(bits16(a) ^ format_t<T>::sign));
}
template <class T>
inline T abs(T a) {
  return from_bits16<T>(static_cast<std::uint16_t>(bits16(a) & ~format_t<T>::sign));
}

template <class T>
inline bool isnan(T a) {
  return (bits16(a) & ~format_t<T>::sign) > format_t<T>::inf;
}
template <class T>
inline int isinf(T a) {
  const std::uint16_t b = bits16(a);
  if ((b & ~format_t<T>::sign) != format_t<T>::inf) return 0;
  return (b & format_t<T>::sign) != 0 ? -1 : 1;
}

// max and min: a NaN operand gives the other one, two NaNs the canonical NaN;
// +0 is above -0. The _nan forms give the canonical NaN for any NaN operand.
template <class T>
inline T max(T a, T b, bool nan_wins) {
  if (isnan(a) || isnan(b)) {
    if (nan_wins || (isnan(a) && isnan(b))) return from_bits16<T>(format_t<T>::canonical_nan);
    return isnan(a) ? b : a;
  }
  const double x = value(a), y = value(b);
  if (x == y) return std::signbit(x) ? b : a;
  return x > y ? a : b;
}
template <class T>
inline T min(T a, T b, bool nan_wins) {
  if (isnan(a) || isnan(b)) {
    if (nan_wins || (isnan(a) && isnan(b))) return from_bits16<T>(format_t<T>::canonical_nan);
    return isnan(a) ? b : a;
  }
  const double x = value(a), y = value(b);
  if (x == y) return std::signbit(x) ? a : b;
  return x < y ? a : b;
}

enum class compare { eq, ne, lt, le, gt, ge, equ, neu, ltu, leu, gtu, geu };

// The ordered comparisons are false when either is NaN, the unordered ones
// (u) true.
template <class T>
inline bool holds(compare c, T a, T b) {
  const double x = value(a), y = value(b);
  switch (c) {
    case compare::eq: return x == y;
    case compare::ne: return x < y || x > y;
    case compare::lt: return x < y;
    case compare::le: return x <= y;
    case compare::gt: return x > y;
    case compare::ge: return x >= y;
    case compare::equ: return !(x < y || x > y);
    case compare::neu: return x != y;
    case compare::ltu: return !(x >= y);
    case compare::leu: return !(x > y);
    case compare::gtu: return !(x <= y);
    case compare::geu: return !(x < y);
  }
  return false;
}

// 1.0 or 0.0, as the lane results of the comparisons of pairs.
template <class T>
inline T truth(bool b) {
  return from_bits16<T>(b ? format_t<T>::one : 0);
}

// The math functions: double's function, rounded once. The square root and
// the reciprocal are correctly rounded (see above); the others are as close
// as the C library's double functions make them.
enum class math { sqrt, rsqrt, rcp, exp, exp2, exp10, log, log2, log10, sin, cos, trunc, ceil, floor, rint };

template <class T>
inline T apply(math m, T a) {
  const double v = value(a);
  switch (m) {
    case math::sqrt: return result<T>(std::sqrt(v));
    case math::rsqrt: return result<T>(1.0 / std::sqrt(v));
    case math::rcp: return result<T>(1.0 / v);
    case math::exp: return result<T>(std::exp(v));
    case math::exp2: return result<T>(std::exp2(v));
    case math::exp10: return result<T>(std::pow(10.0, v));
    case math::log: return result<T>(std::log(v));
    case math::log2: return result<T>(std::log2(v));
    case math::log10: return result<T>(std::log10(v));
    case math::sin: return result<T>(std::sin(v));
    case math::cos: return result<T>(std::cos(v));
    case math::trunc: return result<T>(std::trunc(v));
    case math::ceil: return result<T>(std::ceil(v));
    case math::floor: return result<T>(std::floor(v));
    case math::rint: return result<T>(round_half_even(v));
  }
  return a;
}

// A shuffle moves a value's bytes through the warp exchange.
template <class V>
inline V shuffle_bytes(unsigned mask, V var, warp_op op, int arg, int width) {
  static_assert(sizeof(V) <= 8);
  std::uint64_t b = 0;
  std::memcpy(&b, &var, sizeof var);
  b = warp_exchange(mask, op, b, arg, width);
  V out;
  std::memcpy(static_cast<void*>(&out), &b, sizeof out);
  return out;
}

}  // namespace zivirad::hostrt::detail

// The names CUDA gives both formats' scalars (T) and pairs (T2), as overloads.
// clang-format off
#define ZIVIRAD_HOSTRT_NARROW_BINARY(T, name, body) \
  inline T name(const T a, const T b) { return ::zivirad::hostrt::detail::body; }
#define ZIVIRAD_HOSTRT_NARROW_COMPARE(T, name, c) \
  inline bool name(const T a, const T b) { return ::zivirad::hostrt::detail::holds(::zivirad::hostrt::detail::compare::c, a, b); }
#define ZIVIRAD_HOSTRT_NARROW_MATH(T, name, m) \
  inline T name(const T a) { return ::zivirad::hostrt::detail::apply(::zivirad::hostrt::detail::math::m, a); }

#define ZIVIRAD_HOSTRT_NARROW_SCALAR_FUNCTIONS(T)                                                          \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hadd, add(a, b))                                                       \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hsub, sub(a, b))                                                       \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmul, mul(a, b))                                                       \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hdiv, div(a, b))                                                       \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hadd_rn, add(a, b))                                                    \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hsub_rn, sub(a, b))                                                    \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmul_rn, mul(a, b))                                                    \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hadd_sat, saturate(::zivirad::hostrt::detail::add(a, b)))              \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hsub_sat, saturate(::zivirad::hostrt::detail::sub(a, b)))              \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmul_sat, saturate(::zivirad::hostrt::detail::mul(a, b)))              \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmax, max(a, b, false))                                                \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmin, min(a, b, false))                                                \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmax_nan, max(a, b, true))                                             \
  ZIVIRAD_HOSTRT_NARROW_BINARY(T, __hmin_nan, min(a, b, true))                                             \
  inline T __hfma(const T a, const T b, const T c) { return ::zivirad::hostrt::detail::fma(a, b, c); }     \
  inline T __hfma_sat(const T a, const T b, const T c) {                                                   \
    return ::zivirad::hostrt::detail::saturate(::zivirad::hostrt::detail::fma(a, b, c));                   \
  }                                                                                                        \
  inline T __hfma_relu(const T a, const T b, const T c) {                                                  \
    return ::zivirad::hostrt::detail::relu(::zivirad::hostrt::detail::fma(a, b, c));                       \
  }                                                                                                        \
  inline T __hneg(const T a) { return ::zivirad::hostrt::detail::neg(a); }                                 \
  inline T __habs(const T a) { return ::zivirad::hostrt::detail::abs(a); }                                 \
  inline bool __hisnan(const T a) { return ::zivirad::hostrt::detail::isnan(a); }                          \
  inline int __hisinf(const T a) { return ::zivirad::hostrt::detail::isinf(a); }                           \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __heq, eq)                                                              \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hne, ne)                                                              \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hlt, lt)                                                              \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hle, le)                                                              \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hgt, gt)                                                              \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hge, ge)                                                              \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hequ, equ)                                                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hneu, neu)                                                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hltu, ltu)                                                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hleu, leu)                                                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hgtu, gtu)                                                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE(T, __hgeu, geu)                                                            \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hsqrt, sqrt)                                                               \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hrsqrt, rsqrt)                                                             \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hrcp, rcp)                                                                 \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hexp, exp)                                                                 \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hexp2, exp2)                                                               \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hexp10, exp10)                                                             \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hlog, log)                                                                 \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hlog2, log2)                                                               \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hlog10, log10)                                                             \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hsin, sin)                                                                 \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hcos, cos)                                                                 \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, htrunc, trunc)                                                             \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hceil, ceil)                                                               \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hfloor, floor)                                                             \
  ZIVIRAD_HOSTRT_NARROW_MATH(T, hrint, rint)

// A pair's function: each lane through the scalar one.
#define ZIVIRAD_HOSTRT_NARROW_LANES2(T2, name, scalar) \
  inline T2 name(const T2 a, const T2 b) { return T2(scalar(a.x, b.x), scalar(a.y, b.y)); }
#define ZIVIRAD_HOSTRT_NARROW_LANES1(T2, name, scalar) \
  inline T2 name(const T2 a) { return T2(scalar(a.x), scalar(a.y)); }
// Comparisons of pairs: lanes of 1.0 or 0.0, a mask of 0xFFFF lanes, or both lanes true.
#define ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, name, bname, mname, scalar)                                          \
  inline T2 name(const T2 a, const T2 b) {                                                                         \
    return T2(::zivirad::hostrt::detail::truth<T>(scalar(a.x, b.x)),                                               \
              ::zivirad::hostrt::detail::truth<T>(scalar(a.y, b.y)));                                              \
  }                                                                                                                \
  inline bool bname(const T2 a, const T2 b) { return scalar(a.x, b.x) && scalar(a.y, b.y); }                       \
  inline unsigned mname(const T2 a, const T2 b) {                                                                  \
    return (scalar(a.x, b.x) ? 0xFFFFu : 0u) | (scalar(a.y, b.y) ? 0xFFFF0000u : 0u);                              \
  }

#define ZIVIRAD_HOSTRT_NARROW_PAIR_FUNCTIONS(T, T2)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hadd2, __hadd)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hsub2, __hsub)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmul2, __hmul)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __h2div, __hdiv)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hadd2_rn, __hadd)                                                      \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hsub2_rn, __hsub)                                                      \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmul2_rn, __hmul)                                                      \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hadd2_sat, __hadd_sat)                                                 \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hsub2_sat, __hsub_sat)                                                 \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmul2_sat, __hmul_sat)                                                 \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmax2, __hmax)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmin2, __hmin)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmax2_nan, __hmax_nan)                                                 \
  ZIVIRAD_HOSTRT_NARROW_LANES2(T2, __hmin2_nan, __hmin_nan)                                                 \
  inline T2 __hfma2(const T2 a, const T2 b, const T2 c) { return T2(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y)); } \
  inline T2 __hfma2_sat(const T2 a, const T2 b, const T2 c) {                                               \
    return T2(__hfma_sat(a.x, b.x, c.x), __hfma_sat(a.y, b.y, c.y));                                        \
  }                                                                                                         \
  inline T2 __hfma2_relu(const T2 a, const T2 b, const T2 c) {                                              \
    return T2(__hfma_relu(a.x, b.x, c.x), __hfma_relu(a.y, b.y, c.y));                                      \
  }                                                                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, __hneg2, __hneg)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, __habs2, __habs)                                                         \
  inline T2 __hisnan2(const T2 a) {                                                                         \
    return T2(::zivirad::hostrt::detail::truth<T>(__hisnan(a.x)), ::zivirad::hostrt::detail::truth<T>(__hisnan(a.y))); \
  }                                                                                                         \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __heq2, __hbeq2, __heq2_mask, __heq)                                \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hne2, __hbne2, __hne2_mask, __hne)                                \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hlt2, __hblt2, __hlt2_mask, __hlt)                                \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hle2, __hble2, __hle2_mask, __hle)                                \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hgt2, __hbgt2, __hgt2_mask, __hgt)                                \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hge2, __hbge2, __hge2_mask, __hge)                                \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hequ2, __hbequ2, __hequ2_mask, __hequ)                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hneu2, __hbneu2, __hneu2_mask, __hneu)                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hltu2, __hbltu2, __hltu2_mask, __hltu)                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hleu2, __hbleu2, __hleu2_mask, __hleu)                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hgtu2, __hbgtu2, __hgtu2_mask, __hgtu)                            \
  ZIVIRAD_HOSTRT_NARROW_COMPARE2(T, T2, __hgeu2, __hbgeu2, __hgeu2_mask, __hgeu)                            \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2sqrt, hsqrt)                                                           \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2rsqrt, hrsqrt)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2rcp, hrcp)                                                             \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2exp, hexp)                                                             \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2exp2, hexp2)                                                           \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2exp10, hexp10)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2log, hlog)                                                             \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2log2, hlog2)                                                           \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2log10, hlog10)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2sin, hsin)                                                             \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2cos, hcos)                                                             \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2trunc, htrunc)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2ceil, hceil)                                                           \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2floor, hfloor)                                                         \
  ZIVIRAD_HOSTRT_NARROW_LANES1(T2, h2rint, hrint)

// Warp shuffles (through the block runner's warp exchange) and atomicAdd (a
// compare-and-swap loop; a pair's word is updated whole, so each lane is
// atomic on its own, as CUDA promises) for a scalar or a pair type V.
#define ZIVIRAD_HOSTRT_NARROW_WARP_AND_ATOMIC(V, add)                                                    \
  inline V __shfl_sync(unsigned mask, V var, int srcLane, int width = warpSize) {                         \
    return ::zivirad::hostrt::detail::shuffle_bytes(mask, var, ::zivirad::hostrt::detail::warp_shfl_idx,  \
                                                    srcLane, width);                                      \
  }                                                                                                       \
  inline V __shfl_up_sync(unsigned mask, V var, unsigned delta, int width = warpSize) {                   \
    return ::zivirad::hostrt::detail::shuffle_bytes(mask, var, ::zivirad::hostrt::detail::warp_shfl_up,   \
                                                    static_cast<int>(delta), width);                      \
  }                                                                                                       \
  inline V __shfl_down_sync(unsigned mask, V var, unsigned delta, int width = warpSize) {                 \
    return ::zivirad::hostrt::detail::shuffle_bytes(mask, var, ::zivirad::hostrt::detail::warp_shfl_down, \
                                                    static_cast<int>(delta), width);                      \
  }                                                                                                       \
  inline V __shfl_xor_sync(unsigned mask, V var, int laneMask, int width = warpSize) {                    \
    return ::zivirad::hostrt::detail::shuffle_bytes(mask, var, ::zivirad::hostrt::detail::warp_shfl_xor,  \
                                                    laneMask, width);                                     \
  }                                                                                                       \
  inline V atomicAdd(V* address, V val) {                                                                 \
    return ::zivirad::hostrt::detail::atomic_update(address, [val](V old) { return add(old, val); });     \
  }

// The cache-hinted loads and stores of a scalar or a pair type V: plain
// loads and stores on the host.
#define ZIVIRAD_HOSTRT_NARROW_LOAD(V, name) \
  inline V name(const V* ptr) { return *ptr; }
#define ZIVIRAD_HOSTRT_NARROW_STORE(V, name) \
  inline void name(V* ptr, const V value) { *ptr = value; }
#define ZIVIRAD_HOSTRT_NARROW_LOADS_AND_STORES(V) \
  ZIVIRAD_HOSTRT_NARROW_LOAD(V, __ldg)            \
  ZIVIRAD_HOSTRT_NARROW_LOAD(V, __ldcg)           \
  ZIVIRAD_HOSTRT_NARROW_LOAD(V, __ldca)           \
  ZIVIRAD_HOSTRT_NARROW_LOAD(V, __ldcs)           \
  ZIVIRAD_HOSTRT_NARROW_LOAD(V, __ldlu)           \
  ZIVIRAD_HOSTRT_NARROW_LOAD(V, __ldcv)           \
  ZIVIRAD_HOSTRT_NARROW_STORE(V, __stwb)          \
  ZIVIRAD_HOSTRT_NARROW_STORE(V, __stcg)          \
  ZIVIRAD_HOSTRT_NARROW_STORE(V, __stcs)          \
  ZIVIRAD_HOSTRT_NARROW_STORE(V, __stwt)

// Operators of a scalar or a pair type V: arithmetic through add/sub/mul/div
// and neg, comparisons through the b-prefixed pair forms or the scalar ones.
#define ZIVIRAD_HOSTRT_NARROW_ARITHMETIC_OPERATORS(V, add, sub, mul, div, neg, one)                  \
  inline V operator+(const V& a, const V& b) { return add(a, b); }                                   \
  inline V operator-(const V& a, const V& b) { return sub(a, b); }                                   \
  inline V operator*(const V& a, const V& b) { return mul(a, b); }                                   \
  inline V operator/(const V& a, const V& b) { return div(a, b); }                                   \
  inline V& operator+=(V& a, const V& b) { return a = add(a, b); }                                   \
  inline V& operator-=(V& a, const V& b) { return a = sub(a, b); }                                   \
  inline V& operator*=(V& a, const V& b) { return a = mul(a, b); }                                   \
  inline V& operator/=(V& a, const V& b) { return a = div(a, b); }                                   \
  inline V& operator++(V& a) { return a = add(a, one); }                                             \
  inline V& operator--(V& a) { return a = sub(a, one); }                                             \
  inline V operator++(V& a, int) {                                                                   \
    const V old = a;                                                                                 \
    a = add(a, one);                                                                                 \
    return old;                                                                                      \
  }                                                                                                  \
  inline V operator--(V& a, int) {                                                                   \
    const V old = a;                                                                                 \
    a = sub(a, one);                                                                                 \
    return old;                                                                                      \
  }                                                                                                  \
  inline V operator+(const V& a) { return a; }                                                       \
  inline V operator-(const V& a) { return neg(a); }

#define ZIVIRAD_HOSTRT_NARROW_COMPARISON_OPERATORS(V, eq, neu, lt, le, gt, ge) \
  inline bool operator==(const V& a, const V& b) { return eq(a, b); }          \
  inline bool operator!=(const V& a, const V& b) { return neu(a, b); }         \
  inline bool operator<(const V& a, const V& b) { return lt(a, b); }           \
  inline bool operator<=(const V& a, const V& b) { return le(a, b); }          \
  inline bool operator>(const V& a, const V& b) { return gt(a, b); }           \
  inline bool operator>=(const V& a, const V& b) { return ge(a, b); }
// clang-format on
