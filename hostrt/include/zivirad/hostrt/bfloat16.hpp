// hostrt: bfloat16 for kernels and host code on the host backend: CUDA's
// __nv_bfloat16 and __nv_bfloat162, their conversions in every rounding mode,
// arithmetic, comparisons, math, warp shuffles and atomicAdd. Include
// <cuda_bf16.h>.
//
// NaNs, negation and conversions to integers behave as for __half
// (<zivirad/hostrt/half.hpp> tells how).
#pragma once

#ifdef __NVCC__
#error "zivirad/hostrt/bfloat16.hpp is the host stand-in for CUDA's bfloat16: do not compile it with nvcc"
#endif  // __NVCC__

#include "zivirad/hostrt_device.hpp"

#define ZIVIRAD_HOSTRT_NARROW_FLOAT_INCLUDE 1
#include "zivirad/hostrt/detail/narrow_float.hpp"
#include "zivirad/hostrt/detail/narrow_ops.hpp"
#undef ZIVIRAD_HOSTRT_NARROW_FLOAT_INCLUDE

#if __has_include("zivirad/hostrt/vector_types.hpp")
#include "zivirad/hostrt/vector_types.hpp"
#define ZIVIRAD_HOSTRT_HAVE_FLOAT2 1
#endif  // __has_include("zivirad/hostrt/vector_types.hpp")

#include <cstdint>

#define __CUDA_BF16_TYPES_EXIST__

struct __nv_bfloat16_raw {
  unsigned short x;
};

struct alignas(4) __nv_bfloat162_raw {
  unsigned short x;
  unsigned short y;
};

namespace zivirad::hostrt::detail {
using b16 = bfloat16;
inline constexpr rounding b_rn = rounding::nearest;
inline constexpr rounding b_rz = rounding::toward_zero;
}  // namespace zivirad::hostrt::detail

struct alignas(2) __nv_bfloat16 {
 protected:
  unsigned short __x;

 public:
  __nv_bfloat16() = default;
  constexpr __nv_bfloat16(const __nv_bfloat16_raw& r) : __x(r.x) {}
  __nv_bfloat16& operator=(const __nv_bfloat16_raw& r) {
    __x = r.x;
    return *this;
  }
  constexpr operator __nv_bfloat16_raw() const { return __nv_bfloat16_raw{__x}; }

  __nv_bfloat16(float f) : __x(zivirad::hostrt::detail::from_float<zivirad::hostrt::detail::b16>(f)) {}
  __nv_bfloat16(double d) : __x(zivirad::hostrt::detail::from_double<zivirad::hostrt::detail::b16>(d)) {}
  __nv_bfloat16& operator=(float f) { return *this = __nv_bfloat16(f); }
  __nv_bfloat16& operator=(double d) { return *this = __nv_bfloat16(d); }
  operator float() const { return zivirad::hostrt::detail::to_float<zivirad::hostrt::detail::b16>(__x); }

#if !defined(__CUDA_NO_BFLOAT16_CONVERSIONS__)
  // From integers to nearest, to integers toward zero.
#define ZIVIRAD_HOSTRT_BF16_INTEGER(I)                                                                                \
  __nv_bfloat16(I v)                                                                                                  \
      : __x(zivirad::hostrt::detail::from_integer<zivirad::hostrt::detail::b16>(v, zivirad::hostrt::detail::b_rn)) {} \
  __nv_bfloat16& operator=(I v) { return *this = __nv_bfloat16(v); }                                                  \
  operator I() const {                                                                                                \
    return zivirad::hostrt::detail::to_integer<I, zivirad::hostrt::detail::b16>(__x, zivirad::hostrt::detail::b_rz);  \
  }
  ZIVIRAD_HOSTRT_BF16_INTEGER(short)
  ZIVIRAD_HOSTRT_BF16_INTEGER(unsigned short)
  ZIVIRAD_HOSTRT_BF16_INTEGER(int)
  ZIVIRAD_HOSTRT_BF16_INTEGER(unsigned int)
  ZIVIRAD_HOSTRT_BF16_INTEGER(long)
  ZIVIRAD_HOSTRT_BF16_INTEGER(unsigned long)
  ZIVIRAD_HOSTRT_BF16_INTEGER(long long)
  ZIVIRAD_HOSTRT_BF16_INTEGER(unsigned long long)
#undef ZIVIRAD_HOSTRT_BF16_INTEGER
  operator signed char() const {
    return zivirad::hostrt::detail::to_integer<signed char, zivirad::hostrt::detail::b16>(
        __x, zivirad::hostrt::detail::b_rz);
  }
  operator unsigned char() const {
    return zivirad::hostrt::detail::to_integer<unsigned char, zivirad::hostrt::detail::b16>(
        __x, zivirad::hostrt::detail::b_rz);
  }
  operator char() const {
    return zivirad::hostrt::detail::to_integer<char, zivirad::hostrt::detail::b16>(__x, zivirad::hostrt::detail::b_rz);
  }
  // False for both zeros, true for NaN.
  operator bool() const { return (__x & 0x7FFF) != 0; }
#endif  // !defined(__CUDA_NO_BFLOAT16_CONVERSIONS__)
};

