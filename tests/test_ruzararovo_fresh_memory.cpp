// Array new for the cuarray tests: fresh arrays come filled with a non-zero
// pattern, as reused heap memory can be, so elements that resize leaves unset
// show. Plain C++ because nvcc compiles a replaced array new in a .cu file for
// the device too.
#include <cstdlib>
#include <cstring>
#include <new>

void* operator new[](std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0xA5, n);
  return p;
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
