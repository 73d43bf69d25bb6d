// What a worker sets while it runs the blocks or parts of one launch: the
// index objects, the last error and the kernel the fault handler names.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include "fault.hpp"

namespace zivirad::hostrt::detail {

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
