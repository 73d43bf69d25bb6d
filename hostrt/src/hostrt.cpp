// hostrt: errors, device memory registry, devices and kernel launch.
#include "zivirad/hostrt.hpp"

#include "block.hpp"
#include "launch.hpp"
#include "pool.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif  // defined(__SSE2__)

#if defined(__SANITIZE_ADDRESS__)
#define ZIVIRAD_HOSTRT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIVIRAD_HOSTRT_ASAN 1
#endif  // __has_feature(address_sanitizer)
#endif  // defined(__SANITIZE_ADDRESS__)

#ifdef ZIVIRAD_HOSTRT_ASAN
#include <sanitizer/asan_interface.h>
#endif  // ZIVIRAD_HOSTRT_ASAN

__thread uint3 threadIdx{0, 0, 0};
__thread uint3 blockIdx{0, 0, 0};
__thread dim3 blockDim{1, 1, 1};
__thread dim3 gridDim{1, 1, 1};

namespace zivirad::hostrt {
namespace {

constexpr std::size_t device_alignment = 256;
// Bytes after every block that belong to no allocation: a pointer one past the
// end of a block lands there, not in the next one. Poisoned under
// AddressSanitizer, so it still reports an access past the real end.
constexpr std::size_t guard_gap = 64;
constexpr unsigned char fresh_memory_pattern = 0xFF;  // NaN as float or double
// Fills and copies from this size on run on the worker pool, in one
// contiguous piece per worker.
constexpr std::size_t parallel_bytes_threshold = std::size_t(8) << 20;
constexpr std::size_t parallel_piece_alignment = 4096;
constexpr int max_threads_per_block = 1024;

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;

// The first failed kernel since the last reset, for cudaDeviceSynchronize on
// every host thread.
std::atomic<cudaError_t> failed_kernel{cudaSuccess};

struct allocation {
  std::size_t size;
  int device;
};

using registry = std::map<std::uintptr_t, allocation>;  // by base address

// Device state shared by all host threads.
struct runtime_state {
  std::mutex mutex;
  registry allocations;
  std::array<std::size_t, max_device_count> limits;
  std::array<std::size_t, max_device_count> used{};
  std::size_t total_bytes = 0;
  int device_count = 1;
  int fail_alloc_in = 0;  // countdown; 0 = none pending
  int fail_copy_in = 0;
  cudaError_t fail_copy_error = cudaErrorInvalidValue;

  runtime_state() { limits.fill(SIZE_MAX); }
};

runtime_state& state();

runtime_state* make_state() {
  auto* s = new runtime_state;
  // A fork from one thread while another holds the lock would leave the child
  // with a lock nobody releases: the fork waits for it instead.
  ::pthread_atfork([] { state().mutex.lock(); }, [] { state().mutex.unlock(); }, [] { state().mutex.unlock(); });
  return s;
}

// Never destroyed: a static object of the program may free device memory in
// its destructor, after the runtime's own statics would be gone.
runtime_state& state() {
  static runtime_state* const s = make_state();
  return *s;
}

// What an emulated device holds at most: the host's physical memory, and no
// more than 1 TiB (also AddressSanitizer's largest allocation). Larger requests
// (a count of -1 times an element size, say) fail as on a GPU, before they
// reach the allocator, whose aligned form would wrap the size to a tiny block.
std::size_t device_capacity() {
  static const std::size_t capacity = [] {
    const std::size_t most = std::size_t(1) << 40;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return most;
    return std::min(static_cast<std::size_t>(pages), most / static_cast<std::size_t>(page_size)) *
           static_cast<std::size_t>(page_size);
  }();
  return capacity;
}

// True if a countdown reaches zero with this call.
bool countdown(int& remaining) {
  if (remaining <= 0) return false;
  return --remaining == 0;
}

// The allocation whose block, guard gap included, holds addr, or end.
registry::const_iterator block_of(const runtime_state& s, std::uintptr_t addr) {
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return s.allocations.end();
  --it;
  return addr - it->first < it->second.size + guard_gap ? it : s.allocations.end();
}

// Whether [p, p + count), count >= 1, lies inside one live allocation.
bool inside_allocation(const runtime_state& s, const void* p, std::size_t count) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  const auto it = block_of(s, addr);
  if (it == s.allocations.end()) return false;
  const std::size_t offset = addr - it->first;
  return offset < it->second.size && count <= it->second.size - offset;
}

// Whether [p, p + count), count >= 1, shares a byte with any block or its gap;
// a range that wraps around the address space counts as touching.
bool touches_allocation(const runtime_state& s, const void* p, std::size_t count) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  if (count - 1 > UINTPTR_MAX - addr) return true;
  const std::uintptr_t last = addr + (count - 1);
  auto it = s.allocations.upper_bound(last);
  if (it == s.allocations.begin()) return false;
  --it;  // the last block starting at or before the range's last byte
  return it->first + it->second.size + guard_gap > addr;
}

