// Strict mode (ZIVIRAD_HOSTRT_STRICT=1): device memory that host code cannot
// touch, except while a launch or one of the runtime's own copies and fills
// runs. Whether it is on: strict_mode() (settings.hpp).
#pragma once

#include "settings.hpp"

#include <cstddef>
#include <cstdint>

namespace zivirad::hostrt::detail {

struct runtime_state;

// A strict block of size bytes: a page-aligned mapping of the size rounded up
// to whole pages, followed by a guard page that is never accessible. Made
// accessible; null when no mapping can be had.
void* strict_map(std::size_t size);
void strict_unmap(void* p, std::size_t size);
std::size_t strict_mapping_bytes(std::size_t size);

// Device memory open to host code while one lives, on any thread (they nest
// and overlap; the last to end closes it again). Does nothing outside strict
// mode.
class device_memory_open {
 public:
  device_memory_open();
  ~device_memory_open();
  device_memory_open(const device_memory_open&) = delete;
  device_memory_open& operator=(const device_memory_open&) = delete;

 private:
  bool opened_;
};

// With the registry's lock held: a block just registered is closed unless
// device memory is open now.
void strict_block_registered(void* p, std::size_t size);

// The whole pages of the program's __device__ and __constant__ variables
// (those of .cu files compiled through the source step): [begin, end),
// empty when there are none.
struct device_variable_pages {
  std::uintptr_t begin, end;
};
device_variable_pages device_variables();

}  // namespace zivirad::hostrt::detail
