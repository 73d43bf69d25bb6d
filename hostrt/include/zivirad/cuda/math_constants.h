// CUDA's math constants (CUDART_PI_F, ...) on the host backend.
#pragma once
#ifndef __MATH_CONSTANTS_H__
#define __MATH_CONSTANTS_H__

#include "zivirad/hostrt/math_constants.hpp"

#endif  // __MATH_CONSTANTS_H__
