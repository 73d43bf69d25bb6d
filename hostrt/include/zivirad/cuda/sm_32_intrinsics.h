// CUDA's cache-hinted loads and stores and funnel shifts on the host backend.
#pragma once
#ifndef __SM_32_INTRINSICS_H__
#define __SM_32_INTRINSICS_H__

#include "zivirad/hostrt/device_loads.hpp"
#include "zivirad/hostrt/device_intrinsics.hpp"

#endif  // __SM_32_INTRINSICS_H__
