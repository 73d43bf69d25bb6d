// The worker pool that runs the blocks of a launch.
#pragma once

namespace zivirad::hostrt::detail {

// A worker count written as digits alone, 1 to max_worker_count; 0 for any
// other text.
int parse_worker_count(const char* text);

int pool_workers();
// Clamps count to [1, max_worker_count].
void pool_set_workers(int count);
// True while the calling thread runs a kernel body.
bool pool_in_kernel();

}  // namespace zivirad::hostrt::detail
