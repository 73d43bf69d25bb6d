// CUDA's atomics on the host backend, in every scope.
#pragma once
#ifndef __SM_35_ATOMIC_FUNCTIONS_H__
#define __SM_35_ATOMIC_FUNCTIONS_H__

#include "zivirad/hostrt/atomic_scopes.hpp"

#endif  // __SM_35_ATOMIC_FUNCTIONS_H__
