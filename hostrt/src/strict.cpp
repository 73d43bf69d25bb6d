// hostrt: strict mode. Device blocks are mappings of their own, closed to
// every access (mprotect) while no launch and no copy or fill of the runtime
// runs, so host code that dereferences a device pointer faults, as on a GPU,
// and the fault handler says so. The pages of the device variables are
// closed with them, from the first allocation or the end of the first launch
// or copy on (before, static initializers may still set them).
#include "strict.hpp"

#include "fault.hpp"
#include "heap.hpp"
#include "registry.hpp"
#include "settings.hpp"
#include "system.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>

// The section the source step places the __device__ and __constant__
// variables of .cu files in; the linker defines its bounds. This page, the
// archive's, comes after the program's objects: it ends the section on a
// page boundary, so that no other data shares the variables' last page (the
// section starts on one, as aligned as this).
extern "C" {
extern char __start_zivirad_device_variables[];
extern char __stop_zivirad_device_variables[];
}
namespace {
alignas(4096) __attribute__((section("zivirad_device_variables"), used)) char device_variables_end[4096];
}  // namespace

namespace zivirad::hostrt::detail {
namespace {

std::size_t whole_pages(std::size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

int open_count = 0;  // under state().mutex

void protect(std::uintptr_t base, std::size_t size, int access) {
  ::mprotect(reinterpret_cast<void*>(base), whole_pages(size), access);
}

bool variables_closed = false;  // under state().mutex
bool variables_ever_closed = false;

// Open for what runs at exit: a leak checker reads the program's data.
void open_variables_at_exit() {
  const device_variable_pages v = device_variables();
  ::mprotect(reinterpret_cast<void*>(v.begin), v.end - v.begin, PROT_READ | PROT_WRITE);
}

// The device variables' whole pages, closed with the allocations.
void protect_variables(int access) {
  const device_variable_pages v = device_variables();
  if (v.begin == v.end) return;
  if (access == PROT_NONE && !variables_ever_closed) {
    variables_ever_closed = true;
    install_fault_handler_for_good();
    std::atexit(open_variables_at_exit);
  }
  ::mprotect(reinterpret_cast<void*>(v.begin), v.end - v.begin, access);
  variables_closed = access == PROT_NONE;
}

void protect_all(const runtime_state& s, int access) {
  for (const auto& [base, block] : s.allocations)
    if (!block.managed) protect(base, block.size, access);
  protect_variables(access);
  heap_protect(access);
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
  if (open_count != 0) return;
  protect(reinterpret_cast<std::uintptr_t>(p), size, PROT_NONE);
  if (!variables_closed) protect_variables(PROT_NONE);
}

device_variable_pages device_variables() {
  const auto begin = reinterpret_cast<std::uintptr_t>(__start_zivirad_device_variables);
  const auto end = reinterpret_cast<std::uintptr_t>(__stop_zivirad_device_variables);
  const std::uintptr_t page = page_bytes();
  const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
  return first < last ? device_variable_pages{first, last} : device_variable_pages{0, 0};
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
