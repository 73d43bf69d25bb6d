// hostrt: kernel launch, block by block, cooperative or in parts: the checks
// of a launch and the records of a failed one.
#include "block.hpp"
#include "block_scope.hpp"
#include "cooperative.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "heap.hpp"
#include "kernel_libc.hpp"
#include "launch_failure.hpp"
#include "registry.hpp"
#include "strict.hpp"
#include "streams.hpp"
#include "worker_pool.hpp"

#include <atomic>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

struct launch_ended {};

// cudaSuccess, or the error the runtime gives for this shape:
// cudaErrorInvalidConfiguration for a bad grid or block,
// cudaErrorInvalidValue for more dynamic shared memory than the kernel may have,
// cudaErrorLaunchOutOfResources for more threads a block than its
// __launch_bounds__.
cudaError_t check_launch_shape(const launch_shape& s) {
  const dim3 g = s.grid, b = s.block;
  if (g.x == 0 || g.y == 0 || g.z == 0 || b.x == 0 || b.y == 0 || b.z == 0) return cudaErrorInvalidConfiguration;
  if (g.x > max_grid_x || g.y > max_grid_yz || g.z > max_grid_yz) return cudaErrorInvalidConfiguration;
  if (b.x > max_block_threads || b.y > max_block_threads || b.z > max_block_z) return cudaErrorInvalidConfiguration;
  if (static_cast<unsigned long long>(b.x) * b.y * b.z > max_block_threads) return cudaErrorInvalidConfiguration;
  if (s.shared_bytes > s.shared_limit) return cudaErrorInvalidValue;
  if (static_cast<unsigned long long>(b.x) * b.y * b.z > s.thread_limit) return cudaErrorLaunchOutOfResources;
  return cudaSuccess;
}

// Checks a launch shape as the runtime does, and that no kernel is running
// on the calling thread (no dynamic parallelism); otherwise records the
// error for cudaGetLastError and returns false.
bool launch_allowed(const launch_shape& shape) {
  if (const cudaError_t e = check_launch_shape(shape); e != cudaSuccess) {
    set_last_error(e);
    return false;
  }
  if (pool_in_kernel()) {
    set_last_error(cudaErrorNotSupported);
    return false;
  }
  return true;
}

// Records a failed launch: the calling thread's last error, and the failed
// kernel cudaDeviceSynchronize reports on every thread.
void kernel_failed(cudaError_t error) {
  set_last_error(error);
  record_failed_kernel(error);
}

// Whether the launch may use the memory range_at(k) for every k in [0, n)
// (see device_range); otherwise the launch failed with
// cudaErrorIllegalAddress.
template <class RangeAt>
bool memory_allowed(std::size_t n, RangeAt range_at) {
  if (n == 0) return true;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (std::size_t k = 0; k < n; ++k) {
    if (!range_may_be_used(s, range_at(k))) {
      kernel_failed(cudaErrorIllegalAddress);
      return false;
    }
  }
  return true;
}

}  // namespace

cudaError_t check_launch(const dim3& grid, const dim3& block, std::size_t shared_bytes, const void* function,
                         const std::uintptr_t* pointers, std::size_t npointers) {
  if (const cudaError_t e =
          check_launch_shape({grid, block, shared_bytes, kernel_shared_limit(function), kernel_thread_limit(function)});
      e != cudaSuccess)
    return set_last_error(e);
  if (pool_in_kernel()) return set_last_error(cudaErrorNotSupported);
  if (!memory_allowed(npointers, [pointers](std::size_t k) { return device_range{pointers[k], 0}; }))
    return cudaErrorIllegalAddress;
  return cudaSuccess;
}

