// hostrt: the index objects and kernel launch, thread by thread or in parts.
#include "launch.hpp"

#include "errors.hpp"
#include "fault.hpp"
#include "pool.hpp"
#include "registry.hpp"
#include "strict.hpp"

#include <mutex>

__thread uint3 threadIdx{0, 0, 0};
__thread uint3 blockIdx{0, 0, 0};
__thread dim3 blockDim{1, 1, 1};
__thread dim3 gridDim{1, 1, 1};

namespace zivirad::hostrt::detail {
namespace {

constexpr int max_threads_per_block = 1024;

}  // namespace

bool launch_allowed(int nblocks, int nthreads) {
  if (nblocks <= 0 || nthreads <= 0 || nthreads > max_threads_per_block) {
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

block_scope::block_scope(int nblocks, int nthreads, int block, const running_kernel* kernel)
    : saved_error_(last_error) {
  last_error = cudaSuccess;
  gridDim = dim3(static_cast<unsigned>(nblocks));
  blockDim = dim3(static_cast<unsigned>(nthreads));
  blockIdx = uint3{static_cast<unsigned>(block), 0, 0};
  set_running_kernel(kernel);
}

block_scope::~block_scope() {
  set_running_kernel(nullptr);
  threadIdx = uint3{0, 0, 0};
  blockIdx = uint3{0, 0, 0};
  blockDim = dim3();
  gridDim = dim3();
  last_error = saved_error_;
}

void launch_threads(int nblocks, int nthreads, thread_body body, const std::uintptr_t* pointers, std::size_t npointers,
                    const launch_identity& kernel) {
  if (!launch_allowed(nblocks, nthreads)) return;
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
  const launch_fault_scope fault(kernel);
  const device_memory_open open;
  auto run_block = [&](int b) {
    const block_scope scope(nblocks, nthreads, b, fault.kernel());
    for (int t = 0; t < nthreads; ++t) {
      threadIdx = uint3{static_cast<unsigned>(t), 0, 0};
      body();
    }
  };
  if (!parallel_for(nblocks, run_block)) kernel_failed(cudaErrorLaunchFailure);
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
  auto run_part = [&](int p) {
    const block_scope scope(nblocks, nthreads, 0, fault.kernel());
    body(p);
  };
  if (!parallel_for(parts, run_part)) kernel_failed(cudaErrorLaunchFailure);
}

}  // namespace zivirad::hostrt::detail
