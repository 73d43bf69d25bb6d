// Device memory as the rest of the runtime frees it.
#pragma once

#include <cstddef>

namespace zivirad::hostrt::detail {

// Frees a block of size bytes that cudaMalloc made.
void release_block(void* p, std::size_t size);

}  // namespace zivirad::hostrt::detail
