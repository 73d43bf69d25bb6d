// hostrt: CUDA's device intrinsics: fast math (__expf, ...), arithmetic in a
// named rounding mode (__fadd_rz, __ddiv_ru, ...), conversions with a rounding
// mode, bit casts, and the integer intrinsics (__mulhi, __byte_perm, __dp4a, ...).
//
// The fast intrinsics return the accurate result of the function they stand
// for (CUDA only bounds their error). The _rz, _ru and _rd arithmetic forms set
// the rounding mode around their one operation and restore the thread's own;
// the _rn forms use the thread's mode, which is to nearest unless host code
// changed it. Conversions round as named in any mode. No form is ever merged
// with a neighbouring operation into a fused multiply-add.
#pragma once

#include "zivirad/hostrt/device_math.hpp"
#include "zivirad/hostrt/vector_types.hpp"

#include <fenv.h>
#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zivirad::hostrt::detail::device_intrinsics {

// Hides v from the optimiser: what it holds is known only at run time, where
// the statement stands. Ordered with the calls around it (a volatile asm that
// clobbers memory), so an operation between two of them cannot be folded at
// compile time, nor moved across the rounding-mode changes beside them.
template <class T>
inline void opaque(T& v) {
  __asm__ volatile("" : "+x"(v) : : "memory");
}

// op(v...) computed with the rounding mode set to mode (an FE_ constant); the
// calling thread's mode is restored after it.
template <class Op, class T, class... More>
inline T with_rounding(int mode, Op op, T v, More... more) {
  const int saved = fegetround();
  fesetround(mode);
  opaque(v);
  (opaque(more), ...);
  T r = op(v, more...);
  opaque(r);
  fesetround(saved);
  return r;
}

// op(v...) rounded to nearest, the operands and the result kept apart from the
// code around them, so the compiler contracts nothing into or out of it.
template <class Op, class T, class... More>
inline T nearest(Op op, T v, More... more) {
  opaque(v);
  (opaque(more), ...);
  T r = op(v, more...);
  opaque(r);
  return r;
}

enum class rounding { rn, rz, ru, rd };

// The F nearest to v in direction m. v must be exact in long double, which
// holds every float, double and 64-bit integer; an infinite neighbour counts as
// 2^max_exponent when distances decide.
template <class F>
F round_to(long double v, rounding m) {
  const F r = static_cast<F>(v);  // one of the two neighbours of v
  const long double rv = r;
  if (rv == v || v != v) return r;
  const F lo = rv < v ? r : std::nextafter(r, -std::numeric_limits<F>::infinity());
  const F hi = rv < v ? std::nextafter(r, std::numeric_limits<F>::infinity()) : r;
  switch (m) {
    case rounding::rz: return v > 0 ? lo : hi;
    case rounding::ru: return hi;
    case rounding::rd: return lo;
    case rounding::rn: break;
  }
  const long double top = std::ldexp(1.0L, std::numeric_limits<F>::max_exponent);
  const long double vlo = std::isinf(lo) ? -top : static_cast<long double>(lo);
  const long double vhi = std::isinf(hi) ? top : static_cast<long double>(hi);
  const long double below = v - vlo, above = vhi - v;
  if (below != above) return below < above ? lo : hi;
  using Bits = std::conditional_t<sizeof(F) == 4, std::uint32_t, std::uint64_t>;
  Bits b;
  std::memcpy(&b, &lo, sizeof b);
  return (b & 1) == 0 ? lo : hi;  // a tie goes to the even significand
}

// x rounded in direction m to the integer type I: values outside I's range
// saturate to its least or greatest value; NaN gives 0 for a 32-bit I and
// 0x8000000000000000 for a 64-bit one (as half precision's conversions do).
template <class I, class F>
I to_integer(F x, rounding m) {
  if (x != x) return sizeof(I) == 8 ? static_cast<I>(std::uint64_t{1} << 63) : I(0);
  F r;
  switch (m) {
    case rounding::rz: r = std::trunc(x); break;
    case rounding::ru: r = std::ceil(x); break;
    case rounding::rd: r = std::floor(x); break;
    default:
      if constexpr (sizeof(F) == 4)
        r = __builtin_roundevenf(x);
      else
        r = __builtin_roundeven(x);
      break;
  }
  constexpr int digits = std::numeric_limits<I>::digits;  // 31 for int, 32 for unsigned, ...
  const F upper = std::ldexp(F(1), digits);               // the first value past I's range
  const F lower = std::numeric_limits<I>::is_signed ? -upper : F(0);
  if (r < lower) return std::numeric_limits<I>::min();
  if (r >= upper) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}

}  // namespace zivirad::hostrt::detail::device_intrinsics

