// The runtime's side of a launch, shared by the two launchers (launch.cpp).
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include "fault.hpp"

namespace zivirad::hostrt::detail {

// Checks a launch shape as the runtime does; on a bad one records the error
// for cudaGetLastError and returns false.
bool launch_allowed(int nblocks, int nthreads);

// Records a failed launch: the calling thread's last error, and the failed
// kernel cudaDeviceSynchronize reports on every thread.
void kernel_failed(cudaError_t error);

// Sets gridDim and blockDim for the blocks a worker runs of one launch (the
// runner sets blockIdx and threadIdx) and resets all four index objects when
// it ends, also by an exception. The blocks start with no last error, and the
// thread's own comes back at the end: a runtime call that fails inside a
// kernel leaves no error for the host. Meanwhile the fault handler knows the
// thread runs kernel.
class block_scope {
 public:
  block_scope(const dim3& grid, const dim3& block, const running_kernel* kernel);
  ~block_scope();
  block_scope(const block_scope&) = delete;
  block_scope& operator=(const block_scope&) = delete;

 private:
  cudaError_t saved_error_;
};

}  // namespace zivirad::hostrt::detail
