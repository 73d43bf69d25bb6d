// CUDA's half precision header on the host backend: hostrt's half precision.
#pragma once
#ifndef __CUDA_FP16_H__
#define __CUDA_FP16_H__

#include "zivirad/hostrt/half.hpp"

#endif  // __CUDA_FP16_H__
