// The runtime's error records: each host thread's last error and the failed
// kernel every thread sees.
#pragma once

#include "zivirad/hostrt.hpp"

namespace zivirad::hostrt::detail {

// The calling thread's last error (__thread: a plain thread-local load).
extern __thread cudaError_t last_error;

// Records error as the calling thread's last error and returns it.
cudaError_t set_last_error(cudaError_t error);

// The first failed kernel since the last reset, for cudaDeviceSynchronize on
// every host thread: record keeps the first, clear forgets it.
void record_failed_kernel(cudaError_t error);
cudaError_t failed_kernel();
void clear_failed_kernel();

}  // namespace zivirad::hostrt::detail
