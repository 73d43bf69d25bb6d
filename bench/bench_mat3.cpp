// 3x3 inverses and products of the library's types and plain-array routines,
// beside the fixed-size types of Eigen and GLM, in both precisions. Each
// benchmark maps 1024 well-conditioned matrices (and vectors) to results.
#include "zivirad/cuvect3.hpp"
#include "zivirad/cuvect3f.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/mat3x3.hpp>

#include <cstddef>
#include <random>
#include <vector>

namespace {

using zivirad::cumat3;
using zivirad::cumat3f;
using zivirad::cuvect3;
using zivirad::cuvect3f;

constexpr std::size_t count = 1024;

// The same matrices and vectors in every library's type; element (i, j) of
// matrix k is a[k][i + 3 * j] everywhere (all three are column-major).
struct inputs {
  std::vector<cumat3> m, b;
  std::vector<cuvect3> v;
  std::vector<cumat3f> mf, bf;
  std::vector<cuvect3f> vf;
  std::vector<Eigen::Matrix3d> em, eb;
  std::vector<Eigen::Vector3d> ev;
  std::vector<Eigen::Matrix3f> emf, ebf;
  std::vector<Eigen::Vector3f> evf;
  std::vector<glm::dmat3> gm, gb;
  std::vector<glm::dvec3> gv;
  std::vector<glm::mat3> gmf, gbf;
  std::vector<glm::vec3> gvf;

