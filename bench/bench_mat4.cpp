// 4x4 matrices on the CPU: the library's determinant, inverse and products in
// both precisions beside Eigen's and GLM's fixed-size 4x4 types. Each
// benchmark maps the same batch of well-conditioned matrices to an array of
// results; items are matrices.
#include "zivirad/cuvect4.hpp"
#include "zivirad/cuvect4f.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstddef>
#include <random>
#include <vector>

namespace {

constexpr std::size_t batch = 512;

// Column-major elements of batch diagonally dominant matrices, then of batch vectors.
template <class T>
const std::vector<T>& elements() {
  static const std::vector<T> e = [] {
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<T> v(batch * 16 + batch * 4);
    for (std::size_t m = 0; m < batch; ++m)
      for (int k = 0; k < 16; ++k) v[m * 16 + k] = static_cast<T>(u(gen) + (k % 5 == 0 ? 4.0 : 0.0));
    for (std::size_t k = batch * 16; k < v.size(); ++k) v[k] = static_cast<T>(u(gen));
    return v;
  }();
  return e;
}

template <class T, class M, class V>
void load_zivirad(std::vector<M>& ms, std::vector<V>& vs) {
  const std::vector<T>& e = elements<T>();
  ms.resize(batch);
  vs.resize(batch);
  for (std::size_t m = 0; m < batch; ++m) {
    for (int k = 0; k < 16; ++k) ms[m].dat[k] = e[m * 16 + k];
    const T* v = &e[batch * 16 + m * 4];
    vs[m] = V(v[0], v[1], v[2], v[3]);
  }
}

template <class T>
struct zivirad_types;
template <>
struct zivirad_types<double> {
  using mat = zivirad::cumat4;
  using vec = zivirad::cuvect4;
};
template <>
struct zivirad_types<float> {
  using mat = zivirad::cumat4f;
  using vec = zivirad::cuvect4f;
};

// ---- the library ----

template <class T>
struct lib {
  using M = typename zivirad_types<T>::mat;
  using V = typename zivirad_types<T>::vec;
  std::vector<M> ms;
  std::vector<V> vs;
  lib() { load_zivirad<T, M, V>(ms, vs); }
  T det(std::size_t i) { return ms[i].det(); }
  M inverse(std::size_t i) { return zivirad::minverse(ms[i]); }
  M mult(std::size_t i) { return ms[i] * ms[(i + 1) % batch]; }
  V multv(std::size_t i) { return ms[i] * vs[i]; }
};

// A floor for the library's inverse on the baseline instruction set: its
// sixteen quotients by one divisor alone (the peers divide once and multiply).
template <class T>
struct bound_quotients : lib<T> {
  using M = typename lib<T>::M;
  M inverse(std::size_t i) {
    const M& a = this->ms[i];
    M r{zivirad::detail::no_init{}};
    for (int k = 0; k < 16; ++k) r.dat[k] = a.dat[k] / a.dat[5];
    return r;
  }
};

// A floor for the library's determinant: the same 24 products, each formed in
// the documented order, summed as two trees (the positive terms and the
// negative ones) instead of serially (other bits). The compiler shares the
// twelve row-0 by row-1 products, so 60 multiplications, the fewest that
// order allows (every term's first three factors differ), and computes four
// (float) or two (double) matrices at once in the batch loop, as it does for
// the library; the peers form 28 products.
// det_terms[n] holds the columns of term n's row-0 .. row-3 factors and its
// sign, in the documented order.
constexpr int det_terms[24][5] = {
    {3, 2, 1, 0, 1},  {2, 3, 1, 0, -1}, {3, 1, 2, 0, -1}, {1, 3, 2, 0, 1},  {2, 1, 3, 0, 1},  {1, 2, 3, 0, -1},
    {3, 2, 0, 1, -1}, {2, 3, 0, 1, 1},  {3, 0, 2, 1, 1},  {0, 3, 2, 1, -1}, {2, 0, 3, 1, -1}, {0, 2, 3, 1, 1},
    {3, 1, 0, 2, 1},  {1, 3, 0, 2, -1}, {3, 0, 1, 2, -1}, {0, 3, 1, 2, 1},  {1, 0, 3, 2, 1},  {0, 1, 3, 2, -1},
    {2, 1, 0, 3, -1}, {1, 2, 0, 3, 1},  {2, 0, 1, 3, 1},  {0, 2, 1, 3, -1}, {1, 0, 2, 3, -1}, {0, 1, 2, 3, 1}};
template <class T>
struct bound_products : lib<T> {
  T det(std::size_t i) {
    const T* m = this->ms[i].dat;
    T q[2][12];
    int count[2] = {0, 0};
#pragma GCC unroll 24
    for (int n = 0; n < 24; ++n) {
      const int* c = det_terms[n];
      const int minus = c[4] < 0;
      q[minus][count[minus]++] = ((m[4 * c[0]] * m[1 + 4 * c[1]]) * m[2 + 4 * c[2]]) * m[3 + 4 * c[3]];
    }
    T g[2];
    for (int s = 0; s < 2; ++s) {
      const T* h = q[s];
      g[s] = (((h[0] + h[1]) + (h[2] + h[3])) + ((h[4] + h[5]) + (h[6] + h[7]))) + ((h[8] + h[9]) + (h[10] + h[11]));
    }
    return g[0] - g[1];
  }
};

// A ceiling for any inverse that keeps the documented order and is called
// once per matrix: the determinant's serial sum of 24 values (here elements,
// the products left out) and the sixteen quotients alone, in a call as the
// library's, in AVX-512 where the library runs it. Each sum waits for the one
// before; this row shows how much of it the processor overlaps. The values are
// read where the batch holds them: from a copy just stored at the same place
// for every call, each call's loads would wait for the previous call's stores.
template <class T>
__attribute__((noinline)) bool serial_sum_and_quotients(const T* m, T* r) {
  T d = m[0];
#pragma GCC unroll 24
  for (int n = 1; n < 24; ++n) d = d + m[n % 16];
  if (!(static_cast<double>(d * d) > 1e-30)) return false;
  for (int k = 0; k < 16; ++k) r[k] = m[k] / d;
  return true;
}
#if ZIVIRAD_HOST_AVX
// Vectors of quotients, loaded in the 16-byte pieces the caller stored.
__attribute__((noinline)) ZIVIRAD_TARGET_AVX512 bool serial_sum_and_quotients_avx512(const float* m, float* r) {
  using namespace zivirad::detail::lanes;
  float d = m[0];
#pragma GCC unroll 24
  for (int n = 1; n < 24; ++n) d = d + m[n % 16];
  if (!(static_cast<double>(d * d) > 1e-30)) return false;
  const vec<float, 8> lo = __builtin_shufflevector(load<4>(m), load<4>(m + 4), 0, 1, 2, 3, 4, 5, 6, 7);
  const vec<float, 8> hi = __builtin_shufflevector(load<4>(m + 8), load<4>(m + 12), 0, 1, 2, 3, 4, 5, 6, 7);
  store(r, __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15) / d);
  return true;
}
__attribute__((noinline)) ZIVIRAD_TARGET_AVX512 bool serial_sum_and_quotients_avx512(const double* m, double* r) {
  using namespace zivirad::detail::lanes;
  double d = m[0];
#pragma GCC unroll 24
  for (int n = 1; n < 24; ++n) d = d + m[n % 16];
  if (!(d * d > 1e-30)) return false;
  for (int h = 0; h < 16; h += 8) {
    const vec<double, 4> lo = __builtin_shufflevector(load<2>(m + h), load<2>(m + h + 2), 0, 1, 2, 3);
    const vec<double, 4> hi = __builtin_shufflevector(load<2>(m + h + 4), load<2>(m + h + 6), 0, 1, 2, 3);
    store(r + h, __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7) / d);
  }
  return true;
}
#endif
template <class T>
struct bound_serial_sum : lib<T> {
  using M = typename lib<T>::M;
  M inverse(std::size_t i) {
    const M& a = this->ms[i];
    M r{zivirad::detail::no_init{}};
#if ZIVIRAD_HOST_AVX
    const bool ok = zivirad::detail::lanes::cpu_has_avx512 ? serial_sum_and_quotients_avx512(a.dat, r.dat)
                                                           : serial_sum_and_quotients(a.dat, r.dat);
#else
    const bool ok = serial_sum_and_quotients(a.dat, r.dat);
#endif
    if (!ok) r = M();
    return r;
  }
};

