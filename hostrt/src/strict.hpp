// Strict mode (ZIVIRAD_HOSTRT_STRICT=1): device memory that host code cannot
// touch, except while a launch or one of the runtime's own copies and fills
// runs.
#pragma once

#include <cstddef>

namespace zivirad::hostrt::detail {

struct runtime_state;

// Whether the process runs in strict mode, read from the environment once (a
// value other than 0 or 1 is ignored with a warning).
bool strict_mode();
// The same for a signal handler: false until strict_mode() has been read.
bool strict_mode_known_on();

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

}  // namespace zivirad::hostrt::detail
