// Cooperative groups on the host backend, with CUDA 12's names in namespace
// cooperative_groups: the groups (groups.hpp, tiles.hpp, grid.hpp) and
// invoke_one; reduce, scans and memcpy_async are in the headers of their own
// that CUDA has (<cooperative_groups/reduce.h>, ...).
#pragma once

#include "zivirad/hostrt/cooperative_groups/grid.hpp"
#include "zivirad/hostrt/cooperative_groups/groups.hpp"
#include "zivirad/hostrt/cooperative_groups/invoke.hpp"
#include "zivirad/hostrt/cooperative_groups/tiles.hpp"