// ---- Eigen ----

template <class T>
struct eigen {
  using M = Eigen::Matrix<T, 4, 4>;
  using V = Eigen::Matrix<T, 4, 1>;
  std::vector<M, Eigen::aligned_allocator<M>> ms;
  std::vector<V, Eigen::aligned_allocator<V>> vs;
  eigen() : ms(batch), vs(batch) {
    const std::vector<T>& e = elements<T>();
    for (std::size_t m = 0; m < batch; ++m) {
      ms[m] = Eigen::Map<const M>(&e[m * 16]);
      vs[m] = Eigen::Map<const V>(&e[batch * 16 + m * 4]);
    }
  }
  T det(std::size_t i) { return ms[i].determinant(); }
  M inverse(std::size_t i) { return ms[i].inverse(); }
  M mult(std::size_t i) { return ms[i] * ms[(i + 1) % batch]; }
  V multv(std::size_t i) { return ms[i] * vs[i]; }
};

// ---- GLM ----

template <class T>
struct glm_peer {
  using M = glm::mat<4, 4, T, glm::defaultp>;
  using V = glm::vec<4, T, glm::defaultp>;
  std::vector<M> ms;
  std::vector<V> vs;
  glm_peer() : ms(batch), vs(batch) {
    const std::vector<T>& e = elements<T>();
    for (std::size_t m = 0; m < batch; ++m) {
      ms[m] = glm::make_mat4(&e[m * 16]);
      vs[m] = glm::make_vec4(&e[batch * 16 + m * 4]);
    }
  }
  T det(std::size_t i) { return glm::determinant(ms[i]); }
  M inverse(std::size_t i) { return glm::inverse(ms[i]); }
  M mult(std::size_t i) { return ms[i] * ms[(i + 1) % batch]; }
  V multv(std::size_t i) { return ms[i] * vs[i]; }
};

