// A launch's failures: the error a kernel thread raises, and the one line a
// failed launch says on standard error.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include "fault.hpp"

#include <atomic>
#include <exception>
#include <string>

namespace zivirad::hostrt::detail {

// Thrown on a kernel thread to end its launch with error; text is the line
// to say, without the "zivirad hostrt: " in front.
struct kernel_error {
  cudaError_t error;
  std::string text;
};

// "kernel NAME, block (x, y, z), thread (x, y, z)": where the calling host
// thread runs (kernel is the launch's; null when unknown).
std::string kernel_place(const running_kernel* kernel);

// The first failure of a launch, shared by its blocks: said once, kept for
// the launch's result. A thread's exception is a kernel_error, or any other
// (its what() said when it is a std::exception).
class launch_failures {
 public:
  // Called in a catch block on the thread that caught the exception, inside
  // the block's scope (the index objects still name the thread).
  void note_current_exception(const running_kernel* kernel);
  // cudaSuccess, or the first failure's error.
  cudaError_t error() const { return error_.load(); }
  // True for the first caller: it says the launch's one line itself (a
  // failure that ends its block without an exception noted here).
  bool first_line() { return !said_.exchange(true); }

 private:
  std::atomic<bool> said_{false};
  std::atomic<cudaError_t> error_{cudaSuccess};
};

}  // namespace zivirad::hostrt::detail
