// Device memory as the rest of the runtime frees it.
#pragma once

#include "zivirad/hostrt.hpp"

#include <cstddef>

namespace zivirad::hostrt::detail {

// cudaMalloc, and cudaMallocManaged with managed set.
cudaError_t allocate(void** devPtr, std::size_t size, bool managed);
// Frees a block of size bytes that allocate made.
void release_block(void* p, std::size_t size);

}  // namespace zivirad::hostrt::detail
