// hostrt: device memory, copies and fills (large ones on the worker pool).
#include "memory.hpp"

#include "errors.hpp"
#include "fault.hpp"
#include "heap.hpp"
#include "pending_targets.hpp"
#include "poison.hpp"
#include "registry.hpp"
#include "streams.hpp"
#include "strict.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zivirad::hostrt::detail {
namespace {

constexpr std::size_t device_alignment = 256;
constexpr unsigned char fresh_memory_pattern = 0xFF;  // NaN as float or double
// Fills and copies from this size on run on the worker pool, in one
// contiguous piece per worker.
constexpr std::size_t parallel_bytes_threshold = std::size_t(8) << 20;
constexpr std::size_t parallel_piece_alignment = 4096;

// piece(offset, length) over [0, size): on the calling thread for small sizes,
// else one contiguous piece per worker on the pool.
template <class F>
void over_bytes(std::size_t size, F piece) {
  const int workers = pool_workers();
  if (size < parallel_bytes_threshold || workers == 1 || pool_in_kernel()) {
    piece(std::size_t(0), size);
    return;
  }
  const std::size_t per = (size / static_cast<std::size_t>(workers) + parallel_piece_alignment - 1) /
                          parallel_piece_alignment * parallel_piece_alignment;
  const int pieces = static_cast<int>((size + per - 1) / per);
  auto run = [&](int k) {
    const std::size_t begin = std::size_t(k) * per;
    piece(begin, std::min(per, size - begin));
  };
  parallel_for(pieces, run);
}

void fill_fresh(void* p, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(p);
  over_bytes(size, [bytes](std::size_t begin, std::size_t length) {
    std::memset(bytes + begin, fresh_memory_pattern, length);
  });
}

// Large copies stream: their destination is not read back soon.
void copy_bytes(void* dst, const void* src, std::size_t count) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* c = static_cast<const unsigned char*>(src);
  if (d < c + count && c < d + count) {  // overlapping: one thread, in memmove's order
    std::memmove(d, c, count);
    return;
  }
  if (count < parallel_bytes_threshold) {
    std::memcpy(d, c, count);
    return;
  }
  // Streaming stores where the destination does not fit the caches one core
  // reaches: the copy's pieces are not the slabs of the kernel that reads the
  // destination next, and the source fills the caches too (bench_memcpy,
  // bench/README.md).
  if (!streams(count, 1)) {
    over_bytes(count, [d, c](std::size_t begin, std::size_t length) { std::memcpy(d + begin, c + begin, length); });
    return;
  }
  over_bytes(count, [d, c](std::size_t begin, std::size_t length) {
    stream_copy(d + begin, c + begin, length);
    stream_fence();
  });
}

// The checks of a copy or a fill, made under the lock: the first error, or
// cudaSuccess when the bytes may be written.
cudaError_t check_write(runtime_state& s, void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (countdown(s.fail_copy_in)) return s.fail_copy_error;
  if (count == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice ||
                          (kind == cudaMemcpyDefault && touches_allocation(s, dst, count));
  const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice ||
                          (kind == cudaMemcpyDefault && touches_allocation(s, src, count));
  if (dst_device && !inside_allocation(s, dst, count)) return cudaErrorInvalidValue;
  if (src_device && !inside_allocation(s, src, count)) return cudaErrorInvalidValue;
  return cudaSuccess;
}

}  // namespace

void release_block(void* p, std::size_t size) {
  if (strict_mode()) {
    strict_unmap(p, size);
    return;
  }
  unpoison(static_cast<char*>(p) + size, guard_gap);
  ::operator delete(p, std::align_val_t(device_alignment));
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  return hr::allocate(devPtr, size, false);
}

