// A plain C++ file of the cuda backend that starts a kernel: the call must be
// an error that says to compile the file as CUDA. Built with one of
// LAUNCH_KERNEL or LAUNCH_GRID_STRIDE defined.
#include "zivirad/platform.hpp"

namespace {

struct nop_op {
  struct state {};
  state start(int) const { return {}; }
  void visit(state&, int) const {}
  void finish(state&, int) const {}
};

ZIVIRAD_KERNEL void nop_kf(int) {}

}  // namespace

void start_kernels() {
#if defined(LAUNCH_KERNEL)
  zivirad::launch_kernel(nop_kf, 1, 1, 0);
#elif defined(LAUNCH_GRID_STRIDE)
  zivirad::launch_grid_stride(nop_op{}, 1, 1, 1);
#endif  // defined(LAUNCH_KERNEL)

  cudaDeviceSynchronize();  // the runtime API itself is there
}
