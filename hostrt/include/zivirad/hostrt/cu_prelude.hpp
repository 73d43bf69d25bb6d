// What a .cu file sees before its first line on the host backend, as nvcc
// gives it: nvcc's predefined macros and <cuda_runtime.h>. The source step
// includes it first (zivirad_cu_sources adds -include for every .cu file).
//
// __CUDA_ARCH__ is the emulated compute capability throughout the file, host
// code included: the file is compiled once, and its device branches are the
// ones that must run (every device function exists on the host). __NVCC__
// is not defined: this is not nvcc.
#pragma once

#include "zivirad/hostrt/emulated_device.hpp"

#define __CUDACC__ 1
#define __CUDA_ARCH__ ZIVIRAD_HOSTRT_CUDA_ARCH
#define __CUDA_ARCH_LIST__ ZIVIRAD_HOSTRT_CUDA_ARCH
#define __CUDACC_VER_MAJOR__ ZIVIRAD_HOSTRT_CUDA_VERSION_MAJOR
#define __CUDACC_VER_MINOR__ ZIVIRAD_HOSTRT_CUDA_VERSION_MINOR
#define __CUDACC_VER_BUILD__ ZIVIRAD_HOSTRT_CUDA_VERSION_BUILD

#include <cuda_runtime.h>

// Static shared memory is the block's: the source step rewrites each
// __shared__ declaration, which it finds by this marker.
#undef __shared__
#define __shared__ zivirad_hostrt_shared
// The source step learns the kernels' names from __global__, so that a
// launch of any other function is an error.
#undef __global__
#define __global__ zivirad_hostrt_global
// __device__ and __constant__ variables are device memory, which strict
// mode closes to host code: the source step places them in a section of
// their own. __managed__ ones are not.
#undef __device__
#define __device__ zivirad_hostrt_device
#undef __constant__
#define __constant__ zivirad_hostrt_constant
#undef __managed__
#define __managed__ zivirad_hostrt_managed
// The source step registers each kernel, with the first value of its
// __launch_bounds__ (the most threads a block of it may have).
#undef __launch_bounds__
#define __launch_bounds__(...) zivirad_hostrt_launch_bounds(__VA_ARGS__)

// malloc and free in the file's code reach the runtime, which gives a kernel's
// code device heap memory and host code the C library's (device_heap.hpp).
// The C library's declarations come first, so that they keep their names.
#include <malloc.h>
#include <stdlib.h>

#include <cstdlib>

namespace std {
using ::zivirad_hostrt_device_free;
using ::zivirad_hostrt_device_malloc;
}  // namespace std

#define malloc(size) zivirad_hostrt_device_malloc(size)
#define free(ptr) zivirad_hostrt_device_free(ptr)
