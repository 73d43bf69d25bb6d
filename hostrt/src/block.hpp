// Launches of blocks whose threads cooperate: shapes, and running a grid.
#pragma once

#include "zivirad/hostrt/emulated_device.hpp"
#include "zivirad/hostrt/internal.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>

namespace zivirad::hostrt::detail {

struct running_kernel;

// Limits of a launch, the emulated device's: dynamic shared memory up to
// max_shared_bytes unless the kernel opted in to more (up to
// max_shared_bytes_optin, cudaFuncSetAttribute).
inline constexpr unsigned max_block_threads = static_cast<unsigned>(emulated_device.max_threads_per_block);
inline constexpr unsigned max_block_z = static_cast<unsigned>(emulated_device.max_block_dim[2]);
inline constexpr unsigned max_grid_x = static_cast<unsigned>(emulated_device.max_grid_dim[0]);
inline constexpr unsigned max_grid_yz = static_cast<unsigned>(emulated_device.max_grid_dim[1]);
inline constexpr std::size_t max_shared_bytes = emulated_device.shared_bytes_per_block;
inline constexpr std::size_t max_shared_bytes_optin = emulated_device.shared_bytes_per_block_optin;

struct launch_shape {
  dim3 grid;
  dim3 block;
  std::size_t shared_bytes;
  std::size_t shared_limit = max_shared_bytes;  // the kernel's
  unsigned thread_limit = max_block_threads;    // the kernel's (its __launch_bounds__)
};

// The dynamic shared memory a launch of function may ask for, and the
// threads a block of it may have (func_attributes.cpp).
std::size_t kernel_shared_limit(const void* function);
unsigned kernel_thread_limit(const void* function);

struct grid_barrier_state;

// Runs every block of a shape checked by the launch (launch.cpp) on the
// worker pool. cudaSuccess, or how it failed: cudaErrorAssert when a thread
// ended the launch (end_launch), else the error of the first block that
// failed (its kernel threw, raised an error such as a misaligned atomic, or
// met a barrier error: said in one line on standard error, once per launch),
// else cudaErrorInvalidValue when a block's static and dynamic shared memory
// did not fit; the blocks not yet started are then skipped. kernel: what the
// fault handler names while a block runs. With grid (a cooperative launch,
// of at most cooperative_max_blocks blocks) every block is resident at once,
// each on a host thread of its own (no more of them running at a time than
// there are workers), and this_grid().sync() waits for all of them.
cudaError_t run_grid(const launch_shape& shape, thread_body body, const running_kernel* kernel,
                     grid_barrier_state* grid = nullptr);

// Runs fn, the threads of a block or part of a launch on the calling worker:
// false when one of them ended the launch (end_launch) on the worker's own
// stack. Meanwhile the threads it runs may call end_launch.
bool run_until_ended(function_ref<void()> fn);
// Whether the calling thread runs a kernel thread that end_launch can end.
bool in_endable_kernel();
// Ends the launch of the calling kernel thread (a failed device assert): the
// thread goes no further, nor do the other threads of its block; threads and
// blocks of the launch not yet started are skipped. On a fiber the block is
// abandoned from the worker's stack; on the worker's own stack the thread
// jumps back to run_until_ended, past its kernel's frames (their
// destructors do not run, as a GPU's threads end where they stand).
[[noreturn]] void end_launch();

// The stack of the kernel thread running on the calling thread, [low, high):
// its fiber's, or the worker's own stack below the innermost
// run_until_ended (low is then 0: the caller bounds it below). Empty (high
// 0) when no kernel thread runs here.
struct thread_stack {
  std::uintptr_t low = 0, high = 0;
};
thread_stack kernel_thread_stack();
// Ends the calling kernel thread as if it had thrown failure, without
// unwinding its frames: its block is abandoned as after end_launch, and
// failure reaches the launch as the exception of a thread that threw does
// (launch_failures says its line). Only where in_endable_kernel().
[[noreturn]] void fail_kernel_thread(std::exception_ptr failure);

// The runtime's part of a call that a kernel's thread makes into it. Under
// ThreadSanitizer it runs as the worker's own TSan thread, unseen: the state
// of the worker its GPU threads share (the last error, the pool's,
// clock()'s counter) is the runtime's, not theirs to race on. Elsewhere, and
// outside kernels, nothing.
#ifdef ZIVIRAD_HOSTRT_TSAN
class runtime_call {
 public:
  runtime_call();
  ~runtime_call();
  runtime_call(const runtime_call&) = delete;
  runtime_call& operator=(const runtime_call&) = delete;

 private:
  void* caller_ = nullptr;  // the TSan thread to go back to; null outside kernels
};
#define ZIVIRAD_HOSTRT_RUNTIME_CALL const ::zivirad::hostrt::detail::runtime_call zivirad_hostrt_runtime_call_
#else  // !ZIVIRAD_HOSTRT_TSAN
#define ZIVIRAD_HOSTRT_RUNTIME_CALL static_assert(true)
#endif  // ZIVIRAD_HOSTRT_TSAN

}  // namespace zivirad::hostrt::detail