// ---- fast math: the accurate functions ----

inline float __expf(float x) { return ::expf(x); }
inline float __exp10f(float x) { return ::exp10f(x); }
inline float __logf(float x) { return ::logf(x); }
inline float __log2f(float x) { return ::log2f(x); }
inline float __log10f(float x) { return ::log10f(x); }
inline float __sinf(float x) { return ::sinf(x); }
inline float __cosf(float x) { return ::cosf(x); }
inline float __tanf(float x) { return ::tanf(x); }
inline float __powf(float x, float y) { return ::powf(x, y); }
inline void __sincosf(float x, float* sptr, float* cptr) { ::sincosf(x, sptr, cptr); }
inline float __fdividef(float x, float y) { return fdividef(x, y); }
inline float __saturatef(float x) { return saturate(x); }
// 1 / sqrt(x) rounded once to nearest.
inline float __frsqrt_rn(float x) { return rsqrtf(x); }

// ---- arithmetic in a named rounding mode ----

#define ZIVIRAD_HOSTRT_ROUNDED(name, T, params, args, expr)                                       \
  inline T name##_rn params {                                                                     \
    return zivirad::hostrt::detail::device_intrinsics::nearest([] params { return expr; }, args); \
  }                                                                                               \
  inline T name##_rz params {                                                                     \
    return zivirad::hostrt::detail::device_intrinsics::with_rounding(                             \
        FE_TOWARDZERO, [] params { return expr; }, args);                                         \
  }                                                                                               \
  inline T name##_ru params {                                                                     \
    return zivirad::hostrt::detail::device_intrinsics::with_rounding(                             \
        FE_UPWARD, [] params { return expr; }, args);                                             \
  }                                                                                               \
  inline T name##_rd params {                                                                     \
    return zivirad::hostrt::detail::device_intrinsics::with_rounding(                             \
        FE_DOWNWARD, [] params { return expr; }, args);                                           \
  }
#define ZIVIRAD_HOSTRT_ARGS(...) __VA_ARGS__

ZIVIRAD_HOSTRT_ROUNDED(__fadd, float, (float x, float y), ZIVIRAD_HOSTRT_ARGS(x, y), x + y)
ZIVIRAD_HOSTRT_ROUNDED(__fsub, float, (float x, float y), ZIVIRAD_HOSTRT_ARGS(x, y), x - y)
ZIVIRAD_HOSTRT_ROUNDED(__fmul, float, (float x, float y), ZIVIRAD_HOSTRT_ARGS(x, y), x* y)
ZIVIRAD_HOSTRT_ROUNDED(__fdiv, float, (float x, float y), ZIVIRAD_HOSTRT_ARGS(x, y), x / y)
ZIVIRAD_HOSTRT_ROUNDED(__frcp, float, (float x), x, 1.0f / x)
ZIVIRAD_HOSTRT_ROUNDED(__fsqrt, float, (float x), x, std::sqrt(x))
ZIVIRAD_HOSTRT_ROUNDED(__fmaf, float, (float x, float y, float z), ZIVIRAD_HOSTRT_ARGS(x, y, z), std::fma(x, y, z))
ZIVIRAD_HOSTRT_ROUNDED(__fmaf_ieee, float, (float x, float y, float z), ZIVIRAD_HOSTRT_ARGS(x, y, z), std::fma(x, y, z))
ZIVIRAD_HOSTRT_ROUNDED(__dadd, double, (double x, double y), ZIVIRAD_HOSTRT_ARGS(x, y), x + y)
ZIVIRAD_HOSTRT_ROUNDED(__dsub, double, (double x, double y), ZIVIRAD_HOSTRT_ARGS(x, y), x - y)
ZIVIRAD_HOSTRT_ROUNDED(__dmul, double, (double x, double y), ZIVIRAD_HOSTRT_ARGS(x, y), x* y)
ZIVIRAD_HOSTRT_ROUNDED(__ddiv, double, (double x, double y), ZIVIRAD_HOSTRT_ARGS(x, y), x / y)
ZIVIRAD_HOSTRT_ROUNDED(__drcp, double, (double x), x, 1.0 / x)
ZIVIRAD_HOSTRT_ROUNDED(__dsqrt, double, (double x), x, std::sqrt(x))
ZIVIRAD_HOSTRT_ROUNDED(__fma, double, (double x, double y, double z), ZIVIRAD_HOSTRT_ARGS(x, y, z), std::fma(x, y, z))
#undef ZIVIRAD_HOSTRT_ARGS
#undef ZIVIRAD_HOSTRT_ROUNDED

