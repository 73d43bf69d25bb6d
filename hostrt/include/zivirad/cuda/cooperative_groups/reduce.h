// CUDA's <cooperative_groups/reduce.h> on the host backend.
#pragma once
#ifndef _COOPERATIVE_GROUPS_REDUCE_H_
#define _COOPERATIVE_GROUPS_REDUCE_H_

#include <cooperative_groups.h>

#include "zivirad/hostrt/cooperative_groups/reduce.hpp"

#endif  // _COOPERATIVE_GROUPS_REDUCE_H_
