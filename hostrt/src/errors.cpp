// hostrt: error codes, their texts and the error records.
#include "errors.hpp"

#include "block.hpp"

#include <atomic>

namespace zivirad::hostrt::detail {
namespace {

// Keeps two separate error records and turns codes into text. The record here is shared by all
// threads and holds the first kernel failure until it is cleared; last_error belongs to each
// thread and holds its latest failure until cudaGetLastError takes it. Recording a kernel failure
// does not touch last_error.
std::atomic<cudaError_t> first_failed_kernel{cudaSuccess};

}  // namespace

__thread cudaError_t last_error = cudaSuccess;

cudaError_t set_last_error(cudaError_t error) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  if (error != cudaSuccess) last_error = error;
  return error;
}

void record_failed_kernel(cudaError_t error) {
  cudaError_t none = cudaSuccess;
  // The exchange succeeds only while the record is cudaSuccess. If cudaErrorIllegalAddress is
  // stored and cudaErrorLaunchFailure follows, the comparison fails and the first stays, even when
  // two workers race.
  first_failed_kernel.compare_exchange_strong(none, error);  // the first one stays
}

cudaError_t failed_kernel() { return first_failed_kernel.load(); }

void clear_failed_kernel() { first_failed_kernel.store(cudaSuccess); }

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

cudaError_t cudaGetLastError() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  const cudaError_t e = hr::last_error;
  hr::last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  return hr::last_error;
}
