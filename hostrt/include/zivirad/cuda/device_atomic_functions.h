// CUDA's atomics on the host backend, in every scope.
#pragma once
#ifndef __DEVICE_ATOMIC_FUNCTIONS_H__
#define __DEVICE_ATOMIC_FUNCTIONS_H__

#include "zivirad/hostrt/atomic_scopes.hpp"

#endif  // __DEVICE_ATOMIC_FUNCTIONS_H__
