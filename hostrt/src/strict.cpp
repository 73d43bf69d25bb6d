// hostrt: strict mode. Device blocks are mappings of their own, closed to
// every access (mprotect) while no launch and no copy or fill of the runtime
// runs, so host code that dereferences a device pointer faults, as on a GPU,
// and the fault handler says so.
#include "strict.hpp"

#include "fault.hpp"
#include "registry.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

std::atomic<int> strict_flag{-1};  // -1: not read yet

bool read_strict() {
  const char* env = std::getenv("ZIVIRAD_HOSTRT_STRICT");
  if (env == nullptr || *env == '\0' || std::strcmp(env, "0") == 0) return false;
  if (std::strcmp(env, "1") == 0) return true;
  std::fprintf(stderr, "zivirad hostrt: ignoring ZIVIRAD_HOSTRT_STRICT=\"%s\" (not 0 or 1)\n", env);
  return false;
}

std::size_t page_bytes() {
  static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

std::size_t whole_pages(std::size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

int open_count = 0;  // under state().mutex

void protect(std::uintptr_t base, std::size_t size, int access) {
  ::mprotect(reinterpret_cast<void*>(base), whole_pages(size), access);
}

void protect_all(const runtime_state& s, int access) {
  for (const auto& [base, block] : s.allocations) protect(base, block.size, access);
}

}  // namespace

bool strict_mode() {
  const int flag = strict_flag.load(std::memory_order_acquire);
  if (flag >= 0) return flag == 1;
  static const bool strict = read_strict();
  strict_flag.store(strict ? 1 : 0, std::memory_order_release);
  return strict;
}

bool strict_mode_known_on() { return strict_flag.load(std::memory_order_acquire) == 1; }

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
