// CUDA's warp shuffles on the host backend.
#pragma once
#ifndef __SM_30_INTRINSICS_H__
#define __SM_30_INTRINSICS_H__

#include "zivirad/hostrt_device.hpp"

#endif  // __SM_30_INTRINSICS_H__
