// CUDA's vector types on the host backend.
#pragma once
#ifndef __VECTOR_TYPES_H__
#define __VECTOR_TYPES_H__

#include "zivirad/hostrt/vector_types.hpp"

#endif  // __VECTOR_TYPES_H__
