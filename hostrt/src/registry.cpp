// hostrt: the registry of device allocations and its lookups.
#include "registry.hpp"

#include "heap.hpp"

#include <algorithm>
#include <iterator>

#include <pthread.h>
#include <unistd.h>

namespace zivirad::hostrt::detail {
namespace {

runtime_state* make_state() {
  auto* s = new runtime_state;
  // A fork from one thread while another holds the lock would leave the child
  // with a lock nobody releases: the fork waits for it instead.
  ::pthread_atfork([] { state().mutex.lock(); }, [] { state().mutex.unlock(); }, [] { state().mutex.unlock(); });
  return s;
}

// The allocation whose block, guard gap included, holds addr, or end.
registry::const_iterator block_of(const runtime_state& s, std::uintptr_t addr) {
  auto it = s.allocations.upper_bound(addr);
  if (it == s.allocations.begin()) return s.allocations.end();
  --it;
  return addr - it->first < it->second.size + guard_gap ? it : s.allocations.end();
}

// The device variable holding addr, or end.
symbol_registry::const_iterator symbol_of(const runtime_state& s, std::uintptr_t addr) {
  auto it = s.symbols.upper_bound(addr);
  if (it == s.symbols.begin()) return s.symbols.end();
  --it;
  return addr - it->first < it->second ? it : s.symbols.end();
}

bool inside_symbol(const runtime_state& s, std::uintptr_t addr, std::size_t count) {
  const auto it = symbol_of(s, addr);
  return it != s.symbols.end() && count <= it->second - (addr - it->first);
}

}  // namespace

__thread int current_device = 0;

runtime_state& state() {
  static runtime_state* const s = make_state();
  return *s;
}

// Larger requests (a count of -1 times an element size, say) fail as on a GPU,
// before they reach the allocator, whose aligned form would wrap the size to a
// tiny block; 1 TiB is also AddressSanitizer's largest allocation.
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

bool countdown(int& remaining) {
  if (remaining <= 0) return false;
  return --remaining == 0;
}

bool inside_allocation(const runtime_state& s, const void* p, std::size_t count) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  const auto it = block_of(s, addr);
  if (it == s.allocations.end()) return inside_symbol(s, addr, count);
  const std::size_t offset = addr - it->first;
  return offset < it->second.size && count <= it->second.size - offset;
}

bool touches_allocation(const runtime_state& s, const void* p, std::size_t count) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  if (count - 1 > UINTPTR_MAX - addr) return true;
  const std::uintptr_t last = addr + (count - 1);
  auto it = s.allocations.upper_bound(last);
  if (it != s.allocations.begin() && std::prev(it)->first + std::prev(it)->second.size + guard_gap > addr)
    return true;  // the last block starting at or before the range's last byte reaches into it
  auto sym = s.symbols.upper_bound(last);
  return sym != s.symbols.begin() && std::prev(sym)->first + std::prev(sym)->second > addr;
}

host_registry::const_iterator host_block_of(const runtime_state& s, const void* p, std::size_t count) {
  const auto addr = reinterpret_cast<std::uintptr_t>(p);
  auto it = s.host_blocks.upper_bound(addr);
  if (it == s.host_blocks.begin()) return s.host_blocks.end();
  --it;
  const std::size_t offset = addr - it->first;
  return offset < it->second.size && count <= it->second.size - offset ? it : s.host_blocks.end();
}

bool kernel_may_use(const runtime_state& s, std::uintptr_t addr) {
  if (addr == 0) return true;
  const auto it = block_of(s, addr);
  if (it != s.allocations.end() && addr - it->first <= it->second.size) return true;
  auto sym = s.symbols.upper_bound(addr);
  if (sym != s.symbols.begin() && addr - std::prev(sym)->first <= std::prev(sym)->second) return true;
  if (heap_holds(addr)) return true;  // what kernels allocated
  // Host memory a kernel may use, or its end.
  return host_block_of(s, reinterpret_cast<const void*>(addr - 1), 1) != s.host_blocks.end() ||
         host_block_of(s, reinterpret_cast<const void*>(addr), 1) != s.host_blocks.end();
}

bool range_may_be_used(const runtime_state& s, const device_range& range) {
  if (range.bytes == 0) return kernel_may_use(s, range.address);
  const auto* p = reinterpret_cast<const void*>(range.address);
  return range.address != 0 &&
         (inside_allocation(s, p, range.bytes) || host_block_of(s, p, range.bytes) != s.host_blocks.end());
}

}  // namespace zivirad::hostrt::detail
