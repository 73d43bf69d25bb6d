// Strict mode with held stream work: page-locked host memory a held copy will
// write is closed (mprotect) until the copy runs, and the fault handler names
// the copy and its stream.
#pragma once

#include "zivirad/hostrt.hpp"

#include <cstddef>
#include <cstdint>

namespace zivirad::hostrt::detail {

// Closes the pages wholly inside [dst, dst + count), a range of the host
// block [block, block + block_bytes) whose mapping owns owned_bytes from
// block (a page the host may still use stays open), for a held copy `what`
// on stream. Returns a slot for open_pending_target, or -1 when nothing was
// closed.
int close_pending_target(std::uintptr_t block, std::size_t block_bytes, std::size_t owned_bytes, std::uintptr_t dst,
                         std::size_t count, cudaStream_t stream, const char* what);
// Opens the pages of slot again, unless another held copy keeps them closed.
void open_pending_target(int slot);

// For the fault handler (async-signal-safe): the held copy whose closed pages
// hold addr.
struct pending_view {
  std::uintptr_t stream;
  const char* what;
  std::uintptr_t dst;
  std::size_t count;
};
bool find_pending_target(std::uintptr_t addr, pending_view* out);

}  // namespace zivirad::hostrt::detail
