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

// Marks the calling thread, not one of the pool's, as running a kernel body
// for its lifetime (the threads of a cooperative launch's blocks).
class kernel_thread_scope {
 public:
  kernel_thread_scope();
  ~kernel_thread_scope();
  kernel_thread_scope(const kernel_thread_scope&) = delete;
  kernel_thread_scope& operator=(const kernel_thread_scope&) = delete;

 private:
  bool outer_;
};

}  // namespace zivirad::hostrt::detail
