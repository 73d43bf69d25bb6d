// CUDA's runtime header on the host backend: the runtime API and what kernels
// call, as hostrt defines them.
#pragma once
#ifndef __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_H__

#include <cuda_runtime_api.h>

#include "zivirad/hostrt/device_clock.hpp"
#include "zivirad/hostrt_device.hpp"

#endif  // __CUDA_RUNTIME_H__
