// hostrt: the device heap. A kernel's malloc, free, new and delete use one
// mapping of cudaLimitMallocHeapSize bytes, made at the first allocation
// (which fixes the limit until cudaDeviceReset), whose blocks outlive the
// launch and are freed by any later kernel. The runtime tells a kernel's code
// from host code by in_device_code, and a heap block from the C library's by
// its address. The global operators new and delete are replaced here, weakly,
// so that a program with operators of its own keeps them.
#include "heap.hpp"

#include "fault.hpp"
#include "poison.hpp"
#include "registry.hpp"
#include "strict.hpp"
#include "system.hpp"

#include "zivirad/hostrt/device_heap.hpp"
#include "zivirad/hostrt/emulated_device.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace zivirad::hostrt::detail {

__thread bool in_device_code = false;

namespace {

constexpr std::size_t heap_alignment = 16;  // CUDA's for malloc
// Bytes after every block that belong to none (poisoned under
// AddressSanitizer), so an access past a block's end is reported.
constexpr std::size_t heap_gap = 16;
// A free range is split when what is left would hold a block of this many bytes.
constexpr std::size_t smallest_split = heap_alignment + heap_gap;
constexpr unsigned char fresh_heap_pattern = 0xFF;  // as cudaMalloc's

struct heap_block {
  std::uintptr_t start;  // the range it takes: alignment slack, the block, its gap
  std::size_t span;
  std::size_t size;  // as asked
};

struct heap_state {
  std::mutex mutex;
  std::size_t limit = emulated_device.malloc_heap_bytes;
  bool fixed = false;  // a kernel allocated: the limit holds until reset
  std::uintptr_t base = 0;
  std::size_t capacity = 0;  // the limit when the mapping was made
  std::size_t mapped = 0;    // capacity in whole pages
  std::size_t top = 0;       // bytes from base on ever handed out; free ranges lie below
  int fault_slot = -1;
  std::map<std::uintptr_t, std::size_t> free_at;  // start to span, neighbours merged
  std::multimap<std::size_t, std::uintptr_t> free_by_span;
  std::map<std::uintptr_t, heap_block> live;  // by the address handed out
  std::size_t live_bytes = 0;
};

// Never destroyed: static destructors may still free blocks.
heap_state& heap() {
  static heap_state* const h = new heap_state;
  return *h;
}

// The mapping, for the checks that take no lock: [begin, end).
std::atomic<std::uintptr_t> heap_begin{0};
std::atomic<std::uintptr_t> heap_end{0};

bool in_heap(std::uintptr_t addr) {
  const std::uintptr_t begin = heap_begin.load(std::memory_order_acquire);
  return addr - begin < heap_end.load(std::memory_order_relaxed) - begin;
}

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// With h.mutex held: the mapping, made now if there is none.
bool map_heap(heap_state& h) {
  if (h.base != 0) return true;
  if (h.limit == 0) return false;
  const std::size_t mapped = round_up(h.limit, page_bytes());
  void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  poison(p, mapped);
  h.base = reinterpret_cast<std::uintptr_t>(p);
  h.capacity = h.limit;
  h.mapped = mapped;
  h.top = 0;
  {
    // For the fault handler: in strict mode host code that touches the heap
    // is named as touching device memory. Made inside a launch, so device
    // memory is open now.
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    h.fault_slot = fault_map_add(h.base, h.capacity, h.mapped);
  }
  heap_end.store(h.base + mapped, std::memory_order_relaxed);
  heap_begin.store(h.base, std::memory_order_release);
  return true;
}

void forget_free_span(heap_state& h, std::size_t span, std::uintptr_t start) {
  auto [it, end] = h.free_by_span.equal_range(span);
  for (; it != end; ++it) {
    if (it->second == start) {
      h.free_by_span.erase(it);
      return;
    }
  }
}

// With h.mutex held: [start, start + span) is free again, merged with its free
// neighbours; at the top it goes back to the untouched part.
void release_range(heap_state& h, std::uintptr_t start, std::size_t span) {
  auto next = h.free_at.lower_bound(start);
  if (next != h.free_at.end() && next->first == start + span) {
    span += next->second;
    forget_free_span(h, next->second, next->first);
    next = h.free_at.erase(next);
  }
  if (next != h.free_at.begin()) {
    const auto prev = std::prev(next);
    if (prev->first + prev->second == start) {
      start = prev->first;
      span += prev->second;
      forget_free_span(h, prev->second, prev->first);
      h.free_at.erase(prev);
    }
  }
  if (start + span == h.base + h.top) {
    h.top -= span;
    return;
  }
  h.free_at.emplace(start, span);
  h.free_by_span.emplace(span, start);
}

// A block of the heap, or null when it has no room (or align is no power of two).
void* heap_allocate(std::size_t size, std::size_t align) noexcept {
  const device_code_scope runtime(false);
  if (align == 0 || (align & (align - 1)) != 0) return nullptr;
  if (align < heap_alignment) align = heap_alignment;
  if (size > (std::size_t(1) << 48)) return nullptr;  // more than any heap
  const std::size_t span = round_up(size == 0 ? 1 : size, heap_alignment) + heap_gap + (align - heap_alignment);
  auto& h = heap();
  std::uintptr_t user = 0;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    h.fixed = true;
    if (!map_heap(h)) return nullptr;
    std::uintptr_t start = 0;
    std::size_t taken = span;
    const auto fit = h.free_by_span.lower_bound(span);  // the smallest that holds it
    if (fit != h.free_by_span.end()) {
      start = fit->second;
      const std::size_t free_span = fit->first;
      h.free_by_span.erase(fit);
      h.free_at.erase(start);
      if (free_span - span >= smallest_split) {
        h.free_at.emplace(start + span, free_span - span);
        h.free_by_span.emplace(free_span - span, start + span);
      } else {
        taken = free_span;
      }
    } else {
      if (h.capacity - h.top < span) return nullptr;
      start = h.base + h.top;
      h.top += span;
    }
    user = round_up(start, align);
    try {
      h.live.emplace(user, heap_block{start, taken, size});
    } catch (...) {  // no memory for the record
      release_range(h, start, taken);
      return nullptr;
    }
    h.live_bytes += size;
  }
  auto* p = reinterpret_cast<unsigned char*>(user);
  unpoison(p, size);
  std::memset(p, fresh_heap_pattern, size);
  return p;
}

