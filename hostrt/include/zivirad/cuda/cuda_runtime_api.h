// CUDA's runtime API header on the host backend: hostrt's runtime.
#pragma once
#ifndef __CUDA_RUNTIME_API_H__
#define __CUDA_RUNTIME_API_H__

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "zivirad/hostrt/symbols.hpp"

#define CUDART_VERSION ZIVIRAD_HOSTRT_CUDART_VERSION

#endif  // __CUDA_RUNTIME_API_H__