struct alignas(4) __nv_bfloat162 {
  __nv_bfloat16 x;
  __nv_bfloat16 y;

  __nv_bfloat162() = default;
  constexpr __nv_bfloat162(const __nv_bfloat16& a, const __nv_bfloat16& b) : x(a), y(b) {}
  constexpr __nv_bfloat162(const __nv_bfloat162_raw& r) : x(__nv_bfloat16_raw{r.x}), y(__nv_bfloat16_raw{r.y}) {}
  __nv_bfloat162& operator=(const __nv_bfloat162_raw& r) { return *this = __nv_bfloat162(r); }
  constexpr operator __nv_bfloat162_raw() const {
    return __nv_bfloat162_raw{static_cast<__nv_bfloat16_raw>(x).x, static_cast<__nv_bfloat16_raw>(y).x};
  }
};

typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;

static_assert(sizeof(__nv_bfloat16) == 2 && alignof(__nv_bfloat16) == 2 && sizeof(__nv_bfloat16_raw) == 2 &&
              alignof(__nv_bfloat16_raw) == 2);
static_assert(sizeof(__nv_bfloat162) == 4 && alignof(__nv_bfloat162) == 4 && sizeof(__nv_bfloat162_raw) == 4 &&
              alignof(__nv_bfloat162_raw) == 4);
static_assert(std::is_trivially_copyable_v<__nv_bfloat16> && std::is_trivially_copyable_v<__nv_bfloat162>);
static_assert(std::is_trivially_default_constructible_v<__nv_bfloat16> &&
              std::is_trivially_default_constructible_v<__nv_bfloat162>);

template <>
struct zivirad::hostrt::detail::narrow_format_of<__nv_bfloat16> {
  using type = bfloat16;
};

// ---- conversions ----

#define ZIVIRAD_HOSTRT_BF16_FROM(name, From, from, mode)                                                          \
  inline __nv_bfloat16 name(const From v) {                                                                       \
    return zivirad::hostrt::detail::from_bits16<__nv_bfloat16>(                                                   \
        zivirad::hostrt::detail::from<zivirad::hostrt::detail::b16>(v, zivirad::hostrt::detail::rounding::mode)); \
  }
#define ZIVIRAD_HOSTRT_BF16_TO(name, To, mode)                                        \
  inline To name(const __nv_bfloat16 h) {                                             \
    return zivirad::hostrt::detail::to_integer<To, zivirad::hostrt::detail::b16>(     \
        zivirad::hostrt::detail::bits16(h), zivirad::hostrt::detail::rounding::mode); \
  }
