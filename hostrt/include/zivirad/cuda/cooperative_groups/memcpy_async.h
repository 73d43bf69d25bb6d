// CUDA's <cooperative_groups/memcpy_async.h> on the host backend.
#pragma once
#ifndef _COOPERATIVE_GROUPS_MEMCPY_ASYNC_H_
#define _COOPERATIVE_GROUPS_MEMCPY_ASYNC_H_

#include <cooperative_groups.h>

#include "zivirad/hostrt/cooperative_groups/memcpy_async.hpp"

#endif  // _COOPERATIVE_GROUPS_MEMCPY_ASYNC_H_
