// Function qualifiers and compile modes: all that pure math headers need of the platform.
#pragma once

#include "zivirad/config.hpp"

// How this translation unit is compiled; exactly one of the three is 1.
//   ZIVIRAD_MODE_HOST      host backend: the C++ compiler, hostrt as the runtime
//   ZIVIRAD_MODE_NVCC      cuda backend, compiled by nvcc: kernels and launches
//   ZIVIRAD_MODE_CUDA_CXX  cuda backend, a plain C++ file: the runtime API only
#if ZIVIRAD_BACKEND_HOST
#define ZIVIRAD_MODE_HOST 1
#define ZIVIRAD_MODE_NVCC 0
#define ZIVIRAD_MODE_CUDA_CXX 0
#elif defined(__CUDACC__)
#define ZIVIRAD_MODE_HOST 0
#define ZIVIRAD_MODE_NVCC 1
#define ZIVIRAD_MODE_CUDA_CXX 0
#else  // !ZIVIRAD_BACKEND_HOST && !defined(__CUDACC__)
#define ZIVIRAD_MODE_HOST 0
#define ZIVIRAD_MODE_NVCC 0
#define ZIVIRAD_MODE_CUDA_CXX 1
#endif  // ZIVIRAD_BACKEND_HOST

// nvcc by __NVCC__: the host backend's .cu files define __CUDACC__ too, as
// CUDA sources see it (zivirad/hostrt/cu_prelude.hpp).
#if ZIVIRAD_MODE_HOST && defined(__NVCC__)
#error "this build of zivirad is for the host backend: compile its users with the C++ compiler, not nvcc"
#endif  // ZIVIRAD_MODE_HOST && defined(__NVCC__)

#if ZIVIRAD_MODE_NVCC
#define ZIVIRAD_HD __host__ __device__
#define ZIVIRAD_DEVICE __device__
#define ZIVIRAD_KERNEL __global__
#else  // !ZIVIRAD_MODE_NVCC
// Ordinary functions: on the host backend, and in plain C++ files of the cuda
// backend, where no device code is compiled.
#define ZIVIRAD_HD
#define ZIVIRAD_DEVICE
#if ZIVIRAD_MODE_HOST && defined(__CUDACC__)
// A .cu file of the host backend: __global__ tells its source step which
// functions are kernels.
#define ZIVIRAD_KERNEL __global__
#else  // !(ZIVIRAD_MODE_HOST && defined(__CUDACC__))
#define ZIVIRAD_KERNEL
#endif  // ZIVIRAD_MODE_HOST && defined(__CUDACC__)
#endif  // ZIVIRAD_MODE_NVCC
