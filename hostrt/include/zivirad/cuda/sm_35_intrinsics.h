// CUDA's cache-hinted loads and stores and funnel shifts on the host backend.
#pragma once
#ifndef __SM_35_INTRINSICS_H__
#define __SM_35_INTRINSICS_H__

#include "sm_32_intrinsics.h"

#endif  // __SM_35_INTRINSICS_H__
