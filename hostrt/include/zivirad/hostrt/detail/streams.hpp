// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// work run in a stream's turn, for the launches that take a stream.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/streams.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/detail/function_ref.hpp"
#include "zivirad/hostrt/detail/launch.hpp"

#include <cstddef>
#include <cstdint>

namespace zivirad::hostrt::detail {

// cudaSuccess when the calling thread may enqueue work on stream now, else
// the error CUDA gives: cudaErrorInvalidResourceHandle for a handle of no
// live stream or a stream of a device other than the current one,
// cudaErrorNotPermitted inside a host function or stream callback,
// cudaErrorInvalidDevice when the current device is gone. 0,
// cudaStreamLegacy and cudaStreamPerThread are always valid. Leaves the last
// error alone.
cudaError_t check_stream(cudaStream_t stream);

// Runs work on the calling thread in stream's turn: after the stream's
// earlier work (another host thread's, too) and the events it waits for.
// Returns check_stream's error, recorded as the last error, without running
// work; else what work returns.
cudaError_t run_on_stream(cudaStream_t stream, function_ref<cudaError_t()> work);

// A kernel launch on stream: launch_threads run by run_on_stream. Returns the
// stream's or the launch's error (left for cudaGetLastError as well), or
// cudaSuccess.
cudaError_t launch_threads_on(cudaStream_t stream, const dim3& grid, const dim3& block, std::size_t shared_bytes,
                              thread_body body, const std::uintptr_t* pointers, std::size_t npointers,
                              const launch_identity& kernel);

// What launches a kernel of known parameter types from cudaLaunchKernel's
// void** arguments; kept per kernel address for the C forms.
using kernel_invoker = cudaError_t (*)(const void* func, const dim3& grid, const dim3& block, void** args,
                                       std::size_t shared_bytes, cudaStream_t stream);
void register_kernel(const void* func, kernel_invoker invoker);

// Records error as the calling thread's last error and returns it.
cudaError_t record_error(cudaError_t error);

// The attributes of a cudaLaunchKernelEx configuration: cudaSuccess or the
// error of the first one refused.
cudaError_t check_launch_attributes(const cudaLaunchConfig_st& config);

}  // namespace zivirad::hostrt::detail
