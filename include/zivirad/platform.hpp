// Function qualifiers, the CUDA runtime API and kernel launch for both backends.
#pragma once

#include "zivirad/config.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#if ZIVIRAD_BACKEND_CUDA
// Plain C++ sources get the runtime API; kernels and launches need nvcc.
#include <cuda_runtime.h>
#define ZIVIRAD_HD __host__ __device__
#define ZIVIRAD_DEVICE __device__
#define ZIVIRAD_KERNEL __global__
#else  // !ZIVIRAD_BACKEND_CUDA
#include "zivirad/hostrt.hpp"
#define ZIVIRAD_HD
#define ZIVIRAD_DEVICE
#define ZIVIRAD_KERNEL
#endif  // ZIVIRAD_BACKEND_CUDA

namespace zivirad {

namespace detail {
template <class... T>
inline constexpr bool all_trivially_copyable = (std::is_trivially_copyable_v<T> && ...);
}  // namespace detail

// Starts kernel on a one-dimensional grid of nblocks blocks of nthreads
// threads, default stream, no dynamic shared memory. The arguments are copied
// by value, as a real launch copies them to the GPU. A bad launch shape is
// reported through cudaGetLastError, as with the triple-chevron launch.
#if !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)
template <class... P, class... A>
void launch_kernel(void (*kernel)(P...), int nblocks, int nthreads, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "launch_kernel: wrong number of kernel arguments");
  static_assert(detail::all_trivially_copyable<std::decay_t<P>...>,
                "kernel arguments must be trivially copyable");
#if ZIVIRAD_BACKEND_CUDA
  kernel<<<nblocks, nthreads>>>(std::forward<A>(args)...);
#else   // !ZIVIRAD_BACKEND_CUDA
  const std::tuple<std::decay_t<P>...> params(std::forward<A>(args)...);
  auto body = [kernel, &params]() { std::apply(kernel, params); };
  hostrt::detail::launch(nblocks, nthreads, hostrt::detail::thread_body(body));
#endif  // ZIVIRAD_BACKEND_CUDA
}
#endif  // !ZIVIRAD_BACKEND_CUDA || defined(__CUDACC__)

}  // namespace zivirad
