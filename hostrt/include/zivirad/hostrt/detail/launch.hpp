// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// the launch protocol between zivirad::launch_kernel, the grid-stride executor
// and the runtime.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/launch.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/detail/function_ref.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zivirad::hostrt::detail {

// Body of one emulated GPU thread; the index objects are set when it runs.
using thread_body = function_ref<void()>;

// The raw pointer arguments of a kernel, as addresses: every argument of
// object pointer type, in order. Arguments of other types, structs holding
// pointers (grid-stride ops among them) included, are not inspected.
template <std::size_t N>
struct pointer_arguments {
  std::uintptr_t address[N == 0 ? 1 : N];
  std::size_t count = 0;
};

template <class... T>
pointer_arguments<sizeof...(T)> kernel_pointers(const T&... args) {
  pointer_arguments<sizeof...(T)> out{};
  auto add = [&out](const auto& a) {
    using U = std::decay_t<decltype(a)>;
    if constexpr (std::is_pointer_v<U> && !std::is_function_v<std::remove_pointer_t<U>>)
      out.address[out.count++] = reinterpret_cast<std::uintptr_t>(a);
  };
  (add(args), ...);
  (void)add;  // a kernel without arguments
  return out;
}

// The kernel a launch runs, as the fault handler names it: the kernel
// function's address (its symbol is looked up, once per kernel), or for the
// grid-stride executor __PRETTY_FUNCTION__ of a template over the op
// (grid_stride_signature), or for a triple-chevron launch the kernel as
// written before <<< (with its address where the launch could tell it, for
// the kernel's attributes).
struct launch_identity {
  const void* function = nullptr;
  const char* op_signature = nullptr;
  const char* written_name = nullptr;
};

// Device memory a launch will use, checked before anything runs: with bytes
// > 0 the range [address, address + bytes) must lie inside one live
// allocation; with bytes 0 the address must be null, inside one or at its end.
struct device_range {
  std::uintptr_t address;
  std::size_t bytes;
};

// Checks the launch shape (grid, block and bytes of dynamic shared memory),
// then the pointers (each null, or inside a live allocation or at its end;
// otherwise nothing runs and the launch fails with cudaErrorIllegalAddress,
// recorded as a failed kernel), then runs body for every thread of every
// block, the blocks on the worker pool (see hostrt/src/block.cpp). Errors are
// left for cudaGetLastError. While it runs, a fault prints a line naming the
// kernel, block and thread.
void launch_threads(const dim3& grid, const dim3& block, std::size_t shared_bytes, thread_body body,
                    const std::uintptr_t* pointers, std::size_t npointers, const launch_identity& kernel);

// launch_threads on a stream: where a triple-chevron launch's stream is taken.
// It runs in the stream's turn, as launch_threads_on (detail/streams.hpp)
// does, and has finished when this returns; a stream no launch may use (a
// destroyed or made-up handle, another device's stream) is the launch's
// error for cudaGetLastError, and nothing runs.
void launch_on_stream(cudaStream_t stream, const dim3& grid, const dim3& block, std::size_t shared_bytes,
                      thread_body body, const std::uintptr_t* pointers, std::size_t npointers,
                      const launch_identity& kernel);

// A launch of cudaLaunchCooperativeKernel: checked and run as
// launch_threads, with every block resident at once (this_grid().sync() is
// there); more blocks than the multiprocessors hold at once (one a worker)
// are refused with cudaErrorCooperativeLaunchTooLarge. Returns the launch's
// error, also left for cudaGetLastError.
cudaError_t launch_cooperative(const dim3& grid, const dim3& block, std::size_t shared_bytes, thread_body body,
                               const std::uintptr_t* pointers, std::size_t npointers, const launch_identity& kernel);

// Leaves error for cudaGetLastError and returns it.
cudaError_t launch_error(cudaError_t error);

// cudaLaunchCooperativeKernel given a kernel's address alone: the launcher
// registered for it, which knows its parameter types (null when none is).
using args_launcher = cudaError_t (*)(const void* func, dim3 grid, dim3 block, void** args, std::size_t shared,
                                      cudaStream_t stream);
void register_args_launcher(const void* func, args_launcher launcher);
args_launcher find_args_launcher(const void* func);

// A launch run in parts, for an executor that runs the grid's threads itself
// (the grid-stride executor): checks the launch shape like launch_threads,
// then calls body(p) for every p in [0, parts) on the worker pool, through
// parallel_for (so part p belongs to the contiguous share of the pool's party
// p * parties / parts, see detail/pool.hpp). Each part runs like a block:
// gridDim and blockDim set, blockIdx and threadIdx left to the body (through
// set_thread_indices), errors of runtime calls inside kept there, an
// exception a launch failure. Errors are left for cudaGetLastError. The
// memory ranges are checked as launch_threads checks its pointers.
using part_body = function_ref<void(int)>;
void launch_parts(int nblocks, int nthreads, int parts, part_body body, const launch_identity& kernel,
                  const device_range* memory, std::size_t nmemory);

// The grid threads [first, first + count) whose items the calling thread
// visits from now on, for the fault handler: in visit the index objects
// name no thread.
void note_grid_threads(long long first, long long count);

// Set the indices of the emulated GPU thread running on the calling host
// thread: its block's, its own within the block. The kernel's reads of them
// are its own, the runtime's writes not (ThreadSanitizer).
inline void set_block_index(const uint3& block) {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  blockIdx = block;
}
inline void set_thread_index(const uint3& thread) {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  threadIdx = thread;
}

// Sets blockIdx.x and threadIdx.x (the other components 0), for an executor
// that runs several GPU threads of a one-dimensional launch in one part.
inline void set_thread_indices(unsigned block, unsigned thread) {
  set_block_index(uint3{block, 0, 0});
  set_thread_index(uint3{thread, 0, 0});
}

// Indices no thread has, which the grid-stride executor sets while it runs
// the items of many threads (see detail/grid_stride.hpp): blockIdx.x is
// no_thread_block, threadIdx.x 0x80000000 + blockDim.x.
inline constexpr unsigned no_thread_block = 0xFFFFFFFFu;
inline void set_no_thread_indices(unsigned nthreads) { set_thread_indices(no_thread_block, 0x80000000u + nthreads); }

}  // namespace zivirad::hostrt::detail
