// hostrt: IEEE binary16 for kernels and host code on the host backend: CUDA's
// __half and __half2, their conversions in every rounding mode, arithmetic,
// comparisons, math, warp shuffles and atomicAdd. Include <cuda_fp16.h>.
//
// Conversions keep a NaN's sign and the leading bits of its payload (a float
// NaN whose leading ten payload bits are zero becomes the quiet NaN of its
// sign); arithmetic and math give the canonical NaN 0x7FFF. __hneg and
// __habs flip or clear the sign bit alone, NaNs included. Conversions to
// integers saturate, and give 0 for NaN (0x8000000000000000 in 64 bits).
#pragma once

#ifdef __NVCC__
#error "zivirad/hostrt/half.hpp is the host stand-in for CUDA's half precision: do not compile it with nvcc"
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

#define __CUDA_FP16_TYPES_EXIST__

struct __half_raw {
  unsigned short x;
};

struct alignas(4) __half2_raw {
  unsigned short x;
  unsigned short y;
};

namespace zivirad::hostrt::detail {
using h16 = binary16;
inline constexpr rounding h_rn = rounding::nearest;
inline constexpr rounding h_rz = rounding::toward_zero;
}  // namespace zivirad::hostrt::detail

struct alignas(2) __half {
 protected:
  unsigned short __x;

 public:
  __half() = default;
  constexpr __half(const __half_raw& r) : __x(r.x) {}
  __half& operator=(const __half_raw& r) {
    __x = r.x;
    return *this;
  }
  constexpr operator __half_raw() const { return __half_raw{__x}; }

  __half(float f) : __x(zivirad::hostrt::detail::from_float<zivirad::hostrt::detail::h16>(f)) {}
  __half(double d) : __x(zivirad::hostrt::detail::from_double<zivirad::hostrt::detail::h16>(d)) {}
  __half& operator=(float f) { return *this = __half(f); }
  __half& operator=(double d) { return *this = __half(d); }
  operator float() const { return zivirad::hostrt::detail::to_float<zivirad::hostrt::detail::h16>(__x); }

#if !defined(__CUDA_NO_HALF_CONVERSIONS__)
  // From integers to nearest, to integers toward zero.
#define ZIVIRAD_HOSTRT_HALF_INTEGER(I)                                                                                \
  __half(I v)                                                                                                         \
      : __x(zivirad::hostrt::detail::from_integer<zivirad::hostrt::detail::h16>(v, zivirad::hostrt::detail::h_rn)) {} \
  __half& operator=(I v) { return *this = __half(v); }                                                                \
  operator I() const {                                                                                                \
    return zivirad::hostrt::detail::to_integer<I, zivirad::hostrt::detail::h16>(__x, zivirad::hostrt::detail::h_rz);  \
  }
  ZIVIRAD_HOSTRT_HALF_INTEGER(short)
  ZIVIRAD_HOSTRT_HALF_INTEGER(unsigned short)
  ZIVIRAD_HOSTRT_HALF_INTEGER(int)
  ZIVIRAD_HOSTRT_HALF_INTEGER(unsigned int)
  ZIVIRAD_HOSTRT_HALF_INTEGER(long)
  ZIVIRAD_HOSTRT_HALF_INTEGER(unsigned long)
  ZIVIRAD_HOSTRT_HALF_INTEGER(long long)
  ZIVIRAD_HOSTRT_HALF_INTEGER(unsigned long long)
#undef ZIVIRAD_HOSTRT_HALF_INTEGER
  operator signed char() const {
    return zivirad::hostrt::detail::to_integer<signed char, zivirad::hostrt::detail::h16>(
        __x, zivirad::hostrt::detail::h_rz);
  }
  operator unsigned char() const {
    return zivirad::hostrt::detail::to_integer<unsigned char, zivirad::hostrt::detail::h16>(
        __x, zivirad::hostrt::detail::h_rz);
  }
  operator char() const {
    return zivirad::hostrt::detail::to_integer<char, zivirad::hostrt::detail::h16>(__x, zivirad::hostrt::detail::h_rz);
  }
  // False for both zeros, true for NaN.
  operator bool() const { return (__x & 0x7FFF) != 0; }
#endif  // !defined(__CUDA_NO_HALF_CONVERSIONS__)
};

struct alignas(4) __half2 {
  __half x;
  __half y;

