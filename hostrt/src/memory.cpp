// hostrt: device memory, copies and fills (large ones on the worker pool).
#include "memory.hpp"

#include "errors.hpp"
#include "fault.hpp"
#include "poison.hpp"
#include "registry.hpp"
#include "strict.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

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

cudaError_t cudaMalloc(void** devPtr, std::size_t size) { return hr::allocate(devPtr, size, false); }

cudaError_t hr::allocate(void** devPtr, std::size_t size, bool managed) {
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

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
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

cudaError_t cudaMemset(void* devPtr, int value, std::size_t count) {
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