  inputs() {
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto fill = [&](std::vector<cumat3>& d, std::vector<cumat3f>& f, std::vector<Eigen::Matrix3d>& e,
                    std::vector<Eigen::Matrix3f>& ef, std::vector<glm::dmat3>& g, std::vector<glm::mat3>& gf) {
      for (std::size_t k = 0; k < count; ++k) {
        cumat3 a;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) a(i, j) = u(gen) + (i == j ? 4.0 : 0.0);  // diagonally dominant
        d.push_back(a);
        cumat3f af;
        Eigen::Matrix3d ea;
        glm::dmat3 ga;
        for (int i = 0; i < 3; ++i) {
          for (int j = 0; j < 3; ++j) {
            af(i, j) = static_cast<float>(a(i, j));
            ea(i, j) = a(i, j);
            ga[j][i] = a(i, j);  // glm indexes [column][row]
          }
        }
        f.push_back(af);
        e.push_back(ea);
        ef.push_back(ea.cast<float>());
        g.push_back(ga);
        gf.push_back(glm::mat3(ga));
      }
    };
    fill(m, mf, em, emf, gm, gmf);
    fill(b, bf, eb, ebf, gb, gbf);
    for (std::size_t k = 0; k < count; ++k) {
      const double x = u(gen), y = u(gen), z = u(gen);
      v.emplace_back(x, y, z);
      vf.emplace_back(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
      ev.emplace_back(x, y, z);
      evf.emplace_back(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
      gv.emplace_back(x, y, z);
      gvf.emplace_back(glm::vec3(glm::dvec3(x, y, z)));
    }
  }
};

// Not const: the plain-array routines take non-const arrays.
inputs& in() {
  static inputs data;
  return data;
}

// out[k] = f(k) for every k, timed per element.
template <class Out, class F>
void map_all(benchmark::State& state, F f) {
  std::vector<Out> out(count);
  for (auto _ : state) {
    for (std::size_t k = 0; k < count; ++k) out[k] = f(k);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// f(k, out[k]) for every k: a plain-array routine writes its result where
// the user's loop wants it.
template <class Out, class F>
void map_into(benchmark::State& state, F f) {
  std::vector<Out> out(count);
  for (auto _ : state) {
    for (std::size_t k = 0; k < count; ++k) f(k, out[k]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// ---- inverses ----

void BM_Inverse_cumat3(benchmark::State& s) {
  map_all<cumat3>(s, [&d = in()](std::size_t k) { return d.m[k].inverse(); });
}
void BM_Inverse_mat3_inverse(benchmark::State& s) {
  map_into<cumat3>(s, [&d = in()](std::size_t k, cumat3& r) {
    r = d.m[k];
    zivirad::mat3_inverse(r.dat);
  });
}
void BM_Inverse_Eigen_Matrix3d(benchmark::State& s) {
  map_all<Eigen::Matrix3d>(s, [&d = in()](std::size_t k) -> Eigen::Matrix3d { return d.em[k].inverse(); });
}
void BM_Inverse_glm_dmat3(benchmark::State& s) {
  map_all<glm::dmat3>(s, [&d = in()](std::size_t k) { return glm::inverse(d.gm[k]); });
}
void BM_Inverse_cumat3f(benchmark::State& s) {
  map_all<cumat3f>(s, [&d = in()](std::size_t k) { return d.mf[k].inverse(); });
}
void BM_Inverse_mat3f_inverse(benchmark::State& s) {
  map_into<cumat3f>(s, [&d = in()](std::size_t k, cumat3f& r) {
    r = d.mf[k];
    zivirad::mat3f_inverse(r.data());
  });
}
void BM_Inverse_Eigen_Matrix3f(benchmark::State& s) {
  map_all<Eigen::Matrix3f>(s, [&d = in()](std::size_t k) -> Eigen::Matrix3f { return d.emf[k].inverse(); });
}
void BM_Inverse_glm_mat3(benchmark::State& s) {
  map_all<glm::mat3>(s, [&d = in()](std::size_t k) { return glm::inverse(d.gmf[k]); });
}
// The nine quotients alone, each element over a common divisor: the floor of
// any inverse that divides every cofactor by the determinant, as the
// library's does (the peers divide once and multiply).
template <class M>
M nine_quotients(const M& m) {
  M r;
  for (int i = 0; i < 9; ++i) r.dat[i] = m.dat[i] / m.dat[4];
  return r;
}
#if ZIVIRAD_HOST_AVX
// The same in three 32-byte divisions, a column each, in a called AVX2
// body storing as the library's AVX2 inverse does: the floor of that
// inverse, writing the array (as `mat3_inverse` in place) or a temporary
// copied out (as the class's inverse).
ZIVIRAD_TARGET_AVX __attribute__((noinline)) void nine_quotients_avx2(const double* m, double* r) {
  const __m256d d = _mm256_broadcast_sd(m + 4);
  zivirad::detail::lanes::store_columns(r, _mm256_div_pd(_mm256_loadu_pd(m), d),
                                        _mm256_div_pd(_mm256_loadu_pd(m + 3), d),
                                        _mm256_div_pd(_mm256_loadu_pd(m + 5), d));
}
void BM_Inverse_bound_nine_quotients_avx2(benchmark::State& s) {
  if (!zivirad::detail::lanes::have_avx()) return s.SkipWithError("no AVX2");
  map_into<cumat3>(s, [&d = in()](std::size_t k, cumat3& r) { nine_quotients_avx2(d.m[k].dat, r.dat); });
}
void BM_Inverse_bound_nine_quotients_avx2_by_value(benchmark::State& s) {
  if (!zivirad::detail::lanes::have_avx()) return s.SkipWithError("no AVX2");
  map_all<cumat3>(s, [&d = in()](std::size_t k) {
    cumat3 r{zivirad::detail::no_init{}};
    nine_quotients_avx2(d.m[k].dat, r.dat);
    return r;
  });
}
#endif
void BM_Inverse_bound_nine_quotients(benchmark::State& s) {
  map_all<cumat3>(s, [&d = in()](std::size_t k) { return nine_quotients(d.m[k]); });
}
void BM_Inverse_bound_nine_quotients_f(benchmark::State& s) {
  map_all<cumat3f>(s, [&d = in()](std::size_t k) { return nine_quotients(d.mf[k]); });
}

// ---- matrix times vector ----

void BM_MatVec_cumat3(benchmark::State& s) {
  map_all<cuvect3>(s, [&d = in()](std::size_t k) { return d.m[k] * d.v[k]; });
}
void BM_MatVec_mat3_mult(benchmark::State& s) {
  map_all<cuvect3>(s, [&d = in()](std::size_t k) { return zivirad::mat3_mult(d.m[k].dat, d.v[k]); });
}
void BM_MatVec_Eigen_Matrix3d(benchmark::State& s) {
  map_all<Eigen::Vector3d>(s, [&d = in()](std::size_t k) -> Eigen::Vector3d { return d.em[k] * d.ev[k]; });
}
void BM_MatVec_glm_dmat3(benchmark::State& s) {
  map_all<glm::dvec3>(s, [&d = in()](std::size_t k) { return d.gm[k] * d.gv[k]; });
}
void BM_MatVec_cumat3f(benchmark::State& s) {
  map_all<cuvect3f>(s, [&d = in()](std::size_t k) { return d.mf[k] * d.vf[k]; });
}
void BM_MatVec_mat3f_mult(benchmark::State& s) {
  map_all<cuvect3f>(s, [&d = in()](std::size_t k) { return zivirad::mat3f_mult(d.mf[k].data(), d.vf[k]); });
}
void BM_MatVec_Eigen_Matrix3f(benchmark::State& s) {
  map_all<Eigen::Vector3f>(s, [&d = in()](std::size_t k) -> Eigen::Vector3f { return d.emf[k] * d.evf[k]; });
}
void BM_MatVec_glm_mat3(benchmark::State& s) {
  map_all<glm::vec3>(s, [&d = in()](std::size_t k) { return d.gmf[k] * d.gvf[k]; });
}

// ---- matrix times matrix ----

void BM_MatMat_cumat3(benchmark::State& s) {
  map_all<cumat3>(s, [&d = in()](std::size_t k) { return d.m[k] * d.b[k]; });
}
void BM_MatMat_mat3_mult(benchmark::State& s) {
  map_into<cumat3>(s, [&d = in()](std::size_t k, cumat3& r) { zivirad::mat3_mult(d.m[k].dat, d.b[k].dat, r.dat); });
}
// What bounds the class product, whose result is a temporary: its inline
// SSE2 body without the sums' leading +0 (the peers' order, other bits),
// and the called AVX2 body given a by-value copy and a temporary to fill.
void BM_MatMat_bound_inline_without_zero(benchmark::State& s) {
  map_all<cumat3>(s, [&d = in()](std::size_t k) {
    cumat3 r{zivirad::detail::no_init{}};
    zivirad::detail::lanes::mat3_product_sse2<false>(d.m[k].dat, d.b[k].dat, r.dat);
    return r;
  });
}
#if ZIVIRAD_HOST_AVX
void BM_MatMat_bound_called_by_value(benchmark::State& s) {
  if (!zivirad::detail::lanes::have_avx()) return s.SkipWithError("no AVX2");
  map_all<cumat3>(s, [&d = in()](std::size_t k) {
    const cumat3 b = d.b[k];
    cumat3 r{zivirad::detail::no_init{}};
    zivirad::detail::lanes::mat3_product_avx<true>(d.m[k].dat, b.dat, r.dat);
    return r;
  });
}
#endif
void BM_MatMat_Eigen_Matrix3d(benchmark::State& s) {
  map_all<Eigen::Matrix3d>(s, [&d = in()](std::size_t k) -> Eigen::Matrix3d { return d.em[k] * d.eb[k]; });
}
void BM_MatMat_glm_dmat3(benchmark::State& s) {
  map_all<glm::dmat3>(s, [&d = in()](std::size_t k) { return d.gm[k] * d.gb[k]; });
}
void BM_MatMat_cumat3f(benchmark::State& s) {
  map_all<cumat3f>(s, [&d = in()](std::size_t k) { return d.mf[k] * d.bf[k]; });
}
void BM_MatMat_mat3f_mult(benchmark::State& s) {
  map_into<cumat3f>(
      s, [&d = in()](std::size_t k, cumat3f& r) { zivirad::mat3f_mult(d.mf[k].data(), d.bf[k].data(), r.data()); });
}
void BM_MatMat_Eigen_Matrix3f(benchmark::State& s) {
  map_all<Eigen::Matrix3f>(s, [&d = in()](std::size_t k) -> Eigen::Matrix3f { return d.emf[k] * d.ebf[k]; });
}
void BM_MatMat_glm_mat3(benchmark::State& s) {
  map_all<glm::mat3>(s, [&d = in()](std::size_t k) { return d.gmf[k] * d.gbf[k]; });
}

BENCHMARK(BM_Inverse_cumat3);
BENCHMARK(BM_Inverse_mat3_inverse);
BENCHMARK(BM_Inverse_Eigen_Matrix3d);
BENCHMARK(BM_Inverse_glm_dmat3);
BENCHMARK(BM_Inverse_bound_nine_quotients);
#if ZIVIRAD_HOST_AVX
BENCHMARK(BM_Inverse_bound_nine_quotients_avx2);
BENCHMARK(BM_Inverse_bound_nine_quotients_avx2_by_value);
#endif
BENCHMARK(BM_Inverse_cumat3f);
BENCHMARK(BM_Inverse_mat3f_inverse);
BENCHMARK(BM_Inverse_Eigen_Matrix3f);
BENCHMARK(BM_Inverse_glm_mat3);
BENCHMARK(BM_Inverse_bound_nine_quotients_f);
BENCHMARK(BM_MatVec_cumat3);
BENCHMARK(BM_MatVec_mat3_mult);
BENCHMARK(BM_MatVec_Eigen_Matrix3d);
BENCHMARK(BM_MatVec_glm_dmat3);
BENCHMARK(BM_MatVec_cumat3f);
BENCHMARK(BM_MatVec_mat3f_mult);
BENCHMARK(BM_MatVec_Eigen_Matrix3f);
BENCHMARK(BM_MatVec_glm_mat3);
BENCHMARK(BM_MatMat_cumat3);
BENCHMARK(BM_MatMat_mat3_mult);
BENCHMARK(BM_MatMat_Eigen_Matrix3d);
BENCHMARK(BM_MatMat_glm_dmat3);
BENCHMARK(BM_MatMat_bound_inline_without_zero);
#if ZIVIRAD_HOST_AVX
BENCHMARK(BM_MatMat_bound_called_by_value);
#endif
BENCHMARK(BM_MatMat_cumat3f);
BENCHMARK(BM_MatMat_mat3f_mult);
BENCHMARK(BM_MatMat_Eigen_Matrix3f);
BENCHMARK(BM_MatMat_glm_mat3);

}  // namespace

BENCHMARK_MAIN();