// The four modes of one conversion from and to an integer type.
#define ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(from_int, to_int, I)          \
  ZIVIRAD_HOSTRT_BF16_FROM(from_int##_rn, I, from_integer, nearest)     \
  ZIVIRAD_HOSTRT_BF16_FROM(from_int##_rz, I, from_integer, toward_zero) \
  ZIVIRAD_HOSTRT_BF16_FROM(from_int##_rd, I, from_integer, down)        \
  ZIVIRAD_HOSTRT_BF16_FROM(from_int##_ru, I, from_integer, up)          \
  ZIVIRAD_HOSTRT_BF16_TO(to_int##_rn, I, nearest)                       \
  ZIVIRAD_HOSTRT_BF16_TO(to_int##_rz, I, toward_zero)                   \
  ZIVIRAD_HOSTRT_BF16_TO(to_int##_rd, I, down)                          \
  ZIVIRAD_HOSTRT_BF16_TO(to_int##_ru, I, up)

ZIVIRAD_HOSTRT_BF16_FROM(__float2bfloat16, float, from_float, nearest)
ZIVIRAD_HOSTRT_BF16_FROM(__float2bfloat16_rn, float, from_float, nearest)
ZIVIRAD_HOSTRT_BF16_FROM(__float2bfloat16_rz, float, from_float, toward_zero)
ZIVIRAD_HOSTRT_BF16_FROM(__float2bfloat16_rd, float, from_float, down)
ZIVIRAD_HOSTRT_BF16_FROM(__float2bfloat16_ru, float, from_float, up)
ZIVIRAD_HOSTRT_BF16_FROM(__double2bfloat16, double, from_double, nearest)
ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(__int2bfloat16, __bfloat162int, int)
ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(__uint2bfloat16, __bfloat162uint, unsigned int)
ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(__short2bfloat16, __bfloat162short, short)
ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(__ushort2bfloat16, __bfloat162ushort, unsigned short)
ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(__ll2bfloat16, __bfloat162ll, long long)
ZIVIRAD_HOSTRT_BF16_INTEGER_MODES(__ull2bfloat16, __bfloat162ull, unsigned long long)
ZIVIRAD_HOSTRT_BF16_TO(__bfloat162char_rz, signed char, toward_zero)
ZIVIRAD_HOSTRT_BF16_TO(__bfloat162uchar_rz, unsigned char, toward_zero)
#undef ZIVIRAD_HOSTRT_BF16_INTEGER_MODES
#undef ZIVIRAD_HOSTRT_BF16_TO
#undef ZIVIRAD_HOSTRT_BF16_FROM

inline float __bfloat162float(const __nv_bfloat16 h) { return static_cast<float>(h); }
inline __nv_bfloat162 __float2bfloat162_rn(const float a) {
  return __nv_bfloat162(__float2bfloat16_rn(a), __float2bfloat16_rn(a));
}
inline __nv_bfloat162 __floats2bfloat162_rn(const float a, const float b) {
  return __nv_bfloat162(__float2bfloat16_rn(a), __float2bfloat16_rn(b));
}
inline float __low2float(const __nv_bfloat162 a) { return __bfloat162float(a.x); }
inline float __high2float(const __nv_bfloat162 a) { return __bfloat162float(a.y); }
#if ZIVIRAD_HOSTRT_HAVE_FLOAT2
inline __nv_bfloat162 __float22bfloat162_rn(const float2 a) { return __floats2bfloat162_rn(a.x, a.y); }
inline float2 __bfloat1622float2(const __nv_bfloat162 a) { return make_float2(__low2float(a), __high2float(a)); }
#endif  // ZIVIRAD_HOSTRT_HAVE_FLOAT2

inline short __bfloat16_as_short(const __nv_bfloat16 h) {
  return static_cast<short>(zivirad::hostrt::detail::bits16(h));
}
inline unsigned short __bfloat16_as_ushort(const __nv_bfloat16 h) { return zivirad::hostrt::detail::bits16(h); }
inline __nv_bfloat16 __short_as_bfloat16(const short i) {
  return zivirad::hostrt::detail::from_bits16<__nv_bfloat16>(static_cast<std::uint16_t>(i));
}
inline __nv_bfloat16 __ushort_as_bfloat16(const unsigned short i) {
  return zivirad::hostrt::detail::from_bits16<__nv_bfloat16>(i);
}

inline __nv_bfloat16 __low2bfloat16(const __nv_bfloat162 a) { return a.x; }
inline __nv_bfloat16 __high2bfloat16(const __nv_bfloat162 a) { return a.y; }
inline __nv_bfloat162 __halves2bfloat162(const __nv_bfloat16 a, const __nv_bfloat16 b) { return __nv_bfloat162(a, b); }
inline __nv_bfloat162 __lows2bfloat162(const __nv_bfloat162 a, const __nv_bfloat162 b) {
  return __nv_bfloat162(a.x, b.x);
}
inline __nv_bfloat162 __highs2bfloat162(const __nv_bfloat162 a, const __nv_bfloat162 b) {
  return __nv_bfloat162(a.y, b.y);
}
inline __nv_bfloat162 __bfloat162bfloat162(const __nv_bfloat16 a) { return __nv_bfloat162(a, a); }
inline __nv_bfloat162 __low2bfloat162(const __nv_bfloat162 a) { return __nv_bfloat162(a.x, a.x); }
inline __nv_bfloat162 __high2bfloat162(const __nv_bfloat162 a) { return __nv_bfloat162(a.y, a.y); }
inline __nv_bfloat162 __lowhigh2highlow(const __nv_bfloat162 a) { return __nv_bfloat162(a.y, a.x); }
inline __nv_bfloat162 make_bfloat162(const __nv_bfloat16 x, const __nv_bfloat16 y) { return __nv_bfloat162(x, y); }

// ---- arithmetic, comparisons, math, shuffles, atomics, loads and stores ----

ZIVIRAD_HOSTRT_NARROW_SCALAR_FUNCTIONS(__nv_bfloat16)
ZIVIRAD_HOSTRT_NARROW_PAIR_FUNCTIONS(__nv_bfloat16, __nv_bfloat162)
ZIVIRAD_HOSTRT_NARROW_WARP_AND_ATOMIC(__nv_bfloat16, __hadd)
ZIVIRAD_HOSTRT_NARROW_WARP_AND_ATOMIC(__nv_bfloat162, __hadd2)
ZIVIRAD_HOSTRT_NARROW_LOADS_AND_STORES(__nv_bfloat16)
ZIVIRAD_HOSTRT_NARROW_LOADS_AND_STORES(__nv_bfloat162)

#if !defined(__CUDA_NO_BFLOAT16_OPERATORS__)
ZIVIRAD_HOSTRT_NARROW_ARITHMETIC_OPERATORS(__nv_bfloat16, __hadd, __hsub, __hmul, __hdiv, __hneg,
                                           __ushort_as_bfloat16(zivirad::hostrt::detail::b16::one))
ZIVIRAD_HOSTRT_NARROW_COMPARISON_OPERATORS(__nv_bfloat16, __heq, __hneu, __hlt, __hle, __hgt, __hge)
#endif  // !defined(__CUDA_NO_BFLOAT16_OPERATORS__)
#if !defined(__CUDA_NO_BFLOAT162_OPERATORS__)
ZIVIRAD_HOSTRT_NARROW_ARITHMETIC_OPERATORS(
    __nv_bfloat162, __hadd2, __hsub2, __hmul2, __h2div, __hneg2,
    __bfloat162bfloat162(__ushort_as_bfloat16(zivirad::hostrt::detail::b16::one)))
ZIVIRAD_HOSTRT_NARROW_COMPARISON_OPERATORS(__nv_bfloat162, __hbeq2, __hbneu2, __hblt2, __hble2, __hbgt2, __hbge2)
#endif  // !defined(__CUDA_NO_BFLOAT162_OPERATORS__)

// ---- constants ----

#define CUDART_INF_BF16 __ushort_as_bfloat16((unsigned short)0x7F80U)
#define CUDART_NAN_BF16 __ushort_as_bfloat16((unsigned short)0x7FFFU)
#define CUDART_MIN_DENORM_BF16 __ushort_as_bfloat16((unsigned short)0x0001U)
#define CUDART_MAX_NORMAL_BF16 __ushort_as_bfloat16((unsigned short)0x7F7FU)
#define CUDART_NEG_ZERO_BF16 __ushort_as_bfloat16((unsigned short)0x8000U)
#define CUDART_ZERO_BF16 __ushort_as_bfloat16((unsigned short)0x0000U)
#define CUDART_ONE_BF16 __ushort_as_bfloat16((unsigned short)0x3F80U)
