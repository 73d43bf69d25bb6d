// hostrt: strict mode. Device blocks are mappings of their own, closed to
// every access (mprotect) while no launch and no copy or fill of the runtime
// runs, so host code that dereferences a device pointer faults, as on a GPU,
// and the fault handler says so.
#include "strict.hpp"

#include "fault.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "system.hpp"

#include <sys/mman.h>

#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

std::size_t whole_pages(std::size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

int open_count = 0;  // under state().mutex

void protect(std::uintptr_t base, std::size_t size, int access) {
  ::mprotect(reinterpret_cast<void*>(base), whole_pages(size), access);
}

void protect_all(const runtime_state& s, int access) {
  for (const auto& [base, block] : s.allocations)
    if (!block.managed) protect(base, block.size, access);
}

}  // namespace

std::size_t strict_mapping_bytes(std::size_t size) { return whole_pages(size) + page_bytes(); }

void* strict_map(std::size_t size) {
  install_fault_handler_for_good();
  const std::size_t bytes = strict_mapping_bytes(size);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (::mprotect(static_cast<char*>(p) + whole_pages(size), page_bytes(), PROT_NONE) != 0) {
    ::munmap(p, bytes);
    return nullptr;
  }
  return p;
}

void strict_unmap(void* p, std::size_t size) { ::munmap(p, strict_mapping_bytes(size)); }

void strict_block_registered(void* p, std::size_t size) {
  if (open_count == 0) protect(reinterpret_cast<std::uintptr_t>(p), size, PROT_NONE);
}

device_memory_open::device_memory_open() : opened_(strict_mode()) {
  if (!opened_) return;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (open_count++ == 0) protect_all(s, PROT_READ | PROT_WRITE);
}

device_memory_open::~device_memory_open() {
  if (!opened_) return;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (--open_count == 0) protect_all(s, PROT_NONE);
}

}  // namespace zivirad::hostrt::detail
