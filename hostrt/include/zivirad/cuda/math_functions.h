// CUDA's math API on the host backend: <math.h> and what CUDA adds to it.
#pragma once
#ifndef __MATH_FUNCTIONS_H__
#define __MATH_FUNCTIONS_H__

#include <math.h>
#include "zivirad/hostrt/device_math.hpp"

#endif  // __MATH_FUNCTIONS_H__
