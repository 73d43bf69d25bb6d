// hostrt: a launch run in parts, for an executor that runs a grid's threads itself.
#include "zivirad/hostrt.hpp"

#include "launch.hpp"

namespace zivirad::hostrt::detail {

void launch(int nblocks, int nthreads, int parts, part_body body) {
  if (!launch_allowed(nblocks, nthreads)) return;
  auto run_part = [&](int p) {
    const block_scope scope(nblocks, nthreads, 0);
    body(p);
  };
  if (!parallel_for(parts, run_part)) set_last_error(cudaErrorLaunchFailure);
}

}  // namespace zivirad::hostrt::detail
