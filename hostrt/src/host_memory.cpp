// hostrt: page-locked and registered host memory, managed memory, pointer
// attributes and the hints on managed memory.
#include "errors.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "memory.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "streams.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

std::size_t page_size() {
  static const std::size_t bytes = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t(4096);
  }();
  return bytes;
}

// Whether [p, p + size) shares a byte with any host block.
bool overlaps_host_block(const runtime_state& s, std::uintptr_t p, std::size_t size) {
  auto it = s.host_blocks.lower_bound(p + size);
  if (it == s.host_blocks.begin()) return false;
  --it;  // the last block starting before the range's end
  return it->first + it->second.size > p;
}

cudaError_t add_host_block(void* p, std::size_t size, unsigned flags, bool registered) {
  auto& s = state();
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (overlaps_host_block(s, base, size)) return cudaErrorHostMemoryAlreadyRegistered;
  if (touches_allocation(s, p, size)) return cudaErrorInvalidValue;
  try {
    s.host_blocks.emplace(base, host_block{size, flags, registered});
  } catch (...) {
    return cudaErrorMemoryAllocation;
  }
  s.host_bytes += size;
  return cudaSuccess;
}

// Removes the block starting at p made as `registered` says, its size in
// *size; false if none.
bool remove_host_block(void* p, bool registered, std::size_t* size = nullptr) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.host_blocks.find(reinterpret_cast<std::uintptr_t>(p));
  if (it == s.host_blocks.end() || it->second.registered != registered) return false;
  if (size != nullptr) *size = it->second.size;
  s.host_bytes -= it->second.size;
  s.host_blocks.erase(it);
  return true;
}

// Frees what cudaHostAlloc got for a block of size bytes.
void release_host_block(void* p, std::size_t size) {
  if (strict_mode())
    ::munmap(p, host_block_pages(size));
  else
    std::free(p);
}

// The allocation (not a device variable) whose bytes hold p, or end.
registry::const_iterator allocation_of(const runtime_state& s, const void* p) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return s.allocations.end();
  --it;
  return addr - it->first < it->second.size ? it : s.allocations.end();
}

}  // namespace

std::size_t host_block_pages(std::size_t size) { return (size + page_size() - 1) / page_size() * page_size(); }

}  // namespace zivirad::hostrt::detail

namespace zivirad::hostrt {

std::size_t live_host_allocations() {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.host_blocks.size();
}

std::size_t live_host_bytes() {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.host_bytes;
}

}  // namespace zivirad::hostrt

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;

cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags) {
  constexpr unsigned known = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
  if (pHost == nullptr) return set_last_error(cudaErrorInvalidValue);
  *pHost = nullptr;
  if ((flags & ~known) != 0) return set_last_error(cudaErrorInvalidValue);
  if (size == 0) return cudaSuccess;
  if (size > hr::device_capacity()) return set_last_error(cudaErrorMemoryAllocation);
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  // In strict mode a mapping of its own: its pages may be closed while a held
  // copy will write them.
  const std::size_t bytes = hr::host_block_pages(size);
  void* p = nullptr;
  if (hr::strict_mode()) {
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) p = nullptr;
  } else {
    p = std::aligned_alloc(hr::page_size(), bytes);
  }
  if (p == nullptr) return set_last_error(cudaErrorMemoryAllocation);
  if (const cudaError_t e = hr::add_host_block(p, size, flags, false); e != cudaSuccess) {
    hr::release_host_block(p, size);
    return set_last_error(e == cudaErrorHostMemoryAlreadyRegistered ? cudaErrorMemoryAllocation : e);
  }
  *pHost = p;
  return cudaSuccess;
}

cudaError_t cudaMallocHost(void** ptr, std::size_t size) { return cudaHostAlloc(ptr, size, cudaHostAllocDefault); }

cudaError_t cudaFreeHost(void* ptr) {
  if (ptr == nullptr) return cudaSuccess;
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  std::size_t size = 0;
  if (!hr::remove_host_block(ptr, false, &size)) return set_last_error(cudaErrorInvalidValue);
  hr::release_host_block(ptr, size);
  return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
  if (pDevice == nullptr || pHost == nullptr || flags != 0) return set_last_error(cudaErrorInvalidValue);
  auto& s = hr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (hr::host_block_of(s, pHost, 1) == s.host_blocks.end()) return set_last_error(cudaErrorInvalidValue);
  *pDevice = pHost;  // one address space
  return cudaSuccess;
}

cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost) {
  if (pFlags == nullptr || pHost == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto& s = hr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = hr::host_block_of(s, pHost, 1);
  if (it == s.host_blocks.end()) return set_last_error(cudaErrorInvalidValue);
  *pFlags = it->second.flags | cudaHostAllocMapped;
  return cudaSuccess;
}

cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags) {
  constexpr unsigned known =
      cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;
  if (ptr == nullptr || size == 0 || (flags & ~known) != 0) return set_last_error(cudaErrorInvalidValue);
  if ((flags & cudaHostRegisterIoMemory) != 0) return set_last_error(cudaErrorNotSupported);
  if (reinterpret_cast<std::uintptr_t>(ptr) > UINTPTR_MAX - size) return set_last_error(cudaErrorInvalidValue);
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  const cudaError_t e = hr::add_host_block(ptr, size, flags, true);
  return e == cudaSuccess ? e : set_last_error(e);
}

cudaError_t cudaHostUnregister(void* ptr) {
  if (ptr == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  if (!hr::remove_host_block(ptr, true)) return set_last_error(cudaErrorHostMemoryNotRegistered);
  return cudaSuccess;
}

cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags) {
  if (devPtr == nullptr) return set_last_error(cudaErrorInvalidValue);
  *devPtr = nullptr;
  if (size == 0 || (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost))
    return set_last_error(cudaErrorInvalidValue);
  if (const cudaError_t e = hr::device_call(); e != cudaSuccess) return e;
  return hr::allocate(devPtr, size, true);
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
  if (attributes == nullptr) return set_last_error(cudaErrorInvalidValue);
  cudaPointerAttributes a{cudaMemoryTypeUnregistered, cudaInvalidDeviceId, nullptr, nullptr};
  auto& s = hr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto* p = const_cast<void*>(ptr);
  const auto it = hr::allocation_of(s, ptr);
  if (ptr != nullptr && it != s.allocations.end()) {
    a.device = it->second.device;
    a.devicePointer = p;
    a.type = it->second.managed ? cudaMemoryTypeManaged : cudaMemoryTypeDevice;
    if (it->second.managed) a.hostPointer = p;
  } else if (ptr != nullptr && hr::inside_allocation(s, ptr, 1)) {  // a device variable
    a.type = cudaMemoryTypeDevice;
    a.device = hr::current_device;
    a.devicePointer = p;
  } else if (ptr != nullptr && hr::host_block_of(s, ptr, 1) != s.host_blocks.end()) {
    a.type = cudaMemoryTypeHost;
    a.device = hr::current_device;
    a.devicePointer = p;
    a.hostPointer = p;
  }
  *attributes = a;
  return cudaSuccess;
}

namespace {

// Whether [devPtr, devPtr + count) lies inside one managed allocation.
bool managed_range(const void* devPtr, std::size_t count) {
  if (devPtr == nullptr || count == 0) return false;
  auto& s = hr::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = hr::allocation_of(s, devPtr);
  if (it == s.allocations.end() || !it->second.managed) return false;
  return count <= it->second.size - (reinterpret_cast<std::uintptr_t>(devPtr) - it->first);
}

bool device_or_cpu(int device) {
  return device == cudaCpuDeviceId || (device >= 0 && device < zivirad::hostrt::device_count());
}

}  // namespace

cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice, cudaStream_t stream) {
  if (!managed_range(devPtr, count)) return set_last_error(cudaErrorInvalidValue);
  if (!device_or_cpu(dstDevice)) return set_last_error(cudaErrorInvalidDevice);
  auto nothing = []() { return cudaSuccess; };  // the memory is where every device reads it
  return hr::enqueue_on_stream(stream, nothing, "cudaMemPrefetchAsync");
}

cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice, int device) {
  if (advice < cudaMemAdviseSetReadMostly || advice > cudaMemAdviseUnsetAccessedBy)
    return set_last_error(cudaErrorInvalidValue);
  if (!managed_range(devPtr, count)) return set_last_error(cudaErrorInvalidValue);
  const bool needs_device = advice != cudaMemAdviseSetReadMostly && advice != cudaMemAdviseUnsetReadMostly;
  if (needs_device && !device_or_cpu(device)) return set_last_error(cudaErrorInvalidDevice);
  return cudaSuccess;
}

cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length, unsigned int flags) {
  if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost && flags != cudaMemAttachSingle)
    return set_last_error(cudaErrorInvalidValue);
  if (!managed_range(devPtr, length == 0 ? 1 : length)) return set_last_error(cudaErrorInvalidValue);
  auto nothing = []() { return cudaSuccess; };
  return hr::enqueue_on_stream(stream, nothing, "cudaStreamAttachMemAsync");
}