// ---- conversions ----
//
// To an integer: a value whose rounding falls outside the type saturates to
// its least or greatest value (0 for a negative value and an unsigned type),
// as the GPU's conversions do. NaN gives 0 for the 32-bit types and
// 0x8000000000000000 for the 64-bit ones, as CUDA documents for its half
// precision conversions.

#define ZIVIRAD_HOSTRT_CONVERT(name, From, To, how)                   \
  inline To name##_rn(From x) {                                       \
    return zivirad::hostrt::detail::device_intrinsics::how<To>(       \
        x, zivirad::hostrt::detail::device_intrinsics::rounding::rn); \
  }                                                                   \
  inline To name##_rz(From x) {                                       \
    return zivirad::hostrt::detail::device_intrinsics::how<To>(       \
        x, zivirad::hostrt::detail::device_intrinsics::rounding::rz); \
  }                                                                   \
  inline To name##_ru(From x) {                                       \
    return zivirad::hostrt::detail::device_intrinsics::how<To>(       \
        x, zivirad::hostrt::detail::device_intrinsics::rounding::ru); \
  }                                                                   \
  inline To name##_rd(From x) {                                       \
    return zivirad::hostrt::detail::device_intrinsics::how<To>(       \
        x, zivirad::hostrt::detail::device_intrinsics::rounding::rd); \
  }

ZIVIRAD_HOSTRT_CONVERT(__float2int, float, int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__float2uint, float, unsigned int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__float2ll, float, long long int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__float2ull, float, unsigned long long int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__double2int, double, int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__double2uint, double, unsigned int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__double2ll, double, long long int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__double2ull, double, unsigned long long int, to_integer)
ZIVIRAD_HOSTRT_CONVERT(__int2float, int, float, round_to)
ZIVIRAD_HOSTRT_CONVERT(__uint2float, unsigned int, float, round_to)
ZIVIRAD_HOSTRT_CONVERT(__ll2float, long long int, float, round_to)
ZIVIRAD_HOSTRT_CONVERT(__ull2float, unsigned long long int, float, round_to)
ZIVIRAD_HOSTRT_CONVERT(__ll2double, long long int, double, round_to)
ZIVIRAD_HOSTRT_CONVERT(__ull2double, unsigned long long int, double, round_to)
ZIVIRAD_HOSTRT_CONVERT(__double2float, double, float, round_to)
#undef ZIVIRAD_HOSTRT_CONVERT

// Exact: every 32-bit integer is a double.
inline double __int2double_rn(int x) { return x; }
inline double __uint2double_rn(unsigned int x) { return x; }

// ---- bit casts ----

inline constexpr int __float_as_int(float x) { return __builtin_bit_cast(int, x); }
inline constexpr float __int_as_float(int x) { return __builtin_bit_cast(float, x); }
inline constexpr unsigned int __float_as_uint(float x) { return __builtin_bit_cast(unsigned int, x); }
inline constexpr float __uint_as_float(unsigned int x) { return __builtin_bit_cast(float, x); }
inline constexpr long long int __double_as_longlong(double x) { return __builtin_bit_cast(long long int, x); }
inline constexpr double __longlong_as_double(long long int x) { return __builtin_bit_cast(double, x); }
inline constexpr int __double2hiint(double x) {
  return static_cast<int>(static_cast<unsigned int>(__builtin_bit_cast(unsigned long long int, x) >> 32));
}
inline constexpr int __double2loint(double x) {
  return static_cast<int>(static_cast<unsigned int>(__builtin_bit_cast(unsigned long long int, x)));
}
inline constexpr double __hiloint2double(int hi, int lo) {
  return __builtin_bit_cast(
      double, static_cast<unsigned long long int>(static_cast<unsigned int>(hi)) << 32 | static_cast<unsigned int>(lo));
}

