// Array new for the tool's record buffers. The library's reader places each
// record's elements in an array new of the record's size. For blocks that
// large, malloc returns an address 16 bytes past a page start, and there the
// kernel's copies from and to the page cache ran three times slower than on a
// 64-byte boundary (measured: 100 MB in 36 ms against 12 ms). So blocks of
// 1 MiB and more are mapped here, 2 MiB aligned, with transparent huge pages
// asked for (fewer page faults on first touch), and the last one freed is
// kept for the next record that fits in it. Smaller blocks go to malloc.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

constexpr std::size_t big = std::size_t{1} << 20;
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr int slots = 64;

struct mapping {
  void* base = nullptr;  // the mmap result
  std::size_t length = 0;
  void* block = nullptr;  // what new[] returned (aligned inside the mapping)
  std::size_t capacity = 0;
};

std::mutex lock;
mapping live[slots];
mapping spare;  // the last block freed, kept mapped

void unmap(const mapping& m) {
  if (m.base != nullptr) ::munmap(m.base, m.length);
}

bool map_block(std::size_t size, mapping* m) {
  const std::size_t capacity = (size + huge_page - 1) / huge_page * huge_page;
  const std::size_t length = capacity + huge_page;
  void* base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(base) + huge_page - 1) / huge_page * huge_page;
  void* block = reinterpret_cast<void*>(at);
#ifdef MADV_HUGEPAGE
  ::madvise(block, capacity, MADV_HUGEPAGE);  // a hint; refused is fine
#endif
  *m = mapping{base, length, block, capacity};
  return true;
}

void* allocate(std::size_t size) {
  if (size >= big) {
    std::lock_guard<std::mutex> guard(lock);
    for (mapping& slot : live) {
      if (slot.block != nullptr) continue;
      if (spare.block != nullptr && spare.capacity >= size) {
        slot = spare;
        spare = mapping{};
      } else if (!map_block(size, &slot)) {
        break;
      }
      return slot.block;
    }
  }
  if (size == 0) size = 1;
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void release(void* p) {
  if (p == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (mapping& slot : live) {
      if (slot.block != p) continue;
      if (spare.capacity <= slot.capacity) {
        unmap(spare);
        spare = slot;
      } else {
        unmap(slot);
      }
      slot = mapping{};
      return;
    }
  }
  std::free(p);
}

}  // namespace

void* operator new[](std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete[](void* p) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
