// The complex types beside std::complex on the same inputs: products,
// quotients, exponentials, logarithms and powers, in both precisions.
// Each benchmark applies one operation to an array of operand pairs.
#include "zivirad/vided_urez128.hpp"
#include "zivirad/vezid_ovaz64.hpp"

#include <benchmark/benchmark.h>

#include <complex>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

using zivirad::cmp::cucomp128;
using zivirad::cmp::cucomp64;

// Compares four complex types on five operations using identical operands. main registers each
// operation for all four types through register_op, and each resulting BM_complex instance
// converts the shared random parts to its own type with operands and make, then times the
// operation over the arrays. Adding a type takes a make specialisation and a line in register_op;
// adding an operation takes a functor and a line in main.
constexpr std::size_t n_values = 4096;

// Parts uniform in [-2, 2], the same draws for every type.
const std::vector<double>& parts() {
  // The fixed seed repeats the same sequence on every run. Each pair takes four doubles, 16384 in
  // all.
  static const std::vector<double> p = [] {
    std::mt19937_64 gen(20261222);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(4 * n_values);
    for (double& x : v) x = u(gen);
    return v;
  }();
  return p;
}

// Declared without a general body, so a type lacking a specialisation fails at link time.
template <class Z>
Z make(double re, double im);
template <>
cucomp128 make<cucomp128>(double re, double im) {
  return zivirad::cmp::dtocomp(re, im);
}
template <>
cucomp64 make<cucomp64>(double re, double im) {
  // Single-precision types narrow the same doubles, so their operands differ from the double ones
  // only by rounding.
  return zivirad::cmp::dtocomp64(static_cast<float>(re), static_cast<float>(im));
}
template <>
std::complex<double> make<std::complex<double>>(double re, double im) {
  return {re, im};
}
template <>
std::complex<float> make<std::complex<float>>(double re, double im) {
  return {static_cast<float>(re), static_cast<float>(im)};
}

// Operand k (0 or 1) of every pair.
template <class Z>
std::vector<Z> operands(int k) {
  const std::vector<double>& p = parts();
  std::vector<Z> v(n_values);
  // Pair i owns entries 4i to 4i+3: operand 0 takes the first two, operand 1 the last two. For i =
  // 3 and k = 1 these are entries 14 and 15.
  for (std::size_t i = 0; i < n_values; ++i) v[i] = make<Z>(p[4 * i + 2 * k], p[4 * i + 2 * k + 1]);
  return v;
}

// Unqualified calls: argument-dependent lookup picks zivirad::cmp or std.
struct mul_op {
  template <class Z>
  Z operator()(const Z& a, const Z& b) const {
    return a * b;
  }
};
struct div_op {
  template <class Z>
  Z operator()(const Z& a, const Z& b) const {
    return a / b;
  }
};
// Takes an unused second operand so that BM_complex can call every operation the same way.
struct exp_op {
  template <class Z>
  Z operator()(const Z& a, const Z&) const {
    return exp(a);
  }
};
struct log_op {
  template <class Z>
  Z operator()(const Z& a, const Z&) const {
    return log(a);
  }
};
struct pow_op {
  template <class Z>
  Z operator()(const Z& a, const Z& b) const {
    return pow(a, b);
  }
};

template <class Z, class Op>
void BM_complex(benchmark::State& state) {
  const std::vector<Z> a = operands<Z>(0);
  const std::vector<Z> b = operands<Z>(1);
  std::vector<Z> out(n_values);
  const Op op;
  for (auto _ : state) {
    for (std::size_t i = 0; i < n_values; ++i) out[i] = op(a[i], b[i]);
    // Exposes the output array to the compiler as used; together with the clobber below, this
    // forces the stores to happen on each iteration.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // One iteration counts as 4096 items, so the reported rate is in operations per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n_values));
}

template <class Op>
void register_op(const std::string& name) {
  benchmark::RegisterBenchmark((name + "/cucomp128").c_str(), BM_complex<cucomp128, Op>);
  benchmark::RegisterBenchmark((name + "/std::complex<double>").c_str(), BM_complex<std::complex<double>, Op>);
  benchmark::RegisterBenchmark((name + "/cucomp64").c_str(), BM_complex<cucomp64, Op>);
  benchmark::RegisterBenchmark((name + "/std::complex<float>").c_str(), BM_complex<std::complex<float>, Op>);
}

}  // namespace

int main(int argc, char** argv) {
  register_op<mul_op>("mul");
  register_op<div_op>("div");
  register_op<exp_op>("exp");
  register_op<log_op>("log");
  register_op<pow_op>("pow");
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; anything left over ends the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
