// The worker pool that runs the blocks of a launch: the runtime's own calls
// (parallel_for and parse_worker_count are in zivirad/hostrt/detail/pool.hpp,
// ZIVIRAD_HOSTRT_WORKERS is read with settings.hpp).
#pragma once

#include "zivirad/hostrt/internal.hpp"

namespace zivirad::hostrt::detail {

int pool_workers();
// Clamps count to [1, max_worker_count].
void pool_set_workers(int count);
// True while the calling thread runs a kernel body.
bool pool_in_kernel();

}  // namespace zivirad::hostrt::detail
