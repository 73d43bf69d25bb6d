// Scalar helpers: edge cases on the host and inside a kernel, and the self-test.
#include "zivirad/zivirad.hpp"

#include "bits.hpp"
#include "capture.hpp"
#include "device.hpp"
#include "selftest_expected.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using zivirad::test::device_array;
using zivirad::test::double_from_bits;
using zivirad::test::float_from_bits;
using zivirad::test::same_bits;

// ---- one table per operand type; every case also runs in a kernel ----

enum class op { abs, mod, min, max, arg };

template <class T>
struct fcase {
  op o;
  T a, b;
  double expected;  // float results are widened, which keeps their bits
};

// As an expected value: some NaN, whatever its sign and payload. Other NaNs
// must come back bit for bit.
const double any_nan = zivirad::nan;

ZIVIRAD_HD double eval(op o, double a, double b) {
  switch (o) {
    case op::abs: return zivirad::dabs(a);
    case op::mod: return zivirad::mod(a, b);
    case op::min: return zivirad::min(a, b);
    case op::max: return zivirad::max(a, b);
    case op::arg: return zivirad::arg(a, b);
  }
  return 0.0;
}

ZIVIRAD_HD double eval(op o, float a, float b) {
  switch (o) {
    case op::abs: return zivirad::fabs(a);
    case op::mod: return zivirad::mod(a, b);
    case op::min: return zivirad::min(a, b);
    case op::max: return zivirad::max(a, b);
    case op::arg: return zivirad::argf(a, b);
  }
  return 0.0;
}

template <class T>
ZIVIRAD_KERNEL void eval_kf(const fcase<T>* cases, double* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) out[i] = eval(cases[i].o, cases[i].a, cases[i].b);
}

template <class T>
void check_table(const std::vector<fcase<T>>& cases) {
  device_array<fcase<T>> dcases(cases);
  device_array<double> dout(cases.size());
  zivirad::launch_kernel(eval_kf<T>, 1, static_cast<int>(cases.size()), dcases.get(), dout.get(),
                         static_cast<int>(cases.size()));
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<double> device = dout.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": op " << static_cast<int>(c.o) << " (" << c.a << ", " << c.b
                                    << ")");
    const double host = eval(c.o, c.a, c.b);
    if (zivirad::test::bits_of(c.expected) == zivirad::test::bits_of(any_nan)) {
      EXPECT_TRUE(host != host) << host;
    } else {
      EXPECT_TRUE(same_bits(host, c.expected));
    }
    EXPECT_TRUE(zivirad::test::device_matches(device[i], host));
  }
}

const double qnan = zivirad::nan;
const double qnan2 = double_from_bits(0x7FF8000000000ABCu);  // NaNs with other payloads
const double qnan3 = double_from_bits(0x7FF8000000000DEFu);
const float fqnan = zivirad::fnan;
const float fqnan2 = float_from_bits(0x7FC00ABCu);
const float fqnan3 = float_from_bits(0x7FC00DEFu);

TEST(Riduduzor, DoubleHelpers) {
  check_table<double>({
      {op::abs, -0.0, 0, -0.0},
      {op::abs, -2.5, 0, 2.5},
      {op::abs, 3.0, 0, 3.0},
      {op::abs, qnan2, 0, qnan2},
      {op::abs, -zivirad::inf, 0, zivirad::inf},
      {op::mod, -1.0, 3.0, 2.0},
      {op::mod, -3.0, 3.0, -0.0},
      {op::mod, 7.5, 2.0, 1.5},
      {op::mod, -0.0, 3.0, -0.0},
      {op::mod, 5.5, 0.0, any_nan},
      {op::mod, zivirad::inf, 2.0, any_nan},
      {op::mod, qnan2, 2.0, any_nan},
      {op::mod, -1e-30, 1.0, 1.0},
      {op::mod, -1.0, -3.0, -4.0},
      {op::mod, 1.0, -3.0, 1.0},
      {op::min, qnan, 1.0, 1.0},
      {op::min, 1.0, qnan, 1.0},
      {op::min, qnan3, qnan2, qnan2},
      {op::min, 2.0, 1.0, 1.0},
      {op::min, 0.0, -0.0, 0.0},
      {op::min, -0.0, 0.0, -0.0},
      {op::max, qnan, 1.0, 1.0},
      {op::max, 1.0, qnan, 1.0},
      {op::max, qnan2, qnan3, qnan3},
      {op::max, 2.0, 1.0, 2.0},
      {op::max, 0.0, -0.0, -0.0},
      {op::max, -0.0, 0.0, 0.0},
      {op::arg, 0.0, 0.0, 0.0},
      {op::arg, 1.0, 0.0, 1.5707963267948966},
      {op::arg, 0.0, 1.0, 0.0},
      {op::arg, 0.0, -1.0, 3.141592653589793},
      {op::arg, -0.0, -1.0, 3.141592653589794},
      {op::arg, -1.0, 0.0, 4.712388980384691},
      {op::arg, -1e-300, 1.0, 6.283185307179587},
      {op::arg, 1e-200, 0.0, 0.0},
      {op::arg, qnan, 1.0, 0.0},
      {op::arg, 1.0, qnan, 0.0},
  });
}

