// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// work run in a stream's turn or held on it, for the launches that take a
// stream.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/streams.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/detail/function_ref.hpp"
#include "zivirad/hostrt/detail/launch.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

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

// Records error as the calling thread's last error and returns it.
cudaError_t record_error(cudaError_t error);

// Whether work enqueued on a stream is held until something waits for it
// (ZIVIRAD_HOSTRT_STREAMS=deferred, or hostrt::set_streams), instead of run
// at once.
bool holding_work();

// Holds work on stream, to run in its turn when a call waits for it (on the
// thread that waits, with the stream's device current); what names it. Checks
// the stream as check_stream does and returns its error, recorded as the last
// error; else cudaSuccess. What work returns when it runs is dropped; an
// error it records is the last error of the thread that ran it.
cudaError_t hold_on_stream(cudaStream_t stream, std::function<cudaError_t()> work, const char* what);

// Work on stream: held while holding_work(), else run at once by run_on_stream.
template <class F>
cudaError_t enqueue_on_stream(cudaStream_t stream, F work, const char* what) {
  if (holding_work()) return hold_on_stream(stream, std::function<cudaError_t()>(std::move(work)), what);
  return run_on_stream(stream, function_ref<cudaError_t()>(work));
}

// The checks of a launch made before it runs: the grid, block and bytes of
// dynamic shared memory of the kernel at function (null for none known), no
// kernel running on the calling thread, and the pointers as launch_threads
// checks them (a bad one is a failed kernel). cudaSuccess or the error,
// recorded as the last error.
cudaError_t check_launch(const dim3& grid, const dim3& block, std::size_t shared_bytes, const void* function,
                         const std::uintptr_t* pointers, std::size_t npointers);

// A kernel launch, call(params...) for every GPU thread, on stream: at once,
// or held with its own copy of the arguments. Errors as launch_threads_on's;
// a held launch is checked when it is enqueued, and what only running it
// finds (static and dynamic shared memory beyond a block's) is left for
// cudaGetLastError on the thread that runs it.
template <class Call, class... T>
cudaError_t launch_call_on(cudaStream_t stream, const dim3& grid, const dim3& block, std::size_t shared_bytes,
                           const Call& call, const std::tuple<T...>& params, const launch_identity& kernel) {
  if (!holding_work()) {
    auto body = [&call, &params]() { std::apply(call, params); };
    const auto pointers = std::apply([](const auto&... a) { return kernel_pointers(a...); }, params);
    return launch_threads_on(stream, grid, block, shared_bytes, thread_body(body), pointers.address, pointers.count,
                             kernel);
  }
  {
    const auto pointers = std::apply([](const auto&... a) { return kernel_pointers(a...); }, params);
    if (const cudaError_t e =
            check_launch(grid, block, shared_bytes, kernel.function, pointers.address, pointers.count);
        e != cudaSuccess)
      return e;
  }
  const auto held = std::make_shared<const std::pair<Call, std::tuple<T...>>>(call, params);
  auto run = [held, grid, block, shared_bytes, kernel]() {
    auto body = [&held]() { std::apply(held->first, held->second); };
    const auto pointers = std::apply([](const auto&... a) { return kernel_pointers(a...); }, held->second);
    launch_threads(grid, block, shared_bytes, thread_body(body), pointers.address, pointers.count, kernel);
    return cudaSuccess;
  };
  return hold_on_stream(stream, std::function<cudaError_t()>(run), "kernel launch");
}

// What launches a kernel of known parameter types from cudaLaunchKernel's
// void** arguments; kept per kernel address for the C forms.
using kernel_invoker = cudaError_t (*)(const void* func, const dim3& grid, const dim3& block, void** args,
                                       std::size_t shared_bytes, cudaStream_t stream);
void register_kernel(const void* func, kernel_invoker invoker);
// A kernel's __launch_bounds__: a block of it has at most max_threads
// threads (a bound of none, or of the device's limit or more, changes
// nothing). cudaFuncGetAttributes reports it, occupancy keeps to it and a
// launch of more threads a block fails with cudaErrorLaunchOutOfResources.
void register_launch_bounds(const void* func, long long max_threads);

// The attributes of a cudaLaunchKernelEx configuration: cudaSuccess or the
// error of the first one refused.
cudaError_t check_launch_attributes(const cudaLaunchConfig_st& config);

}  // namespace zivirad::hostrt::detail