// ---- integer intrinsics ----
//
// Results that leave the type wrap, as the GPU's do.

// The low 32 bits of the product of the low 24 bits of x and y, taken as
// signed 24-bit numbers (unsigned for __umul24).
inline int __mul24(int x, int y) {
  const auto low24 = [](int v) {
    const std::uint32_t u = static_cast<std::uint32_t>(v) & 0xFFFFFFu;
    return static_cast<std::int64_t>(u) - ((u & 0x800000u) ? (std::int64_t{1} << 24) : 0);
  };
  return static_cast<int>(static_cast<std::uint32_t>(low24(x) * low24(y)));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) { return (x & 0xFFFFFFu) * (y & 0xFFFFFFu); }

// The high half of the double-width product.
inline int __mulhi(int x, int y) {
  return static_cast<int>(static_cast<std::uint64_t>(static_cast<std::int64_t>(x) * y) >> 32);
}
inline unsigned int __umulhi(unsigned int x, unsigned int y) {
  return static_cast<unsigned int>(static_cast<std::uint64_t>(x) * y >> 32);
}
inline long long int __mul64hi(long long int x, long long int y) {
  return static_cast<long long int>(static_cast<unsigned __int128>(static_cast<__int128>(x) * y) >> 64);
}
inline unsigned long long int __umul64hi(unsigned long long int x, unsigned long long int y) {
  return static_cast<unsigned long long int>(static_cast<unsigned __int128>(x) * y >> 64);
}

// The bits in reverse order.
inline unsigned int __brev(unsigned int x) {
  x = (x >> 1 & 0x55555555u) | (x & 0x55555555u) << 1;
  x = (x >> 2 & 0x33333333u) | (x & 0x33333333u) << 2;
  x = (x >> 4 & 0x0F0F0F0Fu) | (x & 0x0F0F0F0Fu) << 4;
  x = (x >> 8 & 0x00FF00FFu) | (x & 0x00FF00FFu) << 8;
  return x >> 16 | x << 16;
}
inline unsigned long long int __brevll(unsigned long long int x) {
  return static_cast<unsigned long long int>(__brev(static_cast<unsigned int>(x))) << 32 |
         __brev(static_cast<unsigned int>(x >> 32));
}

// Byte n of the result is the byte of {y, x} (bytes 0-3 from x, 4-7 from y)
// that bits 4n to 4n+2 of s name; where bit 4n+3 is set, that byte's sign
// fills it instead, as the GPU's byte permute does. The upper 16 bits of s are
// ignored.
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(y) << 32 | x;
  unsigned int r = 0;
  for (int n = 0; n < 4; ++n) {
    const unsigned int sel = s >> (4 * n) & 0xFu;
    unsigned int b = static_cast<unsigned int>(bytes >> (8 * (sel & 7u))) & 0xFFu;
    if (sel & 8u) b = (b & 0x80u) ? 0xFFu : 0u;
    r |= b << (8 * n);
  }
  return r;
}

// The 64-bit value hi:lo shifted left (the high word kept) or right (the low
// word kept) by shift mod 32, or by min(shift, 32) for the c forms.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
  const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
  return static_cast<unsigned int>(v << (shift & 31u) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
  const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
  return static_cast<unsigned int>(v << (shift < 32u ? shift : 32u) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
  const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
  return static_cast<unsigned int>(v >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
  const std::uint64_t v = static_cast<std::uint64_t>(hi) << 32 | lo;
  return static_cast<unsigned int>(v >> (shift < 32u ? shift : 32u));
}

// |x - y| + z.
inline unsigned int __sad(int x, int y, unsigned int z) {
  const std::int64_t d = static_cast<std::int64_t>(x) - y;
  return static_cast<unsigned int>(d < 0 ? -d : d) + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) { return (x > y ? x - y : y - x) + z; }

// (x + y) / 2 rounded down, and (x + y + 1) / 2 rounded down (the r forms),
// without overflow.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<std::int64_t>(x) + y) >> 1); }
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<std::int64_t>(x) + y + 1) >> 1); }
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
  return static_cast<unsigned int>((static_cast<std::uint64_t>(x) + y) >> 1);
}
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
  return static_cast<unsigned int>((static_cast<std::uint64_t>(x) + y + 1) >> 1);
}

