// CUDA's <cooperative_groups/scan.h> on the host backend.
#pragma once
#ifndef _COOPERATIVE_GROUPS_SCAN_H_
#define _COOPERATIVE_GROUPS_SCAN_H_

#include <cooperative_groups.h>

#include "zivirad/hostrt/cooperative_groups/scan.hpp"

#endif  // _COOPERATIVE_GROUPS_SCAN_H_
