// CUDA's built-in types on the host backend: the vector types, dim3, the runtime's enums.
#pragma once
#ifndef __BUILTIN_TYPES_H__
#define __BUILTIN_TYPES_H__

#include "zivirad/hostrt.hpp"

#endif  // __BUILTIN_TYPES_H__
