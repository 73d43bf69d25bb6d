// The worker pool that runs the blocks of a launch.
#pragma once

namespace zivirad::hostrt::detail {

int pool_workers();
void pool_set_workers(int count);
// True while the calling thread runs a kernel body.
bool pool_in_kernel();

}  // namespace zivirad::hostrt::detail
