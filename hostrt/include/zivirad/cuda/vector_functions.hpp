// CUDA's make_* functions on the host backend.
#pragma once
#ifndef __VECTOR_FUNCTIONS_HPP__
#define __VECTOR_FUNCTIONS_HPP__

#include "vector_functions.h"

#endif  // __VECTOR_FUNCTIONS_HPP__
