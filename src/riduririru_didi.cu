// Module riduririru_didi: array record files, buffer reductions, set-all and random fills.
#include "zivirad/riduririru_didi.hpp"

#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>

namespace zivirad {

// ---- array records: writer and reader ----

// ---- buffer reductions and set-all ----

namespace {

// Prints the pending CUDA error, if any, with format (one %s for its text).
// Returns whether there was one; the error is cleared.
bool report_pending_error(const char* format) {
  const cudaError_t err = cudaGetLastError();
  if (err == cudaSuccess) return false;
  std::printf(format, cudaGetErrorString(err));
  return true;
}

struct reduction_shape {
  int nblocks, nthreads;
  int partials() const { return nblocks * nthreads; }
};

// One thread up to `single` elements; else `blocks` blocks of sqrt(N / blocks)
// threads: the quotient as a float, its float root truncated, 1 .. 512.
reduction_shape reduction_shape_for(int n, int single, int blocks) {
  if (n <= single) return {1, 1};
  const int root = static_cast<int>(::sqrtf(static_cast<float>(n / blocks)));
  return {blocks, root < 1 ? 1 : root > 512 ? 512 : root};
}

// A device array of n elements, zeroed through a copy of the zeroed host
// array. Null, with the error left pending, when the allocation fails.
template <class T>
T* device_partials(const T* zeros, int n) {
  T* p = nullptr;
  if (cudaMalloc(&p, sizeof(T) * static_cast<std::size_t>(n)) != cudaSuccess) return nullptr;
  cudaMemcpy(p, zeros, sizeof(T) * static_cast<std::size_t>(n), cudaMemcpyHostToDevice);
  return p;
}

template <class T>
void fetch_partials(T* host, const T* device, int n) {
  if (device != nullptr) cudaMemcpy(host, device, sizeof(T) * static_cast<std::size_t>(n), cudaMemcpyDeviceToHost);
}

}  // namespace

template <class T>
T dbuff_sum(T* buffer, int N) {
  if (buffer == nullptr || N <= 0) return T(0);
  const reduction_shape shape = reduction_shape_for(N, 100, 10);
  const int P = shape.partials();
  const std::unique_ptr<T[]> partials(new T[P]());
  T* const d_partials = device_partials(partials.get(), P);
  if (d_partials != nullptr) {
    launch_grid_stride(detail::dbuff_sum_op<T>{buffer, d_partials}, shape.nblocks, shape.nthreads, N);
  }
  cudaDeviceSynchronize();
  fetch_partials(partials.get(), d_partials, P);
  report_pending_error("davad::dbuff_sum error: %s\n");
  T sum = T(0);
  for (int i = 0; i < P; ++i) sum += partials[i];
  cudaFree(d_partials);
  return sum;
}

template <class T>
void dbuff_minmax(T* buffer, int N, std::common_type_t<T>* min, std::common_type_t<T>* max) {
  if (buffer == nullptr || N <= 0) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  const reduction_shape shape = reduction_shape_for(N, 25, 25);
  const int P = shape.partials();
  const std::unique_ptr<T[]> maxima(new T[P]());
  const std::unique_ptr<T[]> minima(new T[P]());
  T* const d_maxima = device_partials(maxima.get(), P);
  T* const d_minima = d_maxima != nullptr ? device_partials(minima.get(), P) : nullptr;
  if (d_minima != nullptr) {
    launch_grid_stride(detail::dbuff_minmax_op<T>{buffer, N, d_maxima, d_minima}, shape.nblocks, shape.nthreads, N);
  }
  cudaDeviceSynchronize();
  fetch_partials(maxima.get(), d_minima != nullptr ? d_maxima : nullptr, P);
  fetch_partials(minima.get(), d_minima, P);
  report_pending_error("davad::dbuff_minmax error: %s\n");
  T mx = maxima[0];
  T mn = minima[0];
  for (int i = 1; i < P; ++i) {
    if (maxima[i] > mx) mx = maxima[i];
    if (minima[i] < mn) mn = minima[i];
  }
  if (max != nullptr) *max = mx;
  if (min != nullptr) *min = mn;
  cudaFree(d_maxima);
  cudaFree(d_minima);
}

template <class T>
void dbuff_setall(T* buffer, int N, std::common_type_t<T> value, int nblocks, int nthreads) {
  if (buffer == nullptr || N <= 0) return;
  launch_grid_stride(detail::dbuff_setall_op<T>{buffer, value}, nblocks, nthreads, N);
  cudaDeviceSynchronize();
  report_pending_error("davad::dbuff_setall error: %s\n");
}

template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template ZIVIRAD_KERNEL void dbuff_sum_kf<float>(float*, int, float*);
template ZIVIRAD_KERNEL void dbuff_minmax_kf<float>(float*, int, float*, float*);
template ZIVIRAD_KERNEL void dbuff_setall_kf<float>(float*, int, float);

// ---- random buffer fills ----

ZIVIRAD_KERNEL void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr32_op{buffer, seeds}, N);
}

ZIVIRAD_KERNEL void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds) {
  grid_stride_thread(detail::dbuff_rand_dpr32n_op{buffer, seeds}, N);
}

namespace {

// s + j + 1, wrapping as the unsigned type does.
template <class Seed>
Seed seed_plus(Seed s, long long j) {
  using U = std::make_unsigned_t<Seed>;
  return static_cast<Seed>(static_cast<U>(s) + static_cast<U>(j) + U(1));
}

inline void next_state(int* s) { dpr32_nextseed(s); }
inline void next_state(long* s) { dpr64_nextseed(s); }

// The fill of an op over one state of type Seed per thread: derive the states,
// send them, launch, report.
template <class Op, class Seed>
void rand_fill(float* buffer, int N, Seed* seed, int nblocks, int nthreads, const char* message) {
  if (buffer == nullptr || N <= 0) return;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  if (threads < 0 || threads > INT_MAX) {
    std::printf(message, cudaGetErrorString(cudaErrorInvalidConfiguration));
    return;
  }
  const int P = static_cast<int>(threads);
  const std::size_t bytes = sizeof(Seed) * static_cast<std::size_t>(P);
  const std::unique_ptr<Seed[]> states(new (std::nothrow) Seed[P]);
  if (states == nullptr) {
    std::printf(message, cudaGetErrorString(cudaErrorMemoryAllocation));
    return;
  }
  Seed* d_states = nullptr;
  const bool allocated = cudaMalloc(&d_states, bytes) == cudaSuccess;
  Seed s = seed != nullptr ? *seed : Seed(1);
  for (int j = 0; j < P; ++j) {
    s = seed_plus(s, j);
    next_state(&s);
    states[j] = s;
  }
  const bool sent =
      allocated && (P == 0 || cudaMemcpy(d_states, states.get(), bytes, cudaMemcpyHostToDevice) == cudaSuccess);
  if (seed != nullptr) *seed = s;
  if (sent) launch_grid_stride(Op{buffer, d_states}, nblocks, nthreads, N);
  cudaDeviceSynchronize();
  report_pending_error(message);
  cudaFree(d_states);
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr32_op>(buffer, N, seed, nblocks, nthreads, "davad::dbuff_rand_dpr32 error: %s\n");
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr32n_op>(buffer, N, seed, nblocks, nthreads, "davad::dbuff_rand_dpr32 error: %s\n");
}

void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads) {
  rand_fill<detail::dbuff_rand_dpr64_op>(buffer, N, seed, nblocks, nthreads, "davad::dbuff_rand_dpr64 error: %s\n");
}

}  // namespace zivirad
