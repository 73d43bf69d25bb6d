// CUDA's warp reduce functions on the host backend.
#pragma once
#ifndef __SM_80_RT_H__
#define __SM_80_RT_H__

#include "zivirad/hostrt/warp_reduce.hpp"

#endif  // __SM_80_RT_H__
