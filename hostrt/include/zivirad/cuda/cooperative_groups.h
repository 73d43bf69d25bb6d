// CUDA's cooperative groups header on the host backend.
#pragma once
#ifndef _COOPERATIVE_GROUPS_H_
#define _COOPERATIVE_GROUPS_H_

#include <cuda_runtime.h>

#include "zivirad/hostrt/cooperative_groups.hpp"

#endif  // _COOPERATIVE_GROUPS_H_