  __half2() = default;
  constexpr __half2(const __half& a, const __half& b) : x(a), y(b) {}
  constexpr __half2(const __half2_raw& r) : x(__half_raw{r.x}), y(__half_raw{r.y}) {}
  __half2& operator=(const __half2_raw& r) { return *this = __half2(r); }
  constexpr operator __half2_raw() const {
    return __half2_raw{static_cast<__half_raw>(x).x, static_cast<__half_raw>(y).x};
  }
};

typedef __half half;
typedef __half2 half2;

static_assert(sizeof(__half) == 2 && alignof(__half) == 2 && sizeof(__half_raw) == 2 && alignof(__half_raw) == 2);
static_assert(sizeof(__half2) == 4 && alignof(__half2) == 4 && sizeof(__half2_raw) == 4 && alignof(__half2_raw) == 4);
static_assert(std::is_trivially_copyable_v<__half> && std::is_trivially_copyable_v<__half2>);
static_assert(std::is_trivially_default_constructible_v<__half> && std::is_trivially_default_constructible_v<__half2>);

template <>
struct zivirad::hostrt::detail::narrow_format_of<__half> {
  using type = binary16;
};

// ---- conversions ----

#define ZIVIRAD_HOSTRT_HALF_FROM(name, From, from, mode)                                                          \
  inline __half name(const From v) {                                                                              \
    return zivirad::hostrt::detail::from_bits16<__half>(                                                          \
        zivirad::hostrt::detail::from<zivirad::hostrt::detail::h16>(v, zivirad::hostrt::detail::rounding::mode)); \
  }
#define ZIVIRAD_HOSTRT_HALF_TO(name, To, mode)                                        \
  inline To name(const __half h) {                                                    \
    return zivirad::hostrt::detail::to_integer<To, zivirad::hostrt::detail::h16>(     \
        zivirad::hostrt::detail::bits16(h), zivirad::hostrt::detail::rounding::mode); \
  }
