// Ops and kernel arguments defined inside a function, which nvcc refuses:
// the host backend must refuse them too. Built with one of LOCAL_OP or
// LOCAL_ARGUMENT defined.
#include "zivirad/platform.hpp"

namespace {

template <class T>
void take_kf(T) {}

}  // namespace

void launch_with_a_local_type() {
  struct local_op {
    struct state {};
    state start(int) const { return {}; }
    void visit(state&, int) const {}
    void finish(state&, int) const {}
  };
#if defined(LOCAL_OP)
  zivirad::launch_grid_stride(local_op{}, 1, 1, 1);
#elif defined(LOCAL_ARGUMENT)
  zivirad::launch_kernel(take_kf<local_op>, 1, 1, local_op{});
#endif  // defined(LOCAL_OP)
}