// Whether a pointer handed to a kernel is null or points into a live
// allocation, or at its end.
bool kernel_may_use(const runtime_state& s, std::uintptr_t addr) {
  if (addr == 0) return true;
  const auto it = block_of(s, addr);
  return it != s.allocations.end() && addr - it->first <= it->second.size;
}

void poison_gap(void* p, std::size_t size) {
#ifdef ZIVIRAD_HOSTRT_ASAN
  ASAN_POISON_MEMORY_REGION(static_cast<char*>(p) + size, guard_gap);
#else   // !ZIVIRAD_HOSTRT_ASAN
  (void)p;
  (void)size;
#endif  // ZIVIRAD_HOSTRT_ASAN
}

void release_block(void* p, std::size_t size) {
#ifdef ZIVIRAD_HOSTRT_ASAN
  ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(p) + size, guard_gap);
#else   // !ZIVIRAD_HOSTRT_ASAN
  (void)size;
#endif  // ZIVIRAD_HOSTRT_ASAN
  ::operator delete(p, std::align_val_t(device_alignment));
}

// piece(offset, length) over [0, size): on the calling thread for small sizes,
// else one contiguous piece per worker on the pool.
template <class F>
void over_bytes(std::size_t size, F piece) {
  const int workers = detail::pool_workers();
  if (size < parallel_bytes_threshold || workers == 1 || detail::pool_in_kernel()) {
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
  detail::parallel_for(pieces, run);
}

void fill_fresh(void* p, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(p);
  over_bytes(size, [bytes](std::size_t begin, std::size_t length) {
    std::memset(bytes + begin, fresh_memory_pattern, length);
  });
}

// memcpy with streaming stores: a large copy's destination is not read back
// soon, and the stores then need no read of the lines they fill.
void stream_copy(unsigned char* d, const unsigned char* c, std::size_t count) {
#if defined(__SSE2__)
  const std::size_t head = std::min(count, (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16);
  std::memcpy(d, c, head);
  std::size_t i = head;
  for (; i + 64 <= count; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(c + i + 1024), _MM_HINT_NTA);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 16));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 32));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 32), e);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + 48), f);
  }
  _mm_sfence();
  std::memcpy(d + i, c + i, count - i);
#else   // !defined(__SSE2__)
  std::memcpy(d, c, count);
#endif  // defined(__SSE2__)
}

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
  over_bytes(count, [d, c](std::size_t begin, std::size_t length) { stream_copy(d + begin, c + begin, length); });
}

}  // namespace

// ---- test controls ----

void fail_nth_allocation(int k) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_alloc_in = std::max(k, 0);
}

void fail_nth_copy(int k, cudaError_t error) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_copy_in = std::max(k, 0);
  s.fail_copy_error = error;
}

void set_memory_limit(int device, std::size_t bytes) {
  if (device < 0 || device >= max_device_count) return;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.limits[static_cast<std::size_t>(device)] = bytes;
}

void clear_memory_limits() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.limits.fill(SIZE_MAX);
}

std::size_t live_allocations() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allocations.size();
}

std::size_t live_bytes() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.total_bytes;
}

std::size_t live_bytes(int device) {
  if (device < 0 || device >= max_device_count) return 0;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.used[static_cast<std::size_t>(device)];
}

void set_device_count(int count) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.device_count = std::clamp(count, 1, max_device_count);
}

int device_count() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.device_count;
}

void set_worker_count(int count) { detail::pool_set_workers(count); }

int worker_count() { return detail::pool_workers(); }

void reset() {
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail_alloc_in = 0;
    s.fail_copy_in = 0;
    s.limits.fill(SIZE_MAX);
    s.device_count = 1;
  }
  failed_kernel.store(cudaSuccess);
  current_device = 0;
}

