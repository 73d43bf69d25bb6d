// hostrt: a launch's failures, and the device functions that raise them.
#include "launch_failure.hpp"

#include "block.hpp"
#include "heap.hpp"

#include "zivirad/hostrt/device_trap.hpp"

#include <errno.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace zivirad::hostrt::detail {
namespace {

std::string index_text(const uint3& i) {
  return "(" + std::to_string(i.x) + ", " + std::to_string(i.y) + ", " + std::to_string(i.z) + ")";
}

}  // namespace

std::string kernel_place(const running_kernel* kernel) {
  std::string s = "kernel " + (kernel != nullptr ? kernel_text(*kernel) : std::string("(unknown)"));
  if (blockIdx.x == no_thread_block) return s + ", in a grid-stride visit";
  return s + ", block " + index_text(blockIdx) + ", thread " + index_text(threadIdx);
}

void launch_failures::note_current_exception(const running_kernel* kernel) {
  cudaError_t error = cudaErrorLaunchFailure;
  std::string text;
  try {
    throw;
  } catch (const kernel_error& e) {
    error = e.error;
    text = e.text;
  } catch (const std::exception& e) {
    text = kernel_place(kernel) + ": threw an exception: " + e.what();
  } catch (...) {
    text = kernel_place(kernel) + ": threw an exception that is no std::exception";
  }
  cudaError_t none = cudaSuccess;
  error_.compare_exchange_strong(none, error);
  if (!said_.exchange(true)) std::fprintf(stderr, "zivirad hostrt: %s\n", text.c_str());
}

void misaligned_atomic(const void* address, std::size_t bytes) {
  const device_code_scope runtime(false);  // the runtime's text, off the device heap
  char where[64];
  std::snprintf(where, sizeof where, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
  throw kernel_error{cudaErrorMisalignedAddress, "misaligned address in " + kernel_place(current_kernel()) + ": a " +
                                                     std::to_string(bytes) + "-byte atomic at " + where};
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

void __trap() {
  if (!hr::in_endable_kernel()) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: __trap() outside a kernel\n", program_invocation_short_name);
    std::abort();
  }
  const hr::device_code_scope runtime(false);  // the runtime's text, off the device heap
  throw hr::kernel_error{cudaErrorLaunchFailure, hr::kernel_place(hr::current_kernel()) + ": called __trap()"};
}
