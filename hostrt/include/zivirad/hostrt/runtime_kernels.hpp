// The runtime's C++ forms that know a kernel's parameter types: typed
// cudaLaunchKernel, cudaLaunchKernelEx, and the function attribute and
// occupancy calls on kernel pointers, as CUDA's C++ API has them.
#pragma once

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/cooperative_launch.hpp"
#include "zivirad/hostrt/internal.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zivirad::hostrt::detail {

template <class... P>
cudaError_t launch_tuple(void (*kernel)(P...), const dim3& grid, const dim3& block, std::size_t shared_bytes,
                         cudaStream_t stream, const std::tuple<std::decay_t<P>...>& params) {
  return launch_call_on(stream, grid, block, shared_bytes, kernel, params,
                        {reinterpret_cast<const void*>(kernel), nullptr});
}

template <class... P, std::size_t... I>
cudaError_t invoke_with(void (*kernel)(P...), const dim3& grid, const dim3& block, void** args,
                        std::size_t shared_bytes, cudaStream_t stream, std::index_sequence<I...>) {
  if (sizeof...(P) > 0 && args == nullptr) return record_error(cudaErrorInvalidValue);
  const std::tuple<std::decay_t<P>...> params(*static_cast<const std::decay_t<P>*>(args[I])...);
  return launch_tuple(kernel, grid, block, shared_bytes, stream, params);
}

template <class... P>
cudaError_t invoke_kernel(const void* func, const dim3& grid, const dim3& block, void** args, std::size_t shared_bytes,
                          cudaStream_t stream) {
  auto* kernel = reinterpret_cast<void (*)(P...)>(const_cast<void*>(func));
  return invoke_with(kernel, grid, block, args, shared_bytes, stream, std::index_sequence_for<P...>{});
}

// Keeps the kernel's invokers for the C forms (cudaLaunchKernel's and
// cudaLaunchCooperativeKernel's), and returns its address.
template <class... P>
const void* known_kernel(void (*kernel)(P...)) {
  const void* func = reinterpret_cast<const void*>(kernel);
  if (kernel != nullptr) {
    register_kernel(func, &invoke_kernel<P...>);
    register_cooperative_kernel(kernel);
  }
  return func;
}

// A __global__ function of a .cu file, known from the program's start as a
// GPU knows its kernels: the source step emits a call of this after each
// declaration, with max_threads its __launch_bounds__ (0 for none). True,
// for a static initialiser.
template <class... P>
bool register_global_kernel(void (*kernel)(P...), long long max_threads = 0) {
  register_launch_bounds(known_kernel(kernel), max_threads);
  return true;
}

}  // namespace zivirad::hostrt::detail

template <class... P>
cudaError_t cudaLaunchKernel(void (*func)(P...), dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem = 0,
                             cudaStream_t stream = 0) {
  namespace hd = zivirad::hostrt::detail;
  if (func == nullptr) return hd::record_error(cudaErrorInvalidDeviceFunction);
  hd::known_kernel(func);
  return hd::invoke_with(func, gridDim, blockDim, args, sharedMem, stream, std::index_sequence_for<P...>{});
}

// A kernel given by its address ((void*)kernel, say): the C form, with the
// defaults of the C++ form for the shared bytes and the stream.
template <class T, std::enable_if_t<!std::is_function_v<T>, int> = 0>
cudaError_t cudaLaunchKernel(const T* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem = 0,
                             cudaStream_t stream = 0) {
  return ::cudaLaunchKernel(static_cast<const void*>(func), gridDim, blockDim, args, sharedMem, stream);
}

template <class... ExpTypes, class... ActTypes>
cudaError_t cudaLaunchKernelEx(const cudaLaunchConfig_t* config, void (*kernel)(ExpTypes...), ActTypes&&... args) {
  static_assert(sizeof...(ExpTypes) == sizeof...(ActTypes), "cudaLaunchKernelEx: wrong number of kernel arguments");
  namespace hd = zivirad::hostrt::detail;
  if (config == nullptr) return hd::record_error(cudaErrorInvalidValue);
  if (kernel == nullptr) return hd::record_error(cudaErrorInvalidDeviceFunction);
  hd::known_kernel(kernel);
  if (const cudaError_t e = hd::check_launch_attributes(*config); e != cudaSuccess) return hd::record_error(e);
  const std::tuple<std::decay_t<ExpTypes>...> params(std::forward<ActTypes>(args)...);
  return hd::launch_tuple(kernel, config->gridDim, config->blockDim, config->dynamicSmemBytes, config->stream, params);
}

