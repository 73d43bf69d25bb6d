// hostrt: cudaLaunchCooperativeKernel, the launch whose kernels may call
// this_grid().sync(), in CUDA's two forms.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zivirad::hostrt::detail {

template <class... P, std::size_t... I>
cudaError_t launch_cooperative_args(void (*kernel)(P...), dim3 grid, dim3 block, void** args, std::size_t shared,
                                    std::index_sequence<I...>) {
  static_assert((std::is_trivially_copyable_v<std::decay_t<P>> && ...), "kernel arguments must be trivially copyable");
  if (sizeof...(P) > 0 && args == nullptr) return launch_error(cudaErrorInvalidValue);
  // The arguments are copied as a launch copies them to the GPU.
  const std::tuple<std::decay_t<P>...> params(*static_cast<const std::decay_t<P>*>(args[I])...);
  auto body = [kernel, &params]() { std::apply(kernel, params); };
  const auto pointers = std::apply([](const auto&... a) { return kernel_pointers(a...); }, params);
  return launch_cooperative(grid, block, shared, thread_body(body), pointers.address, pointers.count,
                            {reinterpret_cast<const void*>(kernel), nullptr});
}

template <class... P>
cudaError_t launch_cooperative_args(void (*kernel)(P...), dim3 grid, dim3 block, void** args, std::size_t shared) {
  return launch_cooperative_args(kernel, grid, block, args, shared, std::index_sequence_for<P...>{});
}

// The args_launcher of a kernel of parameters P...
template <class... P>
cudaError_t typed_args_launcher(const void* func, dim3 grid, dim3 block, void** args, std::size_t shared,
                                cudaStream_t) {
  return launch_cooperative_args(reinterpret_cast<void (*)(P...)>(const_cast<void*>(func)), grid, block, args, shared);
}

// Registers kernel so that cudaLaunchCooperativeKernel((void*)kernel, ...)
// can launch it; true, for a static initialiser.
template <class... P>
bool register_cooperative_kernel(void (*kernel)(P...)) {
  register_args_launcher(reinterpret_cast<const void*>(kernel), &typed_args_launcher<P...>);
  return true;
}

}  // namespace zivirad::hostrt::detail

// A kernel given by its address alone can only be launched once a launcher
// that knows its parameter types is registered for it
// (register_cooperative_kernel); otherwise cudaErrorInvalidDeviceFunction,
// with a line on standard error. Launches finish before they return, so the
// stream is not waited on; a kernel that failed gives
// cudaErrorLaunchFailure here and at every cudaDeviceSynchronize.
cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = 0);

// The kernel itself: its parameter types are known, args[i] points at the
// i-th argument. (An address as void* comes here too, and goes on to the
// form above.)
template <class T>
cudaError_t cudaLaunchCooperativeKernel(T* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem = 0,
                                        cudaStream_t stream = 0) {
  if constexpr (std::is_function_v<T>) {
    (void)stream;
    return zivirad::hostrt::detail::launch_cooperative_args(func, gridDim, blockDim, args, sharedMem);
  } else {
    return cudaLaunchCooperativeKernel(static_cast<const void*>(func), gridDim, blockDim, args, sharedMem, stream);
  }
}
