// CUDA's bfloat16 header on the host backend: hostrt's bfloat16.
#pragma once
#ifndef __CUDA_BF16_H__
#define __CUDA_BF16_H__

#include "zivirad/hostrt/bfloat16.hpp"

#endif  // __CUDA_BF16_H__