// out[i] = f(p, i) for the whole batch, as a user's loop stores its results;
// timed per matrix.
template <class Peer, class F>
void map_batch(benchmark::State& state, F f) {
  Peer p;
  std::vector<decltype(f(p, std::size_t{}))> out(batch);
  for (auto _ : state) {
    for (std::size_t i = 0; i < batch; ++i) out[i] = f(p, i);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

template <class Peer>
void BM_Det(benchmark::State& state) {
  map_batch<Peer>(state, [](Peer& p, std::size_t i) { return p.det(i); });
}
template <class Peer>
void BM_Inverse(benchmark::State& state) {
  map_batch<Peer>(state, [](Peer& p, std::size_t i) { return p.inverse(i); });
}
template <class Peer>
void BM_MatMul(benchmark::State& state) {
  map_batch<Peer>(state, [](Peer& p, std::size_t i) { return p.mult(i); });
}
template <class Peer>
void BM_MatVec(benchmark::State& state) {
  map_batch<Peer>(state, [](Peer& p, std::size_t i) { return p.multv(i); });
}

#define ZIVIRAD_MAT4_BENCH(op)                   \
  BENCHMARK_TEMPLATE(BM_##op, lib<double>);      \
  BENCHMARK_TEMPLATE(BM_##op, eigen<double>);    \
  BENCHMARK_TEMPLATE(BM_##op, glm_peer<double>); \
  BENCHMARK_TEMPLATE(BM_##op, lib<float>);       \
  BENCHMARK_TEMPLATE(BM_##op, eigen<float>);     \
  BENCHMARK_TEMPLATE(BM_##op, glm_peer<float>)

ZIVIRAD_MAT4_BENCH(Det);
BENCHMARK_TEMPLATE(BM_Det, bound_products<double>);
BENCHMARK_TEMPLATE(BM_Det, bound_products<float>);
ZIVIRAD_MAT4_BENCH(Inverse);
BENCHMARK_TEMPLATE(BM_Inverse, bound_quotients<double>);
BENCHMARK_TEMPLATE(BM_Inverse, bound_quotients<float>);
BENCHMARK_TEMPLATE(BM_Inverse, bound_serial_sum<double>);
BENCHMARK_TEMPLATE(BM_Inverse, bound_serial_sum<float>);
ZIVIRAD_MAT4_BENCH(MatMul);
ZIVIRAD_MAT4_BENCH(MatVec);

}  // namespace

BENCHMARK_MAIN();
