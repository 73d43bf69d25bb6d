// CUDA's warp match functions on the host backend.
#pragma once
#ifndef __SM_70_RT_H__
#define __SM_70_RT_H__

#include "zivirad/hostrt/warp_reduce.hpp"

#endif  // __SM_70_RT_H__
