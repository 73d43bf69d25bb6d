// Reference rounding to the 16-bit formats for the half and bfloat16 tests,
// written apart from hostrt's: the format's values are built from their bits
// with ldexp, listed in order, and an exact long double value is rounded by
// looking up its neighbours and comparing it with their midpoint.
#pragma once

#include <cuda_bf16.h>
#include <cuda_fp16.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace narrow_test {

enum class mode { rn, rz, rd, ru };
inline constexpr mode all_modes[] = {mode::rn, mode::rz, mode::rd, mode::ru};

inline const char* name(mode m) {
  switch (m) {
    case mode::rn: return "rn";
    case mode::rz: return "rz";
    case mode::rd: return "rd";
    case mode::ru: return "ru";
  }
  return "?";
}

class reference_format {
 public:
  reference_format(int exp_bits, int frac_bits)
      : frac_bits_(frac_bits), bias_((1 << (exp_bits - 1)) - 1), inf_(((1 << exp_bits) - 1) << frac_bits) {
    // values_[k] is the value of the bits k for 0 <= k < inf_; values_[inf_]
    // is 2^(bias + 1), where the next binade would begin: rounding up from the
    // largest finite value reaches it, and its bits are infinity's.
    values_.resize(inf_ + 1);
    for (int k = 0; k <= inf_; ++k) values_[k] = value_of_field(k);
  }

  std::uint16_t inf() const { return static_cast<std::uint16_t>(inf_); }
  int frac_bits() const { return frac_bits_; }

  // The value of bits b (NaN for a NaN; the sign applied).
  long double value(std::uint16_t b) const {
    const int field = b & 0x7FFF;
    if (field > inf_) return std::numeric_limits<long double>::quiet_NaN();
    const long double v = field == inf_ ? std::numeric_limits<long double>::infinity() : values_[field];
    return (b & 0x8000) != 0 ? -v : v;
  }

  // x (not NaN) rounded in mode m.
  std::uint16_t round(long double x, mode m) const {
    const bool negative = std::signbit(x);
    const std::uint16_t sign = negative ? 0x8000 : 0;
    const long double ax = std::fabs(x);
    // Away from zero or toward it, for this sign.
    bool away;
    switch (m) {
      case mode::rz: away = false; break;
      case mode::rd: away = negative; break;
      case mode::ru: away = !negative; break;
      default: away = false; break;
    }
    if (std::isinf(ax)) return sign | inf_;
    const auto it = std::upper_bound(values_.begin(), values_.end(), ax);
    const int lo = static_cast<int>(it - values_.begin()) - 1;  // values_[lo] <= ax
    if (lo == inf_) {                                           // at or past 2^(bias + 1)
      const bool to_inf = m == mode::rn || away;
      return sign | (to_inf ? inf_ : inf_ - 1);
    }
    if (values_[lo] == ax) return sign | lo;
    const int hi = lo + 1;
    int pick;
    if (m == mode::rn) {
      const long double twice = 2 * ax, mid2 = values_[lo] + values_[hi];  // both exact
      pick = twice < mid2 ? lo : twice > mid2 ? hi : (lo % 2 == 0 ? lo : hi);
    } else {
      pick = away ? hi : lo;
    }
    return static_cast<std::uint16_t>(sign | pick);
  }

  // The midpoint between bits k and k + 1 (k + 1 may be infinity's bits).
  long double midpoint(int k) const { return (values_[k] + values_[k + 1]) / 2; }
  long double field_value(int k) const { return values_[k]; }

 private:
  long double value_of_field(int field) const {
    const int exp = field >> frac_bits_;
    const int frac = field & ((1 << frac_bits_) - 1);
    if (exp == 0) return std::ldexp(static_cast<long double>(frac), 1 - bias_ - frac_bits_);
    return std::ldexp(static_cast<long double>(frac + (1 << frac_bits_)), exp - bias_ - frac_bits_);
  }

  int frac_bits_;
  int bias_;
  int inf_;
  std::vector<long double> values_;
};

inline const reference_format& binary16_reference() {
  static const reference_format r(5, 10);
  return r;
}

inline const reference_format& bfloat16_reference() {
  static const reference_format r(8, 7);
  return r;
}