void heap_free(void* p) noexcept {
  const device_code_scope runtime(false);
  auto& h = heap();
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    const auto it = h.live.find(reinterpret_cast<std::uintptr_t>(p));
    if (it != h.live.end()) {
      const heap_block b = it->second;
      h.live.erase(it);
      h.live_bytes -= b.size;
      poison(reinterpret_cast<void*>(b.start), b.span);
      release_range(h, b.start, b.span);
      return;
    }
  }
  std::fprintf(stderr, "zivirad hostrt: free of %p, in the device heap but no live block of it: ignored\n", p);
}

// free and delete of any pointer, from any code. Host code frees heap blocks
// too: what a kernel allocated may reach it inside a C++ object, such as an
// exception the kernel threw.
void release(void* p) noexcept {
  if (in_heap(reinterpret_cast<std::uintptr_t>(p)))
    heap_free(p);
  else
    std::free(p);
}

void* host_allocate(std::size_t size) {
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* host_allocate(std::size_t size, std::align_val_t align) {
  const std::size_t a =
      static_cast<std::size_t>(align) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(align);
  for (;;) {
    void* p = nullptr;
    if (::posix_memalign(&p, a, size == 0 ? 1 : size) == 0) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

bool heap_set_limit(std::size_t bytes) {
  auto& h = heap();
  std::lock_guard<std::mutex> lock(h.mutex);
  if (h.fixed) return false;
  h.limit = bytes;
  return true;
}

std::size_t heap_limit() {
  auto& h = heap();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.limit;
}

void heap_reset() {
  const device_code_scope runtime(false);
  auto& h = heap();
  std::size_t blocks = 0, bytes = 0;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    blocks = h.live.size();
    bytes = h.live_bytes;
    h.live.clear();
    h.live_bytes = 0;
    h.free_at.clear();
    h.free_by_span.clear();
    h.top = 0;
    h.fixed = false;
    h.limit = emulated_device.malloc_heap_bytes;
    if (h.base != 0) {
      heap_begin.store(0, std::memory_order_relaxed);
      heap_end.store(0, std::memory_order_relaxed);
      {
        auto& s = state();
        std::lock_guard<std::mutex> state_lock(s.mutex);
        fault_map_remove(h.fault_slot);
      }
      h.fault_slot = -1;
      unpoison(reinterpret_cast<void*>(h.base), h.mapped);
      ::munmap(reinterpret_cast<void*>(h.base), h.mapped);
      h.base = 0;
      h.capacity = 0;
      h.mapped = 0;
    }
  }
  if (blocks > 0)
    std::fprintf(stderr,
                 "zivirad hostrt: cudaDeviceReset: %zu device heap blocks (%zu bytes) that kernels never freed\n",
                 blocks, bytes);
}

bool heap_holds(std::uintptr_t addr) { return in_heap(addr) || (addr != 0 && in_heap(addr - 1)); }

void heap_protect(int access) {
  const std::uintptr_t begin = heap_begin.load(std::memory_order_acquire);
  if (begin != 0) ::mprotect(reinterpret_cast<void*>(begin), heap_end.load(std::memory_order_relaxed) - begin, access);
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

std::size_t zivirad::hostrt::live_heap_allocations() {
  auto& h = hr::heap();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.live.size();
}

std::size_t zivirad::hostrt::live_heap_bytes() {
  auto& h = hr::heap();
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.live_bytes;
}

extern "C" void* zivirad_hostrt_device_malloc(std::size_t size) noexcept {
  if (hr::in_device()) return hr::heap_allocate(size, hr::heap_alignment);
  return std::malloc(size);
}

extern "C" void zivirad_hostrt_device_free(void* ptr) noexcept { hr::release(ptr); }

extern "C" void* __nv_aligned_device_malloc(std::size_t size, std::size_t align) noexcept {
  return hr::in_device() ? hr::heap_allocate(size, align) : nullptr;
}

// The replaceable global operators. In a kernel's code new gives null once
// the heap has no room, as CUDA's device new does (.cu files are compiled
// with -fcheck-new, so no constructor runs on null); elsewhere they are the
// standard ones over malloc and free.
#define HOSTRT_REPLACEABLE [[gnu::weak]]

HOSTRT_REPLACEABLE void* operator new(std::size_t size) {
  if (hr::in_device()) return hr::heap_allocate(size, hr::heap_alignment);
  return hr::host_allocate(size);
}
HOSTRT_REPLACEABLE void* operator new[](std::size_t size) {
  if (hr::in_device()) return hr::heap_allocate(size, hr::heap_alignment);
  return hr::host_allocate(size);
}
HOSTRT_REPLACEABLE void* operator new(std::size_t size, std::align_val_t align) {
  if (hr::in_device()) return hr::heap_allocate(size, static_cast<std::size_t>(align));
  return hr::host_allocate(size, align);
}
HOSTRT_REPLACEABLE void* operator new[](std::size_t size, std::align_val_t align) {
  if (hr::in_device()) return hr::heap_allocate(size, static_cast<std::size_t>(align));
  return hr::host_allocate(size, align);
}
HOSTRT_REPLACEABLE void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (hr::in_device()) return hr::heap_allocate(size, hr::heap_alignment);
  try {
    return hr::host_allocate(size);
  } catch (...) {
    return nullptr;
  }
}
HOSTRT_REPLACEABLE void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
HOSTRT_REPLACEABLE void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  if (hr::in_device()) return hr::heap_allocate(size, static_cast<std::size_t>(align));
  try {
    return hr::host_allocate(size, align);
  } catch (...) {
    return nullptr;
  }
}
HOSTRT_REPLACEABLE void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}

HOSTRT_REPLACEABLE void operator delete(void* p) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete[](void* p) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete(void* p, std::size_t) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete[](void* p, std::size_t) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete(void* p, std::align_val_t) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete[](void* p, std::align_val_t) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete(void* p, std::size_t, std::align_val_t) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete(void* p, const std::nothrow_t&) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete[](void* p, const std::nothrow_t&) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { hr::release(p); }
HOSTRT_REPLACEABLE void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { hr::release(p); }
