// CUDA's profiler header on the host backend: cudaProfilerStart and
// cudaProfilerStop, which hostrt's runtime header declares.
#pragma once
#ifndef __CUDA_PROFILER_API_H__
#define __CUDA_PROFILER_API_H__

#include <cuda_runtime_api.h>

#endif  // __CUDA_PROFILER_API_H__
