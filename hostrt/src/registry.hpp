// The registry of device allocations and the device state shared by all host
// threads, with the lookups the copies and launches check pointers with.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace zivirad::hostrt::detail {

// Bytes after every block that belong to no allocation: a pointer one past the
// end of a block lands there, not in the next one. Poisoned under
// AddressSanitizer, so it still reports an access past the real end.
inline constexpr std::size_t guard_gap = 64;

struct allocation {
  std::size_t size;
  int device;
  int fault_slot;        // its entry in the fault handler's table (fault.hpp), or -1
  bool managed = false;  // cudaMallocManaged: host code may use it, strict mode never closes it
};

using registry = std::map<std::uintptr_t, allocation>;  // by base address

// Device variables named by a symbol call (symbols.cpp): base address to
// size. They count as device memory in the lookups below, with no guard gap.
using symbol_registry = std::map<std::uintptr_t, std::size_t>;

// Page-locked (cudaHostAlloc) or registered (cudaHostRegister) host memory,
// which kernels may use too (host_memory.cpp).
struct host_block {
  std::size_t size;
  unsigned flags;
  bool registered;  // the caller's memory, not the runtime's
};
using host_registry = std::map<std::uintptr_t, host_block>;  // by base address

// Device state shared by all host threads.
struct runtime_state {
  std::mutex mutex;
  registry allocations;
  symbol_registry symbols;
  host_registry host_blocks;
  std::set<std::uintptr_t> freeing;  // allocations a held cudaFreeAsync frees
  std::size_t host_bytes = 0;
  std::array<std::size_t, max_device_count> limits;
  std::array<std::size_t, max_device_count> used{};
  std::size_t total_bytes = 0;
  int device_count = 1;
  int fail_alloc_in = 0;  // countdown; 0 = none pending
  int fail_copy_in = 0;
  cudaError_t fail_copy_error = cudaErrorInvalidValue;

  runtime_state() { limits.fill(SIZE_MAX); }
};

// Never destroyed: a static object of the program may free device memory in
// its destructor, after the runtime's own statics would be gone.
runtime_state& state();

// The calling thread's current device.
extern __thread int current_device;

// What an emulated device holds at most: the host's physical memory, and no
// more than 1 TiB.
std::size_t device_capacity();

// True if a countdown reaches zero with this call.
bool countdown(int& remaining);

// The lookups, made with s.mutex held; a device variable in s.symbols counts
// as an allocation.
// Whether [p, p + count), count >= 1, lies inside one live allocation.
bool inside_allocation(const runtime_state& s, const void* p, std::size_t count);
// Whether [p, p + count), count >= 1, shares a byte with any block or its gap;
// a range that wraps around the address space counts as touching.
bool touches_allocation(const runtime_state& s, const void* p, std::size_t count);
// Whether a pointer handed to a kernel is null or points into a live
// allocation, or at its end.
bool kernel_may_use(const runtime_state& s, std::uintptr_t addr);
// Whether a launch may use the memory: see device_range.
bool range_may_be_used(const runtime_state& s, const device_range& range);
// The host block holding [p, p + count), count >= 1, or end.
host_registry::const_iterator host_block_of(const runtime_state& s, const void* p, std::size_t count);

}  // namespace zivirad::hostrt::detail