// p + c exactly, for p with at most 22 significant bits and c with at most
// 11, or a value that rounds as the exact sum does in every mode: when one
// term is below 2^-40 of the other, it is replaced by one bit at 2^-42 of the
// larger, with its sign. The exact sum and the stand-in then lie on the same
// side of the larger term, closer to it than any neighbouring value or
// midpoint of either format (those are at least 2^-13 of it away), and the
// stand-in sum spans at most 64 bits: exact in long double.
inline long double exact_sum(long double p, long double c) {
  if (p == 0 || c == 0 || !std::isfinite(p) || !std::isfinite(c)) return p + c;
  const int ep = std::ilogb(p), ec = std::ilogb(c);
  if (ep - ec > 40) return p + std::copysign(std::ldexp(1.0L, ep - 42), c);
  if (ec - ep > 40) return c + std::copysign(std::ldexp(1.0L, ec - 42), p);
  return p + c;
}

inline std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The two formats, for typed tests.
struct half_format {
  using T = __half;
  using T2 = __half2;
  static const reference_format& reference() { return binary16_reference(); }
  static T from_bits(std::uint16_t b) { return __ushort_as_half(b); }
  static std::uint16_t bits(T v) { return __half_as_ushort(v); }
  static float to_float(T v) { return __half2float(v); }
  static T from_float(float f, mode m) {
    switch (m) {
      case mode::rn: return __float2half_rn(f);
      case mode::rz: return __float2half_rz(f);
      case mode::rd: return __float2half_rd(f);
      case mode::ru: return __float2half_ru(f);
    }
    return __float2half(f);
  }
  static T from_double(double d) { return __double2half(d); }
  static T2 pair(T a, T b) { return __halves2half2(a, b); }
};

struct bfloat16_format {
  using T = __nv_bfloat16;
  using T2 = __nv_bfloat162;
  static const reference_format& reference() { return bfloat16_reference(); }
  static T from_bits(std::uint16_t b) { return __ushort_as_bfloat16(b); }
  static std::uint16_t bits(T v) { return __bfloat16_as_ushort(v); }
  static float to_float(T v) { return __bfloat162float(v); }
  static T from_float(float f, mode m) {
    switch (m) {
      case mode::rn: return __float2bfloat16_rn(f);
      case mode::rz: return __float2bfloat16_rz(f);
      case mode::rd: return __float2bfloat16_rd(f);
      case mode::ru: return __float2bfloat16_ru(f);
    }
    return __float2bfloat16(f);
  }
  static T from_double(double d) { return __double2bfloat16(d); }
  static T2 pair(T a, T b) { return __halves2bfloat162(a, b); }
};

inline std::uint32_t float_bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

inline float float_from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// Values worth combining: zeros, the ends of the subnormals and of the
// normals, infinities, a NaN, values around 1, and random bits (no NaNs
// among them but the one).
template <class Format>
std::vector<std::uint16_t> sample_bits(int random_count, unsigned seed) {
  const std::uint16_t inf = Format::reference().inf();
  const std::uint16_t one = Format::reference().round(1.0L, mode::rn);
  std::vector<std::uint16_t> s = {0,
                                  1,
                                  2,
                                  static_cast<std::uint16_t>((1u << Format::reference().frac_bits()) - 1),
                                  static_cast<std::uint16_t>(1u << Format::reference().frac_bits()),
                                  one,
                                  static_cast<std::uint16_t>(one + 1),
                                  static_cast<std::uint16_t>(one - 1),
                                  static_cast<std::uint16_t>(one + (1u << Format::reference().frac_bits())),
                                  static_cast<std::uint16_t>(inf - 1),
                                  static_cast<std::uint16_t>(inf - 2),
                                  inf};
  const std::size_t fixed = s.size();
  for (std::size_t i = 0; i < fixed; ++i) s.push_back(static_cast<std::uint16_t>(s[i] | 0x8000));
  s.push_back(0x7FFF);
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> field(0, inf - 1);
  for (int i = 0; i < random_count; ++i) s.push_back(static_cast<std::uint16_t>(field(gen) | (i % 2 ? 0x8000 : 0)));
  return s;
}

}  // namespace narrow_test
