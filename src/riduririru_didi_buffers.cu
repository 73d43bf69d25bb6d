// Module riduririru_didi: the buffer reductions and set-all.
#include "zivirad/riduririru_didi.hpp"
#include "zivirad/vazad_ovuzuzuzadudu.hpp"

#include <cmath>
#include <cstddef>
#include <memory>

namespace zivirad {

namespace {

// One thread up to `single` elements; else `blocks` blocks of sqrt(N / blocks)
// threads: the quotient as a float, its float root truncated, 1 .. 512.
detail::reduction_shape reduction_shape_for(int n, int single, int blocks) {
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

namespace detail {

reduction_shape dbuff_sum_shape(int N) { return reduction_shape_for(N, 100, 10); }
reduction_shape dbuff_minmax_shape(int N) { return reduction_shape_for(N, 25, 25); }

template <class T>
T buffer_sum(T* buffer, int N) {
  if (buffer == nullptr || N <= 0) return T(0);
  const reduction_shape shape = dbuff_sum_shape(N);
  const int P = shape.partials();
  const std::unique_ptr<T[]> partials(new T[P]());
  T* const d_partials = device_partials(partials.get(), P);
  if (d_partials != nullptr) {
    launch_grid_stride(detail::dbuff_sum_op<T>{buffer, d_partials}, shape.nblocks, shape.nthreads, N, dbuff_sum_kf<T>,
                       buffer, N, d_partials);
  }
  cudaDeviceSynchronize();
  fetch_partials(partials.get(), d_partials, P);
  report_pending_error(wrapper_error_format, "davad::dbuff_sum");
  T sum = T(0);
  for (int i = 0; i < P; ++i) sum += partials[i];
  cudaFree(d_partials);
  return sum;
}

template <class T>
void buffer_minmax(T* buffer, int N, T* min, T* max) {
  if (buffer == nullptr || N <= 0) {
    if (min != nullptr) *min = T(0);
    if (max != nullptr) *max = T(0);
    return;
  }
  const reduction_shape shape = dbuff_minmax_shape(N);
  const int P = shape.partials();
  const std::unique_ptr<T[]> maxima(new T[P]());
  const std::unique_ptr<T[]> minima(new T[P]());
  T* const d_maxima = device_partials(maxima.get(), P);
  T* const d_minima = d_maxima != nullptr ? device_partials(minima.get(), P) : nullptr;
  if (d_minima != nullptr) {
    launch_grid_stride(detail::dbuff_minmax_op<T>{buffer, N, d_maxima, d_minima}, shape.nblocks, shape.nthreads, N,
                       dbuff_minmax_kf<T>, buffer, N, d_maxima, d_minima);
  }
  cudaDeviceSynchronize();
  fetch_partials(maxima.get(), d_minima != nullptr ? d_maxima : nullptr, P);
  fetch_partials(minima.get(), d_minima, P);
  report_pending_error(wrapper_error_format, "davad::dbuff_minmax");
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
void buffer_setall(T* buffer, int N, T value, int nblocks, int nthreads) {
  if (buffer == nullptr || N <= 0) return;
  launch_grid_stride(detail::dbuff_setall_op<T>{buffer, value}, nblocks, nthreads, N, dbuff_setall_kf<T>, buffer, N,
                     value);
  cudaDeviceSynchronize();
  report_pending_error(wrapper_error_format, "davad::dbuff_setall");
}

template float buffer_sum<float>(float*, int);
template void buffer_minmax<float>(float*, int, float*, float*);
template void buffer_setall<float>(float*, int, float, int, int);

}  // namespace detail

template ZIVIRAD_KERNEL void dbuff_sum_kf<float>(float*, int, float*);
template ZIVIRAD_KERNEL void dbuff_minmax_kf<float>(float*, int, float*, float*);
template ZIVIRAD_KERNEL void dbuff_setall_kf<float>(float*, int, float);

}  // namespace zivirad
