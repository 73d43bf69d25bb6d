// CUDA's dot products of bytes (__dp4a, __dp2a_lo, __dp2a_hi) on the host backend.
#pragma once
#ifndef __SM_61_INTRINSICS_H__
#define __SM_61_INTRINSICS_H__

#include "zivirad/hostrt/device_intrinsics.hpp"

#endif  // __SM_61_INTRINSICS_H__
