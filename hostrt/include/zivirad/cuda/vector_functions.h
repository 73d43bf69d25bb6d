// CUDA's make_* functions on the host backend (beside the types they make).
#pragma once
#ifndef __VECTOR_FUNCTIONS_H__
#define __VECTOR_FUNCTIONS_H__

#include "zivirad/hostrt/vector_types.hpp"

#endif  // __VECTOR_FUNCTIONS_H__
