// hostrt: the scope of a worker's blocks of a launch.
#include "block_scope.hpp"

#include "errors.hpp"

namespace zivirad::hostrt::detail {

block_scope::block_scope(const dim3& grid, const dim3& block, const running_kernel* kernel) : saved_error_(last_error) {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;  // the kernel's code reads them
  last_error = cudaSuccess;
  gridDim = grid;
  blockDim = block;
  set_running_kernel(kernel);
}

block_scope::~block_scope() {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  set_running_kernel(nullptr);
  set_thread_index(uint3{0, 0, 0});
  set_block_index(uint3{0, 0, 0});
  blockDim = dim3();
  gridDim = dim3();
  last_error = saved_error_;
}

}  // namespace zivirad::hostrt::detail
