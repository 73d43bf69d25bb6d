// Internal, not for users: the protocol between zivirad's headers and the host
// runtime, included by <zivirad/platform.hpp> on the host backend. Names here
// may change from one version to the next.
//
// The entry points, each in a header of its own under detail/:
//   detail/launch.hpp       thread_body, kernel_pointers, launch_threads,
//                           launch_parts, set_block_index, set_thread_index,
//                           set_thread_indices, note_grid_threads (the
//                           launch protocol)
//   detail/pool.hpp         parallel_for, parse_worker_count (the worker pool)
//   detail/stream_copy.hpp  stream_copy, stream_fence, streams (the one
//                           streaming copy, and when to stream)
//   detail/grid_stride.hpp  run_grid_stride, split_grid_stride,
//                           grid_stride_storage (the executor)
//   detail/blocks.hpp       block_barrier, warp_exchange, warp_active_mask,
//                           dynamic_shared, in_worker_shared (the device
//                           functions' calls); sync_block, exchange_in_warp
//                           (the same, inline on the fast path)
//   detail/streams.hpp      check_stream, run_on_stream, launch_threads_on,
//                           register_kernel (launches that take a stream)
// The detail headers refuse to be included other than through this one.
#pragma once

#include "zivirad/hostrt.hpp"

#define ZIVIRAD_HOSTRT_INTERNAL_INCLUDE 1
#include "zivirad/hostrt/detail/function_ref.hpp"
#include "zivirad/hostrt/detail/sanitizer.hpp"
#include "zivirad/hostrt/detail/launch.hpp"
#include "zivirad/hostrt/detail/pool.hpp"
#include "zivirad/hostrt/detail/stream_copy.hpp"
#include "zivirad/hostrt/detail/grid_stride.hpp"
#include "zivirad/hostrt/detail/blocks.hpp"
#include "zivirad/hostrt/detail/streams.hpp"
#undef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
