// The per-thread default stream for a translation unit that defines
// CUDA_API_PER_THREAD_DEFAULT_STREAM before the runtime header (nvcc's
// --default-stream per-thread): there stream 0 is cudaStreamPerThread, the
// calling host thread's own stream, and the synchronous copies and fills run
// on it (in its turn, then waited for), so they no longer wait for the legacy
// stream's other users. cudaStreamLegacy still names the legacy stream.
//
// Each call is renamed to a function of this file's own (internal linkage,
// so units with and without the macro link together), which maps the stream
// and calls the runtime's. Included by <cuda_runtime_api.h> where the macro
// is defined.
#pragma once

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/runtime_kernels.hpp"
#include "zivirad/hostrt/symbols.hpp"

#include <cstddef>
#include <utility>

namespace zivirad::hostrt::detail {

inline cudaStream_t per_thread_default(cudaStream_t stream) { return stream == 0 ? cudaStreamPerThread : stream; }

// A synchronous call on the per-thread stream: enqueued there, then waited for.
inline cudaError_t per_thread_wait(cudaError_t enqueued) {
  return enqueued != cudaSuccess ? enqueued : ::cudaStreamSynchronize(cudaStreamPerThread);
}

}  // namespace zivirad::hostrt::detail

#define ZIVIRAD_HOSTRT_PTSZ(s) zivirad::hostrt::detail::per_thread_default(s)

// ---- calls that take a stream ----