TEST(Riduduzor, FloatHelpers) {
  check_table<float>({
      {op::abs, -0.0f, 0, -0.0},
      {op::abs, -2.5f, 0, 2.5},
      {op::abs, fqnan2, 0, static_cast<double>(fqnan2)},
      {op::mod, -1.0f, 3.0f, 2.0},
      {op::mod, -3.0f, 3.0f, -0.0},
      {op::mod, 5.5f, 0.0f, any_nan},
      {op::mod, -1e-30f, 1.0f, 1.0},
      {op::mod, -1.0f, -3.0f, -4.0},
      {op::min, fqnan, 1.0f, 1.0},
      {op::min, fqnan3, fqnan2, static_cast<double>(fqnan2)},
      {op::max, fqnan2, fqnan3, static_cast<double>(fqnan3)},
      {op::min, 0.0f, -0.0f, 0.0},
      {op::max, 1.0f, fqnan, 1.0},
      {op::max, 0.0f, -0.0f, -0.0},
      {op::arg, 0.0f, 0.0f, 0.0},
      {op::arg, 1.0f, 0.0f, 1.5707963705062866},
      {op::arg, -1.0f, 0.0f, 4.7123889366733005},
      {op::arg, fqnan, 1.0f, 0.0},
  });
}

// ---- integer modulo and floor division ----

enum class iop { mod32, div32, mod64, div64 };

struct icase {
  iop o;
  long x, n, expected;
};

ZIVIRAD_HD long eval(iop o, long x, long n) {
  const int xi = static_cast<int>(x), ni = static_cast<int>(n);
  switch (o) {
    case iop::mod32: return zivirad::mod(xi, ni);
    case iop::div32: return zivirad::truediv(xi, ni);
    case iop::mod64: return zivirad::mod(x, n);
    case iop::div64: return zivirad::truediv(x, n);
  }
  return 0;
}

ZIVIRAD_KERNEL void ieval_kf(const icase* cases, long* out, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i < n) out[i] = eval(cases[i].o, cases[i].x, cases[i].n);
}

TEST(Riduduzor, IntegerModAndFloorDivision) {
  constexpr long p40 = 1L << 40;
  const std::vector<icase> cases = {
      {iop::mod32, -7, 3, 2},
      {iop::mod32, -6, 3, 0},
      {iop::mod32, 7, 3, 1},
      {iop::mod32, -7, -3, -4},
      {iop::mod32, 7, -3, 1},
      {iop::mod32, 5, 0, 0},         // outside the domain: defined as 0
      {iop::mod32, INT_MIN, -1, 0},  // would trap as x % n
      {iop::mod32, INT_MIN, 3, 1},
      {iop::mod32, -1, INT_MIN, INT_MAX},  // r + n wraps, as on the GPU
      {iop::mod32, INT_MIN + 1, INT_MIN, 1},
      {iop::mod32, INT_MIN, INT_MIN, 0},
      {iop::div32, 7, 2, 3},
      {iop::div32, -7, -2, 3},
      {iop::div32, -7, 2, -4},
      {iop::div32, 7, -2, -4},
      {iop::div32, -6, 2, -3},
      {iop::div32, 0, -5, 0},
      {iop::div32, 5, 0, 0},
      {iop::div32, INT_MIN, -1, INT_MIN},  // the quotient wraps
      {iop::div32, INT_MAX, -1, -INT_MAX},
      {iop::mod64, -(p40 + 1), p40, p40 - 1},
      {iop::mod64, -7, 3, 2},
      {iop::mod64, 5, 0, 0},
      {iop::mod64, LONG_MIN, -1, 0},
      {iop::mod64, -1, LONG_MIN, LONG_MAX},
      {iop::mod64, -2, LONG_MIN + 1, LONG_MAX},
      {iop::div64, p40, 2, p40 / 2},
      {iop::div64, -(p40 + 1), p40, -2},
      {iop::div64, -7, 2, -4},
      {iop::div64, 5, 0, 0},
      {iop::div64, LONG_MIN, -1, LONG_MIN},
  };
  device_array<icase> dcases(cases);
  device_array<long> dout(cases.size());
  zivirad::launch_kernel(ieval_kf, 1, static_cast<int>(cases.size()), dcases.get(), dout.get(),
                         static_cast<int>(cases.size()));
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<long> device = dout.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": op " << static_cast<int>(c.o) << " (" << c.x << ", " << c.n
                                    << ")");
    EXPECT_EQ(eval(c.o, c.x, c.n), c.expected);
    EXPECT_EQ(device[i], c.expected);
  }
}

