// CUDA's runtime header on the host backend: the runtime API, the vector types
// and make_* functions, and what kernels call, as hostrt defines them.
#pragma once
#ifndef __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_H__

#include <cuda_runtime_api.h>

#include "zivirad/hostrt/device_clock.hpp"
#include "zivirad/hostrt_device.hpp"
#include "zivirad/hostrt/vector_types.hpp"

#endif  // __CUDA_RUNTIME_H__
