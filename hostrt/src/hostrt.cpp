// hostrt: errors, device memory registry, devices and kernel launch.
#include "zivirad/hostrt.hpp"

#include "launch.hpp"
#include "pool.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <unistd.h>

__thread uint3 threadIdx{0, 0, 0};
__thread uint3 blockIdx{0, 0, 0};
__thread dim3 blockDim{1, 1, 1};
__thread dim3 gridDim{1, 1, 1};

namespace zivirad::hostrt {
namespace {

constexpr std::size_t device_alignment = 256;
constexpr unsigned char fresh_memory_pattern = 0xFF;  // NaN as float or double
constexpr std::size_t parallel_fill_threshold = std::size_t(8) << 20;
constexpr std::size_t fill_chunk = std::size_t(1) << 20;
constexpr int max_threads_per_block = 1024;

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device = 0;

struct allocation {
  std::size_t size;
  int device;
};

// Device state shared by all host threads.
struct runtime_state {
  std::mutex mutex;
  std::map<std::uintptr_t, allocation> allocations;  // by base address
  std::vector<std::size_t> limits = std::vector<std::size_t>(1, SIZE_MAX);
  std::vector<std::size_t> used = std::vector<std::size_t>(1, 0);
  std::size_t total_bytes = 0;
  int device_count = 1;
  int fail_alloc_in = 0;  // countdown; 0 = none pending
  int fail_copy_in = 0;
  cudaError_t fail_copy_error = cudaErrorInvalidValue;
};

// Never destroyed: a static object of the program may free device memory in
// its destructor, after the runtime's own statics would be gone.
runtime_state& state() {
  static runtime_state* const s = new runtime_state;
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

void resize_devices(runtime_state& s, int count) {
  s.device_count = count;
  if (static_cast<int>(s.limits.size()) < count) {
    s.limits.resize(count, SIZE_MAX);
    s.used.resize(count, 0);
  }
}

// True if a countdown reaches zero with this call.
bool countdown(int& remaining) {
  if (remaining <= 0) return false;
  return --remaining == 0;
}

// The live allocation holding [p, p + count), or null.
const allocation* find_range(runtime_state& s, const void* p, std::size_t count) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return nullptr;
  --it;
  const std::uintptr_t base = it->first;
  const std::size_t size = it->second.size;
  if (addr - base >= size) return nullptr;
  if (count > size - (addr - base)) return nullptr;
  return &it->second;
}

void fill_fresh(void* p, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(p);
  if (size < parallel_fill_threshold) {
    std::memset(bytes, fresh_memory_pattern, size);
    return;
  }
  const int chunks = static_cast<int>((size + fill_chunk - 1) / fill_chunk);
  auto fill = [&](int c) {
    const std::size_t begin = std::size_t(c) * fill_chunk;
    std::memset(bytes + begin, fresh_memory_pattern, std::min(fill_chunk, size - begin));
  };
  detail::parallel_for(chunks, fill);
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
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (device < 0) return;
  if (device >= static_cast<int>(s.limits.size())) {
    s.limits.resize(device + 1, SIZE_MAX);
    s.used.resize(device + 1, 0);
  }
  s.limits[device] = bytes;
}

void clear_memory_limits() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::fill(s.limits.begin(), s.limits.end(), SIZE_MAX);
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
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (device < 0 || device >= static_cast<int>(s.used.size())) return 0;
  return s.used[device];
}

void set_device_count(int count) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  resize_devices(s, std::max(count, 1));
}

int device_count() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.device_count;
}

void set_worker_count(int count) { detail::pool_set_workers(std::max(count, 1)); }

int worker_count() { return detail::pool_workers(); }

void reset() {
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail_alloc_in = 0;
    s.fail_copy_in = 0;
    std::fill(s.limits.begin(), s.limits.end(), SIZE_MAX);
    resize_devices(s, 1);
  }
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

void launch(int nblocks, int nthreads, thread_body body) {
  if (!launch_allowed(nblocks, nthreads)) return;
  auto run_block = [&](int b) {
    const block_scope scope(nblocks, nthreads, b);
    for (int t = 0; t < nthreads; ++t) {
      threadIdx = uint3{static_cast<unsigned>(t), 0, 0};
      body();
    }
  };
  if (!parallel_for(nblocks, run_block)) set_last_error(cudaErrorLaunchFailure);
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
  void* p = ::operator new(size, std::align_val_t(hr::device_alignment), std::nothrow);
  if (p != nullptr) hr::fill_fresh(p, size);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (p == nullptr) {
    s.used[device] -= size;
    s.total_bytes -= size;
    return set_last_error(cudaErrorMemoryAllocation);
  }
  s.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), hr::allocation{size, device});
  *devPtr = p;
  return cudaSuccess;
}

cudaError_t cudaFree(void* devPtr) {
  if (devPtr == nullptr) return cudaSuccess;
  auto& s = hr::state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (it == s.allocations.end()) return set_last_error(cudaErrorInvalidValue);
    s.used[it->second.device] -= it->second.size;
    s.total_bytes -= it->second.size;
    s.allocations.erase(it);
  }
  ::operator delete(devPtr, std::align_val_t(hr::device_alignment));
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) {
  auto& s = hr::state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return set_last_error(cudaErrorInvalidMemcpyDirection);
    if (hr::countdown(s.fail_copy_in)) return set_last_error(s.fail_copy_error);
    if (count == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return set_last_error(cudaErrorInvalidValue);
    // With cudaMemcpyDefault a side is device memory when it starts in an allocation.
    const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice ||
                            (kind == cudaMemcpyDefault && hr::find_range(s, dst, 0) != nullptr);
    const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice ||
                            (kind == cudaMemcpyDefault && hr::find_range(s, src, 0) != nullptr);
    if (dst_device && hr::find_range(s, dst, count) == nullptr) return set_last_error(cudaErrorInvalidValue);
    if (src_device && hr::find_range(s, src, count) == nullptr) return set_last_error(cudaErrorInvalidValue);
  }
  std::memmove(dst, src, count);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
  return hr::last_error == cudaErrorLaunchFailure ? cudaErrorLaunchFailure : cudaSuccess;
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
