// CUDA's device functions on the host backend: barriers, warps, intrinsics.
#pragma once
#ifndef __DEVICE_FUNCTIONS_H__
#define __DEVICE_FUNCTIONS_H__

#include "zivirad/hostrt_device.hpp"
#include "zivirad/hostrt/device_intrinsics.hpp"

#endif  // __DEVICE_FUNCTIONS_H__