cudaError_t hr::allocate(void** devPtr, std::size_t size, bool managed) {
  const hr::device_code_scope runtime(false);  // called from a kernel, the registry still takes host memory
  if (devPtr == nullptr) return set_last_error(cudaErrorInvalidValue);
  *devPtr = nullptr;
  auto& s = hr::state();
  const int device = hr::current_device;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (device < 0 || device >= s.device_count) return set_last_error(cudaErrorInvalidDevice);
    if (hr::countdown(s.fail_alloc_in)) return set_last_error(cudaErrorMemoryAllocation);
    if (size == 0) return cudaSuccess;
    const std::size_t limit = std::min(s.limits[device], hr::device_capacity());
    if (size > limit - std::min(limit, s.used[device])) return set_last_error(cudaErrorMemoryAllocation);
    s.used[device] += size;  // reserved before the lock is dropped
    s.total_bytes += size;
  }
  // In strict mode a mapping of its own, closed once registered.
  const bool strict = hr::strict_mode();
  void* p = strict ? hr::strict_map(size)
                   : ::operator new(size + hr::guard_gap, std::align_val_t(hr::device_alignment), std::nothrow);
  bool registered = false;
  if (p != nullptr) {
    hr::fill_fresh(p, size);  // the pool never throws; a thread it cannot start leaves its part to the others
    if (!strict) hr::poison(static_cast<char*>(p) + size, hr::guard_gap);
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    std::lock_guard<std::mutex> lock(s.mutex);
    const int slot = hr::fault_map_add(base, size, strict ? hr::strict_mapping_bytes(size) : size + hr::guard_gap);
    try {
      s.allocations.emplace(base, hr::allocation{size, device, slot, managed});
      registered = true;
    } catch (...) {  // no memory for the registry's node
      hr::fault_map_remove(slot);
    }
    if (registered && strict && !managed) hr::strict_block_registered(p, size);
  }
  if (registered) {
    *devPtr = p;
    return cudaSuccess;
  }
  if (p != nullptr) hr::release_block(p, size);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.used[device] -= size;
  s.total_bytes -= size;
  return set_last_error(cudaErrorMemoryAllocation);
}

cudaError_t cudaFree(void* devPtr) {
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  return hr::free_block(devPtr);
}

cudaError_t hr::free_block(void* devPtr) {
  if (devPtr == nullptr) return cudaSuccess;
  auto& s = hr::state();
  std::size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == s.allocations.end()) return set_last_error(cudaErrorInvalidValue);
    size = it->second.size;
    s.used[it->second.device] -= size;
    s.total_bytes -= size;
    hr::fault_map_remove(it->second.fault_slot);
    s.allocations.erase(it);
  }
  hr::release_block(devPtr, size);
  return cudaSuccess;
}

cudaError_t hr::copy_now(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return set_last_error(cudaErrorInvalidMemcpyDirection);
  auto& s = hr::state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    const cudaError_t e = hr::check_write(s, dst, src, count, kind);
    if (e != cudaSuccess || count == 0) return set_last_error(e);
  }
  const hr::device_memory_open open;
  hr::copy_bytes(dst, src, count);
  return cudaSuccess;
}

cudaError_t hr::fill_now(void* devPtr, int value, std::size_t count) {
  auto& s = hr::state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    const cudaError_t e = hr::check_write(s, devPtr, devPtr, count, cudaMemcpyDeviceToDevice);
    if (e != cudaSuccess || count == 0) return set_last_error(e);
  }
  auto* bytes = static_cast<unsigned char*>(devPtr);
  const auto byte = static_cast<unsigned char>(value);
  const hr::device_memory_open open;
  hr::over_bytes(count,
                 [bytes, byte](std::size_t begin, std::size_t length) { std::memset(bytes + begin, byte, length); });
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (const cudaError_t e = hr::blocking_call(); e != cudaSuccess) return e;
  return hr::copy_now(dst, src, count, kind);
}

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
  if (const cudaError_t e = hr::blocking_call(); e != cudaSuccess) return e;
  return hr::fill_now(devPtr, value, count);
}

// ---- in a stream's turn ----

namespace zivirad::hostrt::detail {
namespace {

// Pages closed for a held copy (strict mode), open again once the copy runs
// or is dropped.
class closed_pages {
 public:
  explicit closed_pages(int slot) : slot_(slot) {}
  ~closed_pages() { open(); }
  closed_pages(const closed_pages&) = delete;
  closed_pages& operator=(const closed_pages&) = delete;
  void open() {
    open_pending_target(slot_);
    slot_ = -1;
  }

