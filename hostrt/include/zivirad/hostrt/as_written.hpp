// CUDA's qualifiers and the triple-chevron launch on the host backend, for
// .cu files as nvcc takes them (included by <cuda_runtime.h>).
//
// Every function exists on the host, so __host__, __device__ and __global__
// say nothing here; __shared__ is in <zivirad/hostrt_device.hpp>. A launch
// k<<<grid, block, shared, stream>>>(args) is rewritten by the source step
// (hostrt/tools/zivirad_cu.cpp) into a call of chevron_kernel below.
#pragma once

#ifdef __NVCC__
#error "zivirad/hostrt/as_written.hpp is the host stand-in for CUDA's qualifiers: do not compile it with nvcc"
#endif  // __NVCC__

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/internal.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// libstdc++ spells GCC's attribute __noinline__: its headers that do come
// before the macro of that name.
#include <memory>
#if __cplusplus > 202002L && defined(__has_include)
#if __has_include(<stacktrace>)
#include <stacktrace>
#endif  // __has_include(<stacktrace>)
#endif  // __cplusplus > 202002L && defined(__has_include)

#define __host__
#define __device__
#define __global__
#define __constant__
#define __managed__
#define __grid_constant__
#define __forceinline__ __inline__ __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __align__(n) __attribute__((aligned(n)))
#define __launch_bounds__(...)
// __restrict__ is the compiler's own.

namespace zivirad::hostrt::detail {

// A launch k<<<grid, block, shared_bytes, stream>>>(args) once configured:
// call(params...) runs kernel k for one GPU thread.
template <class Call>
class chevron_launch {
 public:
  chevron_launch(const char* kernel, const Call& call, dim3 grid, dim3 block, std::size_t shared_bytes,
                 cudaStream_t stream)
      : kernel_(kernel), call_(call), grid_(grid), block_(block), shared_bytes_(shared_bytes), stream_(stream) {}

  // The arguments are evaluated once and copied, as a launch copies them to
  // the GPU; each thread's call converts its own copies to the kernel's
  // parameters. Errors (a bad shape, a host pointer) are left for
  // cudaGetLastError, and nothing runs.
  template <class... A>
  void operator()(A&&... args) const {
    const std::tuple<std::decay_t<A>...> params(std::forward<A>(args)...);
    launch_call_on(stream_, grid_, block_, shared_bytes_, call_, params, launch_identity{nullptr, nullptr, kernel_});
  }

 private:
  const char* kernel_;
  Call call_;
  dim3 grid_, block_;
  std::size_t shared_bytes_;
  cudaStream_t stream_;
};

// The kernel of a launch, as written (kernel) and as a call taking the
// arguments. configure takes the values between <<< and >>>, converted as
// nvcc converts them: grid and block to dim3, the bytes of dynamic shared
// memory to size_t, the stream to cudaStream_t.
template <class Call>
class chevron_target {
 public:
  chevron_target(const char* kernel, const Call& call) : kernel_(kernel), call_(call) {}
  // Where CUDA_API_PER_THREAD_DEFAULT_STREAM is defined, stream 0 is
  // cudaStreamPerThread (each unit's own: Call is a lambda of the unit).
  chevron_launch<Call> configure(dim3 grid, dim3 block, std::size_t shared_bytes = 0, cudaStream_t stream = 0) const {
#if defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)
    if (stream == 0) stream = cudaStreamPerThread;
#endif  // defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)
    return chevron_launch<Call>(kernel_, call_, grid, block, shared_bytes, stream);
  }

 private:
  const char* kernel_;
  Call call_;
};

template <class Call>
chevron_target<Call> chevron_kernel(const char* kernel, const Call& call) {
  return chevron_target<Call>(kernel, call);
}

}  // namespace zivirad::hostrt::detail
