// CUDA's runtime API header on the host backend: hostrt's runtime and the
// built-in types (vector types, dim3).
#pragma once
#ifndef __CUDA_RUNTIME_API_H__
#define __CUDA_RUNTIME_API_H__

#include <driver_types.h>

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/cooperative_launch.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "zivirad/hostrt/symbols.hpp"
#include "zivirad/hostrt/vector_types.hpp"

#define CUDART_VERSION ZIVIRAD_HOSTRT_CUDART_VERSION

#if defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)
#include "zivirad/hostrt/per_thread_stream.hpp"
#endif  // defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)

#endif  // __CUDA_RUNTIME_API_H__
