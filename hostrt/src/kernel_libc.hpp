// What the runtime calls of kernel_libc.cpp, where the C library's calls that
// kernels make (assert, clock, printf's output) are.
#pragma once

namespace zivirad::hostrt::detail {

// Writes out what kernels printed to standard output: called when a launch
// ends and by cudaDeviceSynchronize, so that a kernel's printf reaches a file
// or pipe by the next synchronisation, as on a GPU.
void flush_kernel_output();

}  // namespace zivirad::hostrt::detail
