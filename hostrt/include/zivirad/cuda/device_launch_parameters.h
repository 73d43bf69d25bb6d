// CUDA's index objects and warp size on the host backend.
#pragma once
#ifndef __DEVICE_LAUNCH_PARAMETERS_H__
#define __DEVICE_LAUNCH_PARAMETERS_H__

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt_device.hpp"

#endif  // __DEVICE_LAUNCH_PARAMETERS_H__
