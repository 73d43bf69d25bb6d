// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// the worker pool's entry points for the library's executor and benchmarks.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/pool.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include "zivirad/hostrt/detail/function_ref.hpp"

namespace zivirad::hostrt::detail {

// Runs fn(i) for every i in [0, n) on the worker pool and returns when all
// are done. Calls from inside a kernel run serially on the calling thread.
// Returns false if any call threw (the rest may not have run).
//
// Share order: with P parties (the workers, the calling thread included),
// party w first runs the contiguous share [n * w / P, n * (w + 1) / P) of the
// indices in order, then helps with what is left of the others' shares. So
// when n is a multiple of P every party starts with the same number of
// indices; split_grid_stride (detail/grid_stride.hpp) relies on it.
bool parallel_for(int n, function_ref<void(int)> fn);

// A worker count written as digits alone, 1 to max_worker_count; 0 for any
// other text (ZIVIRAD_HOSTRT_WORKERS is read with it).
int parse_worker_count(const char* text);

}  // namespace zivirad::hostrt::detail