namespace detail {

cudaError_t set_last_error(cudaError_t error) {
  if (error != cudaSuccess) last_error = error;
  return error;
}

bool launch_allowed(int nblocks, int nthreads) {
  if (nblocks <= 0 || nthreads <= 0 || nthreads > max_threads_per_block) {
    set_last_error(cudaErrorInvalidConfiguration);
    return false;
  }
  if (pool_in_kernel()) {  // no dynamic parallelism
    set_last_error(cudaErrorNotSupported);
    return false;
  }
  return true;
}

void kernel_failed(cudaError_t error) {
  set_last_error(error);
  cudaError_t none = cudaSuccess;
  failed_kernel.compare_exchange_strong(none, error);  // the first one stays
}

block_scope::block_scope(int nblocks, int nthreads, int block) : saved_error_(last_error) {
  last_error = cudaSuccess;
  gridDim = dim3(static_cast<unsigned>(nblocks));
  blockDim = dim3(static_cast<unsigned>(nthreads));
  blockIdx = uint3{static_cast<unsigned>(block), 0, 0};
}

block_scope::~block_scope() {
  threadIdx = uint3{0, 0, 0};
  blockIdx = uint3{0, 0, 0};
  blockDim = dim3();
  gridDim = dim3();
  last_error = saved_error_;
}

void launch(const dim3& grid, const dim3& block, std::size_t shared_bytes, thread_body body,
            const std::uintptr_t* pointers, std::size_t npointers) {
  const launch_shape shape{grid, block, shared_bytes};
  if (const cudaError_t e = check_launch_shape(shape); e != cudaSuccess) {
    set_last_error(e);
    return;
  }
  if (pool_in_kernel()) {  // no dynamic parallelism
    set_last_error(cudaErrorNotSupported);
    return;
  }
  if (npointers > 0) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (std::size_t k = 0; k < npointers; ++k) {
      if (!kernel_may_use(s, pointers[k])) {
        kernel_failed(cudaErrorIllegalAddress);
        return;
      }
    }
  }
  if (!run_grid(shape, body)) kernel_failed(cudaErrorLaunchFailure);
}

}  // namespace detail
}  // namespace zivirad::hostrt

using zivirad::hostrt::detail::set_last_error;
namespace hr = zivirad::hostrt;

const char* cudaGetErrorName(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "cudaSuccess";
    case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError: return "cudaErrorInitializationError";
    case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorNoDevice: return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice: return "cudaErrorInvalidDevice";
    case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress";
    case cudaErrorLaunchFailure: return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported: return "cudaErrorNotSupported";
  }
  return "unrecognized error code";
}

const char* cudaGetErrorString(cudaError_t error) {
  switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorNotSupported: return "operation not supported";
  }
  return "unrecognized error code";
}

cudaError_t cudaGetLastError() {
  const cudaError_t e = hr::last_error;
  hr::last_error = cudaSuccess;
  return e;
}

cudaError_t cudaPeekAtLastError() { return hr::last_error; }

cudaError_t cudaMalloc(void** devPtr, std::size_t size) {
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
  void* p = ::operator new(size + hr::guard_gap, std::align_val_t(hr::device_alignment), std::nothrow);
  bool registered = false;
  if (p != nullptr) {
    hr::fill_fresh(p, size);  // the pool never throws; a thread it cannot start leaves its part to the others
    hr::poison_gap(p, size);
    try {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), hr::allocation{size, device});
      registered = true;
    } catch (...) {  // no memory for the registry's node
    }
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
    s.allocations.erase(it);
  }
  hr::release_block(devPtr, size);
  return cudaSuccess;
}

namespace zivirad::hostrt {
namespace {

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
}  // namespace zivirad::hostrt

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return set_last_error(cudaErrorInvalidMemcpyDirection);
  auto& s = hr::state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    const cudaError_t e = hr::check_write(s, dst, src, count, kind);
    if (e != cudaSuccess || count == 0) return set_last_error(e);
  }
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
  hr::over_bytes(count,
                 [bytes, byte](std::size_t begin, std::size_t length) { std::memset(bytes + begin, byte, length); });
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  const cudaError_t failed = hr::failed_kernel.load();
  return failed == cudaSuccess ? cudaSuccess : set_last_error(failed);
}

cudaError_t cudaDeviceReset() {
  auto& s = hr::state();
  const int device = hr::current_device;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (device < 0 || device >= s.device_count) return set_last_error(cudaErrorInvalidDevice);
    for (auto it = s.allocations.begin(); it != s.allocations.end();) {
      if (it->second.device != device) {
        ++it;
        continue;
      }
      s.used[device] -= it->second.size;
      s.total_bytes -= it->second.size;
      hr::release_block(reinterpret_cast<void*>(it->first), it->second.size);
      it = s.allocations.erase(it);
    }
  }
  hr::failed_kernel.store(cudaSuccess);
  hr::last_error = cudaSuccess;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return set_last_error(cudaErrorInvalidValue);
  *count = hr::device_count();
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return set_last_error(cudaErrorInvalidValue);
  *device = hr::current_device;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (device < 0 || device >= hr::device_count()) return set_last_error(cudaErrorInvalidDevice);
  hr::current_device = device;
  return cudaSuccess;
}
