// The device heap: the functions malloc and free in a .cu file call
// (cu_prelude.hpp), CUDA's aligned device malloc, and the heap's test
// controls. new and delete in kernels need no declaration: the runtime
// replaces the global operators (hostrt/src/heap.cpp).
#pragma once

#include <cstddef>

extern "C" {

// In a kernel's code: a block of the device heap (cudaLimitMallocHeapSize
// bytes, shared by the kernels of the process), 16-byte aligned and filled
// with 0xFF bytes, or null once the heap has no room. Elsewhere the C
// library's malloc.
void* zivirad_hostrt_device_malloc(std::size_t size) noexcept;
// Gives a block of the device heap back, from any code (a pointer inside the
// heap that is no live block is ignored, with a line on standard error); any
// other pointer goes to the C library's free.
void zivirad_hostrt_device_free(void* ptr) noexcept;
// A block of the device heap aligned to align (a power of two), or null; in
// host code, null.
void* __nv_aligned_device_malloc(std::size_t size, std::size_t align) noexcept;

}  // extern "C"

namespace zivirad::hostrt {

// Blocks of the device heap that kernels allocated and have not freed, and
// the bytes they asked for.
std::size_t live_heap_allocations();
std::size_t live_heap_bytes();

}  // namespace zivirad::hostrt