// The four modes of one conversion from and to an integer type.
#define ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(from_int, to_int, I)          \
  ZIVIRAD_HOSTRT_HALF_FROM(from_int##_rn, I, from_integer, nearest)     \
  ZIVIRAD_HOSTRT_HALF_FROM(from_int##_rz, I, from_integer, toward_zero) \
  ZIVIRAD_HOSTRT_HALF_FROM(from_int##_rd, I, from_integer, down)        \
  ZIVIRAD_HOSTRT_HALF_FROM(from_int##_ru, I, from_integer, up)          \
  ZIVIRAD_HOSTRT_HALF_TO(to_int##_rn, I, nearest)                       \
  ZIVIRAD_HOSTRT_HALF_TO(to_int##_rz, I, toward_zero)                   \
  ZIVIRAD_HOSTRT_HALF_TO(to_int##_rd, I, down)                          \
  ZIVIRAD_HOSTRT_HALF_TO(to_int##_ru, I, up)

ZIVIRAD_HOSTRT_HALF_FROM(__float2half, float, from_float, nearest)
ZIVIRAD_HOSTRT_HALF_FROM(__float2half_rn, float, from_float, nearest)
ZIVIRAD_HOSTRT_HALF_FROM(__float2half_rz, float, from_float, toward_zero)
ZIVIRAD_HOSTRT_HALF_FROM(__float2half_rd, float, from_float, down)
ZIVIRAD_HOSTRT_HALF_FROM(__float2half_ru, float, from_float, up)
ZIVIRAD_HOSTRT_HALF_FROM(__double2half, double, from_double, nearest)
ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(__int2half, __half2int, int)
ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(__uint2half, __half2uint, unsigned int)
ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(__short2half, __half2short, short)
ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(__ushort2half, __half2ushort, unsigned short)
ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(__ll2half, __half2ll, long long)
ZIVIRAD_HOSTRT_HALF_INTEGER_MODES(__ull2half, __half2ull, unsigned long long)
ZIVIRAD_HOSTRT_HALF_TO(__half2char_rz, signed char, toward_zero)
ZIVIRAD_HOSTRT_HALF_TO(__half2uchar_rz, unsigned char, toward_zero)
#undef ZIVIRAD_HOSTRT_HALF_INTEGER_MODES
#undef ZIVIRAD_HOSTRT_HALF_TO
#undef ZIVIRAD_HOSTRT_HALF_FROM

inline float __half2float(const __half h) { return static_cast<float>(h); }
inline __half2 __float2half2_rn(const float a) { return __half2(__float2half_rn(a), __float2half_rn(a)); }
inline __half2 __floats2half2_rn(const float a, const float b) {
  return __half2(__float2half_rn(a), __float2half_rn(b));
}
inline float __low2float(const __half2 a) { return __half2float(a.x); }
inline float __high2float(const __half2 a) { return __half2float(a.y); }
#if ZIVIRAD_HOSTRT_HAVE_FLOAT2
inline __half2 __float22half2_rn(const float2 a) { return __floats2half2_rn(a.x, a.y); }
inline float2 __half22float2(const __half2 a) { return make_float2(__low2float(a), __high2float(a)); }
#endif  // ZIVIRAD_HOSTRT_HAVE_FLOAT2

inline short __half_as_short(const __half h) { return static_cast<short>(zivirad::hostrt::detail::bits16(h)); }
inline unsigned short __half_as_ushort(const __half h) { return zivirad::hostrt::detail::bits16(h); }
inline __half __short_as_half(const short i) {
  return zivirad::hostrt::detail::from_bits16<__half>(static_cast<std::uint16_t>(i));
}
inline __half __ushort_as_half(const unsigned short i) { return zivirad::hostrt::detail::from_bits16<__half>(i); }

inline __half __low2half(const __half2 a) { return a.x; }
inline __half __high2half(const __half2 a) { return a.y; }
inline __half2 __halves2half2(const __half a, const __half b) { return __half2(a, b); }
inline __half2 __lows2half2(const __half2 a, const __half2 b) { return __half2(a.x, b.x); }
inline __half2 __highs2half2(const __half2 a, const __half2 b) { return __half2(a.y, b.y); }
inline __half2 __half2half2(const __half a) { return __half2(a, a); }
inline __half2 __low2half2(const __half2 a) { return __half2(a.x, a.x); }
inline __half2 __high2half2(const __half2 a) { return __half2(a.y, a.y); }
inline __half2 __lowhigh2highlow(const __half2 a) { return __half2(a.y, a.x); }
inline __half2 make_half2(const __half x, const __half y) { return __half2(x, y); }

// ---- arithmetic, comparisons, math, shuffles, atomics, loads and stores ----

ZIVIRAD_HOSTRT_NARROW_SCALAR_FUNCTIONS(__half)
ZIVIRAD_HOSTRT_NARROW_PAIR_FUNCTIONS(__half, __half2)
ZIVIRAD_HOSTRT_NARROW_WARP_AND_ATOMIC(__half, __hadd)
ZIVIRAD_HOSTRT_NARROW_WARP_AND_ATOMIC(__half2, __hadd2)
ZIVIRAD_HOSTRT_NARROW_LOADS_AND_STORES(__half)
ZIVIRAD_HOSTRT_NARROW_LOADS_AND_STORES(__half2)

#if !defined(__CUDA_NO_HALF_OPERATORS__)
ZIVIRAD_HOSTRT_NARROW_ARITHMETIC_OPERATORS(__half, __hadd, __hsub, __hmul, __hdiv, __hneg,
                                           __ushort_as_half(zivirad::hostrt::detail::h16::one))
ZIVIRAD_HOSTRT_NARROW_COMPARISON_OPERATORS(__half, __heq, __hneu, __hlt, __hle, __hgt, __hge)
#endif  // !defined(__CUDA_NO_HALF_OPERATORS__)
#if !defined(__CUDA_NO_HALF2_OPERATORS__)
ZIVIRAD_HOSTRT_NARROW_ARITHMETIC_OPERATORS(__half2, __hadd2, __hsub2, __hmul2, __h2div, __hneg2,
                                           __half2half2(__ushort_as_half(zivirad::hostrt::detail::h16::one)))
ZIVIRAD_HOSTRT_NARROW_COMPARISON_OPERATORS(__half2, __hbeq2, __hbneu2, __hblt2, __hble2, __hbgt2, __hbge2)
#endif  // !defined(__CUDA_NO_HALF2_OPERATORS__)

// ---- constants ----

#define CUDART_INF_FP16 __ushort_as_half((unsigned short)0x7C00U)
#define CUDART_NAN_FP16 __ushort_as_half((unsigned short)0x7FFFU)
#define CUDART_MIN_DENORM_FP16 __ushort_as_half((unsigned short)0x0001U)
#define CUDART_MAX_NORMAL_FP16 __ushort_as_half((unsigned short)0x7BFFU)
#define CUDART_NEG_ZERO_FP16 __ushort_as_half((unsigned short)0x8000U)
#define CUDART_ZERO_FP16 __ushort_as_half((unsigned short)0x0000U)
#define CUDART_ONE_FP16 __ushort_as_half((unsigned short)0x3C00U)