 private:
  int slot_;
};

// With the registry locked: whether [p, p + count) is pageable host memory
// (neither device memory nor page-locked or registered host memory).
bool pageable(const runtime_state& s, const void* p, std::size_t count) {
  return host_block_of(s, p, count) == s.host_blocks.end() && !touches_allocation(s, p, count);
}

}  // namespace
}  // namespace zivirad::hostrt::detail

// Held, the copy takes what CUDA makes of pageable memory: a copy to it runs
// at once, in its turn, and returns when done; a copy from it reads it now
// and writes the destination later. Page-locked memory it will write is
// closed in strict mode until it runs.
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  if (!hr::holding_work()) {
    auto run = [&]() { return hr::copy_now(dst, src, count, kind); };
    return hr::run_on_stream(stream, hr::function_ref<cudaError_t()>(run));
  }
  if (const cudaError_t e = hr::check_stream(stream); e != cudaSuccess) return set_last_error(e);
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return set_last_error(cudaErrorInvalidMemcpyDirection);
  bool to_pageable = false, from_pageable = false;
  std::uintptr_t block = 0;
  std::size_t block_bytes = 0, owned_bytes = 0;
  {
    auto& s = hr::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const cudaError_t e = hr::check_write(s, dst, src, count, kind);
    if (e != cudaSuccess || count == 0) return set_last_error(e);
    const bool to_host = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyHostToHost || kind == cudaMemcpyDefault;
    const bool from_host = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyHostToHost || kind == cudaMemcpyDefault;
    to_pageable = to_host && hr::pageable(s, dst, count);
    from_pageable = from_host && hr::pageable(s, src, count);
    if (const auto it = hr::host_block_of(s, dst, count); it != s.host_blocks.end()) {
      block = it->first;
      block_bytes = it->second.size;
      owned_bytes = it->second.registered ? block_bytes : hr::host_block_pages(block_bytes);
    }
  }
  if (to_pageable) {
    auto run = [&]() {
      const hr::device_memory_open open;
      hr::copy_bytes(dst, src, count);
      return cudaSuccess;
    };
    return hr::run_on_stream(stream, hr::function_ref<cudaError_t()>(run));
  }
  std::shared_ptr<std::vector<unsigned char>> staged;
  const void* from = src;
  if (from_pageable) {
    const auto* c = static_cast<const unsigned char*>(src);
    staged = std::make_shared<std::vector<unsigned char>>(c, c + count);
    from = staged->data();
  }
  const int slot = block != 0 && hr::strict_mode() ? hr::close_pending_target(block, block_bytes, owned_bytes,
                                                                              reinterpret_cast<std::uintptr_t>(dst),
                                                                              count, stream, "cudaMemcpyAsync")
                                                   : -1;
  auto pages = std::make_shared<hr::closed_pages>(slot);
  auto run = [dst, from, count, staged, pages]() {
    pages->open();
    const hr::device_memory_open open;
    hr::copy_bytes(dst, from, count);
    return cudaSuccess;
  };
  return hr::hold_on_stream(stream, run, "cudaMemcpyAsync");
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
  if (!hr::holding_work()) {
    auto run = [&]() { return hr::fill_now(devPtr, value, count); };
    return hr::run_on_stream(stream, hr::function_ref<cudaError_t()>(run));
  }
  if (const cudaError_t e = hr::check_stream(stream); e != cudaSuccess) return set_last_error(e);
  {
    auto& s = hr::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const cudaError_t e = hr::check_write(s, devPtr, devPtr, count, cudaMemcpyDeviceToDevice);
    if (e != cudaSuccess || count == 0) return set_last_error(e);
  }
  auto run = [devPtr, value, count]() {
    auto* bytes = static_cast<unsigned char*>(devPtr);
    const auto byte = static_cast<unsigned char>(value);
    const hr::device_memory_open open;
    hr::over_bytes(count,
                   [bytes, byte](std::size_t begin, std::size_t length) { std::memset(bytes + begin, byte, length); });
    return cudaSuccess;
  };
  return hr::hold_on_stream(stream, run, "cudaMemsetAsync");
}