// A launch not on a stream (the library's own, and the stream work that runs
// launch_threads) comes after the held work of the legacy stream's turn.
void launch_threads(const dim3& grid, const dim3& block, std::size_t shared_bytes, thread_body body,
                    const std::uintptr_t* pointers, std::size_t npointers, const launch_identity& kernel) {
  const launch_shape shape{grid, block, shared_bytes, kernel_shared_limit(kernel.function),
                           kernel_thread_limit(kernel.function)};
  if (!launch_allowed(shape)) return;
  before_direct_launch();
  // A pointer is a range of no bytes: null, inside an allocation or at its end.
  if (!memory_allowed(npointers, [pointers](std::size_t k) { return device_range{pointers[k], 0}; })) return;
  const launch_fault_scope fault(kernel);
  const device_memory_open open;
  auto device_body = [body] {
    const kernel_thread_code device;
    body();
  };
  const cudaError_t e = run_grid(shape, thread_body(device_body), fault.kernel());
  flush_kernel_output();
  // Static and dynamic shared memory beyond a block's is the launch's own
  // error, as on a GPU, where nothing would have run: not a failed kernel.
  if (e == cudaErrorInvalidValue)
    set_last_error(e);
  else if (e != cudaSuccess)
    kernel_failed(e);
}

// launch_on_stream runs in the stream's turn: it is in streams.cpp.

cudaError_t launch_cooperative(const dim3& grid, const dim3& block, std::size_t shared_bytes, thread_body body,
                               const std::uintptr_t* pointers, std::size_t npointers, const launch_identity& kernel) {
  const launch_shape shape{grid, block, shared_bytes, max_shared_bytes, kernel_thread_limit(kernel.function)};
  if (!launch_allowed(shape)) return last_error;
  before_direct_launch();
  const unsigned long long blocks = static_cast<unsigned long long>(grid.x) * grid.y * grid.z;
  const long long most = cooperative_max_blocks(static_cast<int>(block.x * block.y * block.z), shared_bytes);
  if (blocks > static_cast<unsigned long long>(most)) return set_last_error(cudaErrorCooperativeLaunchTooLarge);
  if (!memory_allowed(npointers, [pointers](std::size_t k) { return device_range{pointers[k], 0}; }))
    return cudaErrorIllegalAddress;
  const launch_fault_scope fault(kernel);
  const device_memory_open open;
  grid_barrier_state barrier(blocks, pool_workers());
  auto device_body = [body] {
    const kernel_thread_code device;
    body();
  };
  const cudaError_t e = run_grid(shape, thread_body(device_body), fault.kernel(), &barrier);
  flush_kernel_output();
  if (e != cudaSuccess) kernel_failed(e);
  return e;
}

void launch_parts(int nblocks, int nthreads, int parts, part_body body, const launch_identity& kernel,
                  const device_range* memory, std::size_t nmemory) {
  // A count of zero or less is an empty grid or block.
  const dim3 grid(nblocks > 0 ? static_cast<unsigned>(nblocks) : 0u);
  const dim3 block(nthreads > 0 ? static_cast<unsigned>(nthreads) : 0u);
  if (!launch_allowed(launch_shape{grid, block, 0})) return;
  before_direct_launch();
  if (!memory_allowed(nmemory, [memory](std::size_t k) { return memory[k]; })) return;
  const launch_fault_scope fault(kernel);
  const device_memory_open open;
  std::atomic<bool> ended{false};
  launch_failures failures;
  auto run_part = [&](int p) {
    const block_scope scope(grid, block, fault.kernel());
    auto part = [&] { body(p); };
    bool finished = false;
    try {
      finished = run_until_ended(part);
    } catch (...) {
      failures.note_current_exception(fault.kernel());
      throw;
    }
    if (!finished) {
      ended.store(true, std::memory_order_relaxed);
      throw launch_ended{};  // the pool stops taking parts
    }
  };
  const bool ok = parallel_for(parts, run_part);
  flush_kernel_output();
  if (!ok)
    kernel_failed(ended.load() ? cudaErrorAssert
                               : (failures.error() != cudaSuccess ? failures.error() : cudaErrorLaunchFailure));
}

}  // namespace zivirad::hostrt::detail
