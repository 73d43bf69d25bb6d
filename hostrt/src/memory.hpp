// Device memory as the rest of the runtime frees it.
#pragma once

#include "zivirad/hostrt.hpp"

#include <cstddef>

namespace zivirad::hostrt::detail {

// cudaMalloc, and cudaMallocManaged with managed set.
cudaError_t allocate(void** devPtr, std::size_t size, bool managed);
// Frees a block of size bytes that allocate made.
void release_block(void* p, std::size_t size);
// cudaFree without waiting for streams.
cudaError_t free_block(void* devPtr);
// cudaMemcpy and cudaMemset without waiting for streams: checked, then made.
cudaError_t copy_now(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
cudaError_t fill_now(void* devPtr, int value, std::size_t count);
// The bytes cudaHostAlloc maps for a block of size bytes: whole pages.
std::size_t host_block_pages(std::size_t size);

}  // namespace zivirad::hostrt::detail
