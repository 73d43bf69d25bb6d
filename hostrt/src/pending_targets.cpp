// hostrt: the pages of page-locked memory closed for held copies, in a table
// the fault handler reads without a lock.
#include "pending_targets.hpp"

#include "fault.hpp"
#include "system.hpp"

#include <sys/mman.h>

#include <atomic>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

constexpr int slots = 1024;

// Written under `mutex`; a slot is published by its pages (stored last) and
// withdrawn by clearing them first.
struct slot {
  std::atomic<std::uintptr_t> first{0};  // closed pages [first, last)
  std::atomic<std::uintptr_t> last{0};
  std::atomic<std::uintptr_t> stream{0};
  std::atomic<const char*> what{nullptr};
  std::atomic<std::uintptr_t> dst{0};
  std::atomic<std::size_t> count{0};
};
slot table[slots];
std::mutex mutex;

bool overlaps_other(int except, std::uintptr_t first, std::uintptr_t last) {
  for (int k = 0; k < slots; ++k) {
    if (k == except) continue;
    const std::uintptr_t f = table[k].first.load(std::memory_order_relaxed);
    if (f != 0 && f < last && first < table[k].last.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace

int close_pending_target(std::uintptr_t block, std::size_t block_bytes, std::size_t owned_bytes, std::uintptr_t dst,
                         std::size_t count, cudaStream_t stream, const char* what) {
  const std::uintptr_t page = page_bytes();
  // The pages wholly inside the range, which reaches to the end of what the
  // block owns when it ends with the block.
  const std::uintptr_t end = dst + count;
  const std::uintptr_t hi = end == block + block_bytes ? block + owned_bytes : end;
  const std::uintptr_t first = (dst + page - 1) / page * page, last = hi / page * page;
  if (first >= last) return -1;
  install_fault_handler_for_good();
  std::lock_guard<std::mutex> lock(mutex);
  for (int k = 0; k < slots; ++k) {
    if (table[k].first.load(std::memory_order_relaxed) != 0) continue;
    table[k].last.store(last, std::memory_order_relaxed);
    table[k].stream.store(reinterpret_cast<std::uintptr_t>(stream), std::memory_order_relaxed);
    table[k].what.store(what, std::memory_order_relaxed);
    table[k].dst.store(dst, std::memory_order_relaxed);
    table[k].count.store(count, std::memory_order_relaxed);
    table[k].first.store(first, std::memory_order_release);
    ::mprotect(reinterpret_cast<void*>(first), last - first, PROT_NONE);
    return k;
  }
  return -1;  // full: the copy goes unwatched
}

void open_pending_target(int k) {
  if (k < 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  const std::uintptr_t first = table[k].first.load(std::memory_order_relaxed);
  const std::uintptr_t last = table[k].last.load(std::memory_order_relaxed);
  table[k].first.store(0, std::memory_order_release);
  // Pages another held copy shares stay closed; the rest open, page by page.
  const std::uintptr_t page = page_bytes();
  for (std::uintptr_t p = first; p < last; p += page)
    if (!overlaps_other(k, p, p + page)) ::mprotect(reinterpret_cast<void*>(p), page, PROT_READ | PROT_WRITE);
}

bool find_pending_target(std::uintptr_t addr, pending_view* out) {
  for (int k = 0; k < slots; ++k) {
    const std::uintptr_t first = table[k].first.load(std::memory_order_acquire);
    if (first == 0 || addr < first || addr >= table[k].last.load(std::memory_order_relaxed)) continue;
    *out = {table[k].stream.load(std::memory_order_relaxed), table[k].what.load(std::memory_order_relaxed),
            table[k].dst.load(std::memory_order_relaxed), table[k].count.load(std::memory_order_relaxed)};
    return true;
  }
  return false;
}

}  // namespace zivirad::hostrt::detail
