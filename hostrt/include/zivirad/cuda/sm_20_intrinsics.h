// CUDA's barriers, votes and rounded arithmetic on the host backend.
#pragma once
#ifndef __SM_20_INTRINSICS_H__
#define __SM_20_INTRINSICS_H__

#include "zivirad/hostrt_device.hpp"
#include "zivirad/hostrt/device_intrinsics.hpp"

#endif  // __SM_20_INTRINSICS_H__
