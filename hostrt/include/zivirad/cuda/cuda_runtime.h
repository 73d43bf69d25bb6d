// CUDA's runtime header on the host backend: the runtime API (with the C++
// forms of the launch calls), the vector types and make_* functions, what
// kernels call (the math API, intrinsics, atomics in every scope, warp
// functions), CUDA's qualifiers and the launch, as hostrt defines them.
#pragma once
#ifndef __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_H__

#include <cuda_runtime_api.h>
#include <device_launch_parameters.h>

#include "zivirad/hostrt/device_clock.hpp"
#include "zivirad/hostrt/device_trap.hpp"
#include "zivirad/hostrt/as_written.hpp"
#include "zivirad/hostrt/runtime_kernels.hpp"
#include "zivirad/hostrt_device.hpp"
#include "zivirad/hostrt/atomic_scopes.hpp"
#include "zivirad/hostrt/device_intrinsics.hpp"
#include "zivirad/hostrt/device_loads.hpp"
#include "zivirad/hostrt/device_math.hpp"
#include "zivirad/hostrt/vector_types.hpp"
#include "zivirad/hostrt/warp_reduce.hpp"

#endif  // __CUDA_RUNTIME_H__