template <class... P>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, void (*entry)(P...)) {
  return ::cudaFuncGetAttributes(attr, zivirad::hostrt::detail::known_kernel(entry));
}

template <class... P>
cudaError_t cudaFuncSetAttribute(void (*entry)(P...), cudaFuncAttribute attr, int value) {
  return ::cudaFuncSetAttribute(zivirad::hostrt::detail::known_kernel(entry), attr, value);
}

template <class... P>
cudaError_t cudaFuncSetCacheConfig(void (*func)(P...), cudaFuncCache cacheConfig) {
  return ::cudaFuncSetCacheConfig(zivirad::hostrt::detail::known_kernel(func), cacheConfig);
}

template <class... P>
cudaError_t cudaFuncSetSharedMemConfig(void (*func)(P...), cudaSharedMemConfig config) {
  return ::cudaFuncSetSharedMemConfig(zivirad::hostrt::detail::known_kernel(func), config);
}

template <class... P>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, void (*func)(P...), int blockSize,
                                                          std::size_t dynamicSMemSize) {
  return ::cudaOccupancyMaxActiveBlocksPerMultiprocessor(numBlocks, zivirad::hostrt::detail::known_kernel(func),
                                                         blockSize, dynamicSMemSize);
}

template <class... P>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, void (*func)(P...), int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags) {
  return ::cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
      numBlocks, zivirad::hostrt::detail::known_kernel(func), blockSize, dynamicSMemSize, flags);
}

template <class... P>
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, void (*func)(P...), int numBlocks,
                                                      int blockSize) {
  return ::cudaOccupancyAvailableDynamicSMemPerBlock(dynamicSmemSize, zivirad::hostrt::detail::known_kernel(func),
                                                     numBlocks, blockSize);
}

// The block size, from blockSizeLimit (or the kernel's limit) down in whole
// warps, whose blocks keep the most threads of a multiprocessor busy (the
// largest of equals), and the grid that fills every multiprocessor with them.
template <class UnaryFunction, class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(int* minGridSize, int* blockSize, T func,
                                                                    UnaryFunction blockSizeToDynamicSMemSize,
                                                                    int blockSizeLimit = 0, unsigned int flags = 0) {
  namespace hd = zivirad::hostrt::detail;
  if (minGridSize == nullptr || blockSize == nullptr) return hd::record_error(cudaErrorInvalidValue);
  int device = 0, processors = 0, warp = 0;
  cudaFuncAttributes attr;
  cudaError_t e = cudaGetDevice(&device);
  if (e == cudaSuccess) e = cudaDeviceGetAttribute(&processors, cudaDevAttrMultiProcessorCount, device);
  if (e == cudaSuccess) e = cudaDeviceGetAttribute(&warp, cudaDevAttrWarpSize, device);
  if (e == cudaSuccess) e = ::cudaFuncGetAttributes(&attr, reinterpret_cast<const void*>(func));
  if (e != cudaSuccess) return e;
  int limit = attr.maxThreadsPerBlock;
  if (blockSizeLimit > 0 && blockSizeLimit < limit) limit = blockSizeLimit;
  int best_size = 0, best_blocks = 0, best_threads = 0;
  for (int size = limit; size > 0; size = (size - 1) / warp * warp) {
    int blocks = 0;
    e = ::cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
        &blocks, reinterpret_cast<const void*>(func), size, static_cast<std::size_t>(blockSizeToDynamicSMemSize(size)),
        flags);
    if (e != cudaSuccess) return e;
    if (blocks * size > best_threads) {
      best_threads = blocks * size;
      best_blocks = blocks;
      best_size = size;
    }
  }
  *blockSize = best_size;
  *minGridSize = best_blocks * processors;
  return cudaSuccess;
}

template <class UnaryFunction, class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* minGridSize, int* blockSize, T func,
                                                           UnaryFunction blockSizeToDynamicSMemSize,
                                                           int blockSizeLimit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(minGridSize, blockSize, func,
                                                                 blockSizeToDynamicSMemSize, blockSizeLimit, 0);
}

template <class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize, T func,
                                                        std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0,
                                                        unsigned int flags = 0) {
  return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(
      minGridSize, blockSize, func, [dynamicSMemSize](int) { return dynamicSMemSize; }, blockSizeLimit, flags);
}

template <class T>
cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, T func,
                                               std::size_t dynamicSMemSize = 0, int blockSizeLimit = 0) {
  return cudaOccupancyMaxPotentialBlockSizeWithFlags(minGridSize, blockSize, func, dynamicSMemSize, blockSizeLimit, 0);
}
