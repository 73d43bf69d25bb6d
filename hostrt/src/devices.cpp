// hostrt: devices, synchronisation and reset, and the test controls.
#include "errors.hpp"
#include "fault.hpp"
#include "heap.hpp"
#include "memory.hpp"
#include "registry.hpp"
#include "schedule.hpp"
#include "streams.hpp"
#include "worker_pool.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace zivirad::hostrt {

// Test controls and device calls over one shared state record, which the code here touches only
// under its mutex. The controls store fault countdowns, limits and the device count there for
// other code to read, and report what is allocated. The cuda calls validate their arguments, put
// errors into last_error through set_last_error, and return them too. A failed kernel is kept
// apart from that, in the failed-kernel record, until one of the two resets clears it.
void fail_nth_allocation(int k) {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_alloc_in = std::max(k, 0);
}

void fail_nth_copy(int k, cudaError_t error) {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.fail_copy_in = std::max(k, 0);
  s.fail_copy_error = error;
}

// The bound is max_device_count, not the current count, so a limit can be set for a device before
// set_device_count makes it visible. SIZE_MAX is the value that lifts it.
void set_memory_limit(int device, std::size_t bytes) {
  if (device < 0 || device >= max_device_count) return;
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.limits[static_cast<std::size_t>(device)] = bytes;
}

void clear_memory_limits() {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.limits.fill(SIZE_MAX);
}

std::size_t live_allocations() {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allocations.size();
}

std::size_t live_bytes() {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.total_bytes;
}

std::size_t live_bytes(int device) {
  if (device < 0 || device >= max_device_count) return 0;
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.used[static_cast<std::size_t>(device)];
}

void set_device_count(int count) {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // At least one device remains: a count of 0 or -2 becomes 1.
  s.device_count = std::clamp(count, 1, max_device_count);
}

int device_count() {
  auto& s = detail::state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.device_count;
}

void set_worker_count(int count) { detail::pool_set_workers(count); }

int worker_count() { return detail::pool_workers(); }

void reset() {
  {
    auto& s = detail::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail_alloc_in = 0;
    s.fail_copy_in = 0;
    s.limits.fill(SIZE_MAX);
    s.device_count = 1;
  }
  detail::clear_failed_kernel();
  detail::restore_starting_schedule();
  detail::current_device = 0;
  detail::reset_streams();
}

}  // namespace zivirad::hostrt

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;

// cudaDeviceSynchronize waits for streams: it is in streams.cpp.

// Held work of the device is dropped, not run: its memory goes. Its streams
// and events are invalid from here on.
cudaError_t cudaDeviceReset() {
  auto& s = hr::state();
  const int device = hr::current_device;
  if (device < 0 || device >= zivirad::hostrt::device_count()) return set_last_error(cudaErrorInvalidDevice);
  if (hr::in_stream_callback()) return set_last_error(cudaErrorNotPermitted);
  hr::reset_device_streams(device);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (device < 0 || device >= s.device_count) return set_last_error(cudaErrorInvalidDevice);
    for (auto it = s.allocations.begin(); it != s.allocations.end();) {
      if (it->second.device != device) {
        ++it;
        continue;
      }
      s.used[device] -= it->second.size;
      s.total_bytes -= it->second.size;
      hr::fault_map_remove(it->second.fault_slot);
      s.freeing.erase(it->first);
      hr::release_block(reinterpret_cast<void*>(it->first), it->second.size);
      it = s.allocations.erase(it);
    }
  }
  hr::heap_reset();
  hr::clear_failed_kernel();
  hr::last_error = cudaSuccess;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
  if (count == nullptr) return set_last_error(cudaErrorInvalidValue);
  *count = zivirad::hostrt::device_count();
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  if (device == nullptr) return set_last_error(cudaErrorInvalidValue);
  *device = hr::current_device;
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  if (device < 0 || device >= zivirad::hostrt::device_count()) return set_last_error(cudaErrorInvalidDevice);
  hr::current_device = device;
  return cudaSuccess;
}