static inline cudaError_t zivirad_ptsz_cudaStreamSynchronize(cudaStream_t s) {
  return cudaStreamSynchronize(ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaStreamQuery(cudaStream_t s) {
  return cudaStreamQuery(ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaStreamWaitEvent(cudaStream_t s, cudaEvent_t e, unsigned int flags = 0) {
  return cudaStreamWaitEvent(ZIVIRAD_HOSTRT_PTSZ(s), e, flags);
}
static inline cudaError_t zivirad_ptsz_cudaStreamAddCallback(cudaStream_t s, cudaStreamCallback_t callback,
                                                             void* userData, unsigned int flags) {
  return cudaStreamAddCallback(ZIVIRAD_HOSTRT_PTSZ(s), callback, userData, flags);
}
static inline cudaError_t zivirad_ptsz_cudaLaunchHostFunc(cudaStream_t s, cudaHostFn_t fn, void* userData) {
  return cudaLaunchHostFunc(ZIVIRAD_HOSTRT_PTSZ(s), fn, userData);
}
static inline cudaError_t zivirad_ptsz_cudaStreamGetPriority(cudaStream_t s, int* priority) {
  return cudaStreamGetPriority(ZIVIRAD_HOSTRT_PTSZ(s), priority);
}
static inline cudaError_t zivirad_ptsz_cudaStreamGetFlags(cudaStream_t s, unsigned int* flags) {
  return cudaStreamGetFlags(ZIVIRAD_HOSTRT_PTSZ(s), flags);
}
static inline cudaError_t zivirad_ptsz_cudaStreamGetDevice(cudaStream_t s, int* device) {
  return cudaStreamGetDevice(ZIVIRAD_HOSTRT_PTSZ(s), device);
}
static inline cudaError_t zivirad_ptsz_cudaEventRecord(cudaEvent_t e, cudaStream_t s = 0) {
  return cudaEventRecord(e, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaEventRecordWithFlags(cudaEvent_t e, cudaStream_t s = 0,
                                                                unsigned int flags = 0) {
  return cudaEventRecordWithFlags(e, ZIVIRAD_HOSTRT_PTSZ(s), flags);
}
static inline cudaError_t zivirad_ptsz_cudaMemcpyAsync(void* dst, const void* src, std::size_t count,
                                                       cudaMemcpyKind kind, cudaStream_t s = 0) {
  return cudaMemcpyAsync(dst, src, count, kind, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaMemsetAsync(void* p, int value, std::size_t count, cudaStream_t s = 0) {
  return cudaMemsetAsync(p, value, count, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src,
                                                         std::size_t spitch, std::size_t width, std::size_t height,
                                                         cudaMemcpyKind kind, cudaStream_t s = 0) {
  return cudaMemcpy2DAsync(dst, dpitch, src, spitch, width, height, kind, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaMemset2DAsync(void* p, std::size_t pitch, int value, std::size_t width,
                                                         std::size_t height, cudaStream_t s = 0) {
  return cudaMemset2DAsync(p, pitch, value, width, height, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t s = 0) {
  return cudaMemcpy3DAsync(p, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                                           std::size_t count, cudaStream_t s = 0) {
  return cudaMemcpyPeerAsync(dst, dstDevice, src, srcDevice, count, ZIVIRAD_HOSTRT_PTSZ(s));
}
template <class T>
static inline cudaError_t zivirad_ptsz_cudaMallocAsync(T** p, std::size_t size, cudaStream_t s) {
  return cudaMallocAsync(p, size, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaFreeAsync(void* p, cudaStream_t s) {
  return cudaFreeAsync(p, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaMemPrefetchAsync(const void* p, std::size_t count, int dstDevice,
                                                            cudaStream_t s = 0) {
  return cudaMemPrefetchAsync(p, count, dstDevice, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaStreamAttachMemAsync(cudaStream_t s, void* p, std::size_t length = 0,
                                                                unsigned int flags = cudaMemAttachSingle) {
  return cudaStreamAttachMemAsync(ZIVIRAD_HOSTRT_PTSZ(s), p, length, flags);
}
template <class T>
static inline cudaError_t zivirad_ptsz_cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count,
                                                               std::size_t offset, cudaMemcpyKind kind,
                                                               cudaStream_t s = 0) {
  return cudaMemcpyToSymbolAsync(symbol, src, count, offset, kind, ZIVIRAD_HOSTRT_PTSZ(s));
}
template <class T>
static inline cudaError_t zivirad_ptsz_cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count,
                                                                 std::size_t offset, cudaMemcpyKind kind,
                                                                 cudaStream_t s = 0) {
  return cudaMemcpyFromSymbolAsync(dst, symbol, count, offset, kind, ZIVIRAD_HOSTRT_PTSZ(s));
}
static inline cudaError_t zivirad_ptsz_cudaLaunchKernel(const void* func, dim3 grid, dim3 block, void** args,
                                                        std::size_t shared, cudaStream_t s) {
  return cudaLaunchKernel(func, grid, block, args, shared, ZIVIRAD_HOSTRT_PTSZ(s));
}
template <class... P>
static inline cudaError_t zivirad_ptsz_cudaLaunchKernel(void (*func)(P...), dim3 grid, dim3 block, void** args,
                                                        std::size_t shared = 0, cudaStream_t s = 0) {
  return cudaLaunchKernel(func, grid, block, args, shared, ZIVIRAD_HOSTRT_PTSZ(s));
}
template <class... E, class... A>
static inline cudaError_t zivirad_ptsz_cudaLaunchKernelEx(const cudaLaunchConfig_t* config, void (*kernel)(E...),
                                                          A&&... args) {
  if (config == nullptr) return cudaLaunchKernelEx(config, kernel, std::forward<A>(args)...);
  cudaLaunchConfig_t own = *config;
  own.stream = ZIVIRAD_HOSTRT_PTSZ(own.stream);
  return cudaLaunchKernelEx(&own, kernel, std::forward<A>(args)...);
}
static inline cudaError_t zivirad_ptsz_cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func,
                                                           void** args) {
  if (config == nullptr) return cudaLaunchKernelExC(config, func, args);
  cudaLaunchConfig_t own = *config;
  own.stream = ZIVIRAD_HOSTRT_PTSZ(own.stream);
  return cudaLaunchKernelExC(&own, func, args);
}

// ---- synchronous calls, on the per-thread stream ----

static inline cudaError_t zivirad_ptds_cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  return zivirad::hostrt::detail::per_thread_wait(cudaMemcpyAsync(dst, src, count, kind, cudaStreamPerThread));
}
static inline cudaError_t zivirad_ptds_cudaMemset(void* p, int value, std::size_t count) {
  return zivirad::hostrt::detail::per_thread_wait(cudaMemsetAsync(p, value, count, cudaStreamPerThread));
}
static inline cudaError_t zivirad_ptds_cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch,
                                                    std::size_t width, std::size_t height, cudaMemcpyKind kind) {
  return zivirad::hostrt::detail::per_thread_wait(
      cudaMemcpy2DAsync(dst, dpitch, src, spitch, width, height, kind, cudaStreamPerThread));
}
static inline cudaError_t zivirad_ptds_cudaMemset2D(void* p, std::size_t pitch, int value, std::size_t width,
                                                    std::size_t height) {
  return zivirad::hostrt::detail::per_thread_wait(
      cudaMemset2DAsync(p, pitch, value, width, height, cudaStreamPerThread));
}
static inline cudaError_t zivirad_ptds_cudaMemcpy3D(const cudaMemcpy3DParms* p) {
  return zivirad::hostrt::detail::per_thread_wait(cudaMemcpy3DAsync(p, cudaStreamPerThread));
}
static inline cudaError_t zivirad_ptds_cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice,
                                                      std::size_t count) {
  return zivirad::hostrt::detail::per_thread_wait(
      cudaMemcpyPeerAsync(dst, dstDevice, src, srcDevice, count, cudaStreamPerThread));
}
template <class T>
static inline cudaError_t zivirad_ptds_cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count,
                                                          std::size_t offset = 0,
                                                          cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  return zivirad::hostrt::detail::per_thread_wait(
      cudaMemcpyToSymbolAsync(symbol, src, count, offset, kind, cudaStreamPerThread));
}
template <class T>
static inline cudaError_t zivirad_ptds_cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count,
                                                            std::size_t offset = 0,
                                                            cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  return zivirad::hostrt::detail::per_thread_wait(
      cudaMemcpyFromSymbolAsync(dst, symbol, count, offset, kind, cudaStreamPerThread));
}

#define cudaStreamSynchronize zivirad_ptsz_cudaStreamSynchronize
#define cudaStreamQuery zivirad_ptsz_cudaStreamQuery
#define cudaStreamWaitEvent zivirad_ptsz_cudaStreamWaitEvent
#define cudaStreamAddCallback zivirad_ptsz_cudaStreamAddCallback
#define cudaLaunchHostFunc zivirad_ptsz_cudaLaunchHostFunc
#define cudaStreamGetPriority zivirad_ptsz_cudaStreamGetPriority
#define cudaStreamGetFlags zivirad_ptsz_cudaStreamGetFlags
#define cudaStreamGetDevice zivirad_ptsz_cudaStreamGetDevice
#define cudaEventRecord zivirad_ptsz_cudaEventRecord
#define cudaEventRecordWithFlags zivirad_ptsz_cudaEventRecordWithFlags
#define cudaMemcpyAsync zivirad_ptsz_cudaMemcpyAsync
#define cudaMemsetAsync zivirad_ptsz_cudaMemsetAsync
#define cudaMemcpy2DAsync zivirad_ptsz_cudaMemcpy2DAsync
#define cudaMemset2DAsync zivirad_ptsz_cudaMemset2DAsync
#define cudaMemcpy3DAsync zivirad_ptsz_cudaMemcpy3DAsync
#define cudaMemcpyPeerAsync zivirad_ptsz_cudaMemcpyPeerAsync
#define cudaMallocAsync zivirad_ptsz_cudaMallocAsync
#define cudaFreeAsync zivirad_ptsz_cudaFreeAsync
#define cudaMemPrefetchAsync zivirad_ptsz_cudaMemPrefetchAsync
#define cudaStreamAttachMemAsync zivirad_ptsz_cudaStreamAttachMemAsync
#define cudaMemcpyToSymbolAsync zivirad_ptsz_cudaMemcpyToSymbolAsync
#define cudaMemcpyFromSymbolAsync zivirad_ptsz_cudaMemcpyFromSymbolAsync
#define cudaLaunchKernel zivirad_ptsz_cudaLaunchKernel
#define cudaLaunchKernelEx zivirad_ptsz_cudaLaunchKernelEx
#define cudaLaunchKernelExC zivirad_ptsz_cudaLaunchKernelExC
#define cudaMemcpy zivirad_ptds_cudaMemcpy
#define cudaMemset zivirad_ptds_cudaMemset
#define cudaMemcpy2D zivirad_ptds_cudaMemcpy2D
#define cudaMemset2D zivirad_ptds_cudaMemset2D
#define cudaMemcpy3D zivirad_ptds_cudaMemcpy3D
#define cudaMemcpyPeer zivirad_ptds_cudaMemcpyPeer
#define cudaMemcpyToSymbol zivirad_ptds_cudaMemcpyToSymbol
#define cudaMemcpyFromSymbol zivirad_ptds_cudaMemcpyFromSymbol