namespace zivirad::hostrt::detail::device_intrinsics {
inline std::int32_t sbyte(unsigned int v, int n) { return static_cast<std::int8_t>(v >> (8 * n) & 0xFFu); }
inline std::uint32_t ubyte(unsigned int v, int n) { return v >> (8 * n) & 0xFFu; }
inline std::int32_t shalf(unsigned int v, int n) { return static_cast<std::int16_t>(v >> (16 * n) & 0xFFFFu); }
inline std::uint32_t uhalf(unsigned int v, int n) { return v >> (16 * n) & 0xFFFFu; }
template <class V>
unsigned int pack(V v) {
  unsigned int u;
  static_assert(sizeof v == sizeof u);
  std::memcpy(&u, &v, sizeof u);
  return u;
}
}  // namespace zivirad::hostrt::detail::device_intrinsics

// The four byte products of a and b summed with c (signed or unsigned bytes).
inline int __dp4a(int srcA, int srcB, int c) {
  using zivirad::hostrt::detail::device_intrinsics::sbyte;
  const unsigned a = static_cast<unsigned>(srcA), b = static_cast<unsigned>(srcB);
  std::uint32_t sum = static_cast<std::uint32_t>(c);
  for (int n = 0; n < 4; ++n) sum += static_cast<std::uint32_t>(sbyte(a, n) * sbyte(b, n));
  return static_cast<int>(sum);
}
inline unsigned int __dp4a(unsigned int srcA, unsigned int srcB, unsigned int c) {
  using zivirad::hostrt::detail::device_intrinsics::ubyte;
  for (int n = 0; n < 4; ++n) c += ubyte(srcA, n) * ubyte(srcB, n);
  return c;
}
inline int __dp4a(char4 srcA, char4 srcB, int c) {
  return __dp4a(static_cast<int>(zivirad::hostrt::detail::device_intrinsics::pack(srcA)),
                static_cast<int>(zivirad::hostrt::detail::device_intrinsics::pack(srcB)), c);
}
inline unsigned int __dp4a(uchar4 srcA, uchar4 srcB, unsigned int c) {
  return __dp4a(zivirad::hostrt::detail::device_intrinsics::pack(srcA),
                zivirad::hostrt::detail::device_intrinsics::pack(srcB), c);
}

// The two 16-bit halves of a times bytes 0 and 1 (lo) or 2 and 3 (hi) of b,
// summed with c.
#define ZIVIRAD_HOSTRT_DP2A(part, first)                                                               \
  inline int __dp2a_##part(int srcA, int srcB, int c) {                                                \
    using namespace zivirad::hostrt::detail::device_intrinsics;                                        \
    const unsigned a = static_cast<unsigned>(srcA), b = static_cast<unsigned>(srcB);                   \
    return static_cast<int>(static_cast<std::uint32_t>(c) +                                            \
                            static_cast<std::uint32_t>(shalf(a, 0) * sbyte(b, first)) +                \
                            static_cast<std::uint32_t>(shalf(a, 1) * sbyte(b, first + 1)));            \
  }                                                                                                    \
  inline unsigned int __dp2a_##part(unsigned int srcA, unsigned int srcB, unsigned int c) {            \
    using namespace zivirad::hostrt::detail::device_intrinsics;                                        \
    return c + uhalf(srcA, 0) * ubyte(srcB, first) + uhalf(srcA, 1) * ubyte(srcB, first + 1);          \
  }                                                                                                    \
  inline int __dp2a_##part(short2 srcA, char4 srcB, int c) {                                           \
    return __dp2a_##part(static_cast<int>(zivirad::hostrt::detail::device_intrinsics::pack(srcA)),     \
                         static_cast<int>(zivirad::hostrt::detail::device_intrinsics::pack(srcB)), c); \
  }                                                                                                    \
  inline unsigned int __dp2a_##part(ushort2 srcA, uchar4 srcB, unsigned int c) {                       \
    return __dp2a_##part(zivirad::hostrt::detail::device_intrinsics::pack(srcA),                       \
                         zivirad::hostrt::detail::device_intrinsics::pack(srcB), c);                   \
  }
ZIVIRAD_HOSTRT_DP2A(lo, 0)
ZIVIRAD_HOSTRT_DP2A(hi, 2)
#undef ZIVIRAD_HOSTRT_DP2A
