// Module riduririru_didi: the random buffer fills.
#include "zivirad/riduririru_didi.hpp"
#include "zivirad/vazad_ovuzuzuzadudu.hpp"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

namespace zivirad {

ZIVIRAD_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr32_op{buffer, seeds}, N);
}

ZIVIRAD_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr32n_op{buffer, seeds}, N);
}

ZIVIRAD_KERNEL void dbuff_rand_dpr64_kf(float* buffer, int N, long* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr64_op{buffer, seeds}, N);
}

namespace {

// s + j + 1, wrapping as the unsigned type does.
template <class Seed>
Seed seed_plus(Seed s, long long j) {
  using U = std::make_unsigned_t<Seed>;
  return static_cast<Seed>(static_cast<U>(s) + static_cast<U>(j) + U(1));
}

// The per-thread states from the start value s: state j is next(state j-1 +
// j + 1), state -1 being s. Returns the last state (s when P is 0).
long derive_states(long s, long* out, int P) {
  for (int j = 0; j < P; ++j) {
    s = seed_plus(s, j);
    dpr64_nextseed(&s);
    out[j] = s;
  }
  return s;
}

// The same for the 32-bit generator, whose step is x -> a x + 1 mod 2^29: so
// state j is a (state j-1) + a (j + 1) + 1 mod 2^29, and as 2^29 divides 2^32
// the recurrence runs in wrapping 32-bit arithmetic, masked when stored. One
// chain would wait on each multiply; eight chains, each eight states apart
// (u[j] = a^8 u[j-8] + d[j], where d grows by a constant), do not.
int derive_states(int s, int* out, int P) {
  constexpr unsigned a = static_cast<unsigned>(dpr32_mult), mask = static_cast<unsigned>(dpr32_mod - 1);
  constexpr int m = 8;
  auto k = [](unsigned j) { return a * (j + 1u) + 1u; };  // the term of state j
  unsigned u[m];
  unsigned prev = static_cast<unsigned>(s);
  int j = 0;
  for (; j < P && j < m; ++j) {
    prev = a * prev + k(j);
    u[j] = prev;
    out[j] = static_cast<int>(prev & mask);
  }
  if (P <= m) return P > 0 ? out[P - 1] : s;
  unsigned power[m + 1] = {1u};  // a^t
  for (int t = 1; t <= m; ++t) power[t] = power[t - 1] * a;
  unsigned d[m];  // d[c] = sum over t < m of a^t k(j - t), for j = m + c
  unsigned step = 0;
  for (int t = 0; t < m; ++t) step += power[t];
  step *= a * static_cast<unsigned>(m);  // d[j + m] - d[j]
  for (int c = 0; c < m; ++c) {
    d[c] = 0;
    for (int t = 0; t < m; ++t) d[c] += power[t] * k(static_cast<unsigned>(m + c - t));
  }
  for (; j + m <= P; j += m) {
    for (int c = 0; c < m; ++c) {
      u[c] = power[m] * u[c] + d[c];
      d[c] += step;
      out[j + c] = static_cast<int>(u[c] & mask);
    }
  }
  for (int c = 0; j + c < P; ++c) out[j + c] = static_cast<int>((power[m] * u[c] + d[c]) & mask);
  return out[P - 1];
}

// The fill of an op over one state of type Seed per thread: derive the states,
// send them, launch, report.
template <class Op, class Seed>
void rand_fill(void (*kernel)(float*, int, Seed*), float* buffer, int N, Seed* seed, int nblocks, int nthreads,
               const char* label) {
  if (buffer == nullptr || N <= 0) return;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (threads < 0 || threads > INT_MAX) {
    std::printf(detail::wrapper_error_format, label, cudaGetErrorString(cudaErrorInvalidConfiguration));
    return;
  }
  const int P = static_cast<int>(threads);
  const std::size_t bytes = sizeof(Seed) * static_cast<std::size_t>(P);
  const std::unique_ptr<Seed[]> states(new (std::nothrow) Seed[P]);
  if (states == nullptr) {
    std::printf(detail::wrapper_error_format, label, cudaGetErrorString(cudaErrorMemoryAllocation));
    return;
  }
  Seed* d_states = nullptr;
  const bool allocated = cudaMalloc(&d_states, bytes) == cudaSuccess;
  const Seed s = derive_states(seed != nullptr ? *seed : Seed(1), states.get(), P);
  const bool sent =
      allocated && (P == 0 || cudaMemcpy(d_states, states.get(), bytes, cudaMemcpyHostToDevice) == cudaSuccess);
  if (seed != nullptr) *seed = s;
  if (sent) launch_grid_stride(Op{buffer, d_states}, nblocks, nthreads, N, kernel, buffer, N, d_states);
  cudaDeviceSynchronize();
  detail::report_pending_error(detail::wrapper_error_format, label);
  cudaFree(d_states);
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr32_op>(dbuff_rand_dpr32_kf, buffer, N, seed, nblocks, nthreads,
                                         "davad::dbuff_rand_dpr32");
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr32n_op>(dbuff_rand_dpr32n_kf, buffer, N, seed, nblocks, nthreads,
                                          "davad::dbuff_rand_dpr32");
}

void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr64_op>(dbuff_rand_dpr64_kf, buffer, N, seed, nblocks, nthreads,
                                         "davad::dbuff_rand_dpr64");
}

}  // namespace zivirad
