// CUDA's header of the runtime's types on the host backend: cudaError_t,
// cudaMemcpyKind, the stream and event handles, as hostrt declares them.
#pragma once
#ifndef __DRIVER_TYPES_H__
#define __DRIVER_TYPES_H__

#include "zivirad/hostrt.hpp"

#endif  // __DRIVER_TYPES_H__