TEST(Riduduzor, FloorDivisionAndModRecomposeTheDividend) {
  for (long n : {1L, 2L, 3L, 7L, 1L << 33}) {
    for (long x : {-100L, -15L, -7L, -1L, 0L, 1L, 6L, 99L, -(1L << 35) - 5, (1L << 35) + 3}) {
      EXPECT_EQ(n * zivirad::truediv(x, n) + zivirad::mod(x, n), x) << x << " / " << n;
      if (n < (1L << 31) && x > INT_MIN && x < INT_MAX) {
        const int xi = static_cast<int>(x), ni = static_cast<int>(n);
        EXPECT_EQ(ni * zivirad::truediv(xi, ni) + zivirad::mod(xi, ni), xi) << x << " / " << n;
      }
    }
  }
}

// ---- azimuth and elevation ----

struct azel_case {
  double x, y, z, az, el;
};

ZIVIRAD_KERNEL void azel_kf(const azel_case* cases, double* out, float* outf, int n) {
  const int i = static_cast<int>(threadIdx.x);
  if (i >= n) return;
  const azel_case c = cases[i];
  zivirad::get_azel(c.x, c.y, c.z, &out[4 * i], &out[4 * i + 1]);
  zivirad::get_azel(c.x, c.y, c.z, out[4 * i + 2], out[4 * i + 3]);
  zivirad::get_azelf(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), outf[2 * i],
                     outf[2 * i + 1]);
}

TEST(Riduduzor, AzimuthAndElevation) {
  const double half_pi = 1.5707963267948968;  // the library's pi / 2
  const std::vector<azel_case> cases = {
      {0, 0, 0, 0, 0},
      {0, 0, 2, 0, half_pi},
      {0, 0, -2, 0, -half_pi},
      {0, 1, 1, 0, 0.7853981633974483},
      {1, 0, 0, 1.5707963267948966, 0},
      {-1, 0, 0, 4.712388980384691, 0},
      {0, -3, 0, 3.141592653589793, 0},
      {qnan, 0, 1, 0, 0},
      {1, 1, qnan, 0, 0},
  };
  device_array<azel_case> dcases(cases);
  device_array<double> dout(4 * cases.size());
  device_array<float> doutf(2 * cases.size());
  zivirad::launch_kernel(azel_kf, 1, static_cast<int>(cases.size()), dcases.get(), dout.get(), doutf.get(),
                         static_cast<int>(cases.size()));
  ASSERT_TRUE(zivirad::test::kernel_succeeded());
  const std::vector<double> device = dout.to_host();
  const std::vector<float> devicef = doutf.to_host();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << ": (" << c.x << ", " << c.y << ", " << c.z << ")");
    double az = -1, el = -1;
    zivirad::get_azel(c.x, c.y, c.z, &az, &el);
    EXPECT_TRUE(same_bits(az, c.az));
    EXPECT_TRUE(same_bits(el, c.el));
    double raz = -1, rel = -1;
    zivirad::get_azel(c.x, c.y, c.z, raz, rel);
    EXPECT_TRUE(same_bits(raz, c.az));
    EXPECT_TRUE(same_bits(rel, c.el));
    float faz = -1, fel = -1;
    zivirad::get_azelf(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), faz, fel);
    EXPECT_TRUE(same_bits(faz, static_cast<float>(c.az)));
    EXPECT_TRUE(same_bits(fel, static_cast<float>(c.el)));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(zivirad::test::device_matches(device[4 * i + k], k % 2 ? c.el : c.az));
    EXPECT_TRUE(zivirad::test::device_matches(devicef[2 * i], faz));
    EXPECT_TRUE(zivirad::test::device_matches(devicef[2 * i + 1], fel));
  }
}

TEST(Riduduzor, AzelfUsesTheFloatHalfTurn) {
  float az = -1, el = -1;
  zivirad::get_azelf(0.0f, 0.0f, -2.0f, az, el);
  EXPECT_EQ(zivirad::test::bits_of(el), 0xBFC90FDBu);
  EXPECT_TRUE(same_bits(az, 0.0f));
}

TEST(Riduduzor, AzelPointerOverloadWritesOnlyThroughNonNullPointers) {
  double el = -1;
  for (const azel_case c : {azel_case{0, 0, 0, 0, 0}, azel_case{1, 2, 3, 0, 0}, azel_case{0, 0, 5, 0, 0}}) {
    zivirad::get_azel(c.x, c.y, c.z, nullptr, nullptr);
    el = -1;
    zivirad::get_azel(c.x, c.y, c.z, nullptr, &el);
    EXPECT_NE(el, -1);
  }
  double az = -7;
  zivirad::get_azel(1, 0, 0, &az, nullptr);
  EXPECT_TRUE(same_bits(az, 1.5707963267948966));
}

TEST(Riduduzor, SelfTestPrintsPi) {
  EXPECT_EQ(zivirad::test::capture_stdout(zivirad::test_riduduzor1), zivirad::selftest_expected::test_riduduzor1);
}

}  // namespace
