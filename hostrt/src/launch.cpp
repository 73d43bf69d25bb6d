// hostrt: the index objects and kernel launch, block by block or in parts.
#include "launch.hpp"

#include "block.hpp"
#include "errors.hpp"
#include "fault.hpp"
#include "pool.hpp"
#include "registry.hpp"
#include "strict.hpp"

#include <mutex>

// Runs a kernel on the worker pool, either as a per-thread body over a whole grid through run_grid
// or as numbered parts through parallel_for. Both launchers check the shape, refuse a launch from
// inside a kernel, check the memory handed over under the registry lock, and only then open device
// memory and run. A refused shape or nested launch sets just the caller's last error, while bad
// memory or a failed run goes through kernel_failed.
__thread uint3 threadIdx{0, 0, 0};
__thread uint3 blockIdx{0, 0, 0};
__thread dim3 blockDim{1, 1, 1};
__thread dim3 gridDim{1, 1, 1};

namespace zivirad::hostrt::detail {

bool launch_allowed(int nblocks, int nthreads) {
  if (nblocks <= 0 || nthreads <= 0 || nthreads > static_cast<int>(max_block_threads)) {
    set_last_error(cudaErrorInvalidConfiguration);
    return false;
  }
  if (pool_in_kernel()) {  // no dynamic parallelism
    set_last_error(cudaErrorNotSupported);
    return false;
  }
  return true;
}

void kernel_failed(cudaError_t error) {
  set_last_error(error);
  record_failed_kernel(error);
}

// The initializer saves last_error before the body clears it; swapping the two would lose the
// host's error.
block_scope::block_scope(const dim3& grid, const dim3& block, const running_kernel* kernel) : saved_error_(last_error) {
  last_error = cudaSuccess;
  gridDim = grid;
  blockDim = block;
  set_running_kernel(kernel);
}

block_scope::~block_scope() {
  set_running_kernel(nullptr);
  set_thread_index(uint3{0, 0, 0});
  set_block_index(uint3{0, 0, 0});
  blockDim = dim3();
  gridDim = dim3();
  last_error = saved_error_;
}

void launch_threads(const dim3& grid, const dim3& block, std::size_t shared_bytes, thread_body body,
                    const std::uintptr_t* pointers, std::size_t npointers, const launch_identity& kernel) {
  const launch_shape shape{grid, block, shared_bytes};
  if (const cudaError_t e = check_launch_shape(shape); e != cudaSuccess) {
    set_last_error(e);
    return;
  }
  if (pool_in_kernel()) {  // no dynamic parallelism
    set_last_error(cudaErrorNotSupported);
    return;
  }
  // The lock ends with this block: a kernel calling cudaMalloc takes the same non-recursive mutex
  // and would deadlock if it were held during the run.
  if (npointers > 0) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t k = 0; k < npointers; ++k) {
      if (!kernel_may_use(s, pointers[k])) {
        kernel_failed(cudaErrorIllegalAddress);
        return;
      }
    }
  }
  // Destroyed in reverse order, so device memory closes before the fault scope ends.
  const launch_fault_scope fault(kernel);
  const device_memory_open open;
  if (!run_grid(shape, body, fault.kernel())) kernel_failed(cudaErrorLaunchFailure);
}

void launch_parts(int nblocks, int nthreads, int parts, part_body body, const launch_identity& kernel,
                  const device_range* memory, std::size_t nmemory) {
  if (!launch_allowed(nblocks, nthreads)) return;
  if (nmemory > 0) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t k = 0; k < nmemory; ++k) {
      if (!range_may_be_used(s, memory[k])) {
        kernel_failed(cudaErrorIllegalAddress);
        return;
      }
    }
  }
  const launch_fault_scope fault(kernel);
  const device_memory_open open;
  // The index objects are thread-local, so each part sets them on the thread that runs it: 6
  // blocks of 256 threads give gridDim {6, 1, 1} and blockDim {256, 1, 1}, whatever the part
  // count.
  auto run_part = [&](int p) {
    const block_scope scope(dim3(static_cast<unsigned>(nblocks)), dim3(static_cast<unsigned>(nthreads)),
                            fault.kernel());
    body(p);
  };
  if (!parallel_for(parts, run_part)) kernel_failed(cudaErrorLaunchFailure);
}

}  // namespace zivirad::hostrt::detail
