// hostrt: __trap(), a kernel's way to abort its launch, with CUDA's name.
//
// In a kernel it names the kernel, block and thread on standard error (the
// launch's one line) and ends the launch as a GPU's trap does: the launch fails with cudaErrorLaunchFailure,
// sticky until cudaDeviceReset, and blocks not yet started do not run.
// Outside kernels (host code of a __host__ __device__ function: __CUDA_ARCH__
// is defined in the whole file) it aborts the process, as a failed host
// assert does.
#pragma once

[[noreturn]] void __trap();
