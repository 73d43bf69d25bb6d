// hostrt: streams and events. Work runs when it is enqueued, on the
// enqueueing thread, in its stream's turn: each stream hands out tickets and
// runs its work in ticket order, so work two host threads enqueue on one
// stream runs one after the other. An event recorded while its stream still
// runs work completes when that work does.
#include "errors.hpp"
#include "kernel_libc.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "worker_pool.hpp"
#include "registry.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zivirad::hostrt::detail {
namespace {

using clock = std::chrono::steady_clock;

struct event_state {
  int device;
  unsigned flags;
  std::uint64_t generation = 0;  // records made
  std::uint64_t completed = 0;   // the latest record completed
  clock::time_point when{};      // of the record `completed`
};

struct stream_state {
  int device;
  unsigned flags;
  int priority;
  std::uint64_t submitted = 0;  // tickets handed out
  std::uint64_t completed = 0;  // tickets done, in order
  struct pending_record {
    std::uint64_t ticket;  // completes when completed reaches it
    std::shared_ptr<event_state> event;
    std::uint64_t generation;
  };
  std::vector<pending_record> pending;
};

// Every stream and event; one lock and one condition for all of them.
struct stream_registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::uintptr_t, std::shared_ptr<stream_state>> streams;
  std::unordered_map<std::uintptr_t, std::shared_ptr<event_state>> events;
  std::array<std::shared_ptr<stream_state>, max_device_count> legacy;
  // Handles are never reused, so a destroyed one stays invalid. They start
  // above the special stream values and are spaced like pointers.
  std::uintptr_t next_handle = 0x10000;
};

stream_registry& stream_table() {
  static stream_registry* const r = new stream_registry;  // never destroyed: static objects may use streams
  return *r;
}

thread_local std::array<std::shared_ptr<stream_state>, max_device_count> per_thread_streams;

__thread bool in_host_function = false;

std::shared_ptr<stream_state> make_stream(int device, unsigned flags, int priority) {
  auto s = std::make_shared<stream_state>();
  s->device = device;
  s->flags = flags;
  s->priority = priority;
  return s;
}

// The current device, or -1 when it is no longer counted.
int valid_current_device() {
  const int device = current_device;
  return device >= 0 && device < zivirad::hostrt::device_count() ? device : -1;
}

// With the registry locked: the stream a handle names, or null with error
// set. Streams of other devices are found too.
std::shared_ptr<stream_state> find_stream(stream_registry& r, cudaStream_t handle, int device, cudaError_t& error) {
  const auto h = reinterpret_cast<std::uintptr_t>(handle);
  if (h == 0 || handle == cudaStreamLegacy) {
    auto& s = r.legacy[static_cast<std::size_t>(device)];
    if (!s) s = make_stream(device, cudaStreamDefault, emulated_device.stream_priority_least);
    return s;
  }
  if (handle == cudaStreamPerThread) {
    auto& s = per_thread_streams[static_cast<std::size_t>(device)];
    if (!s) s = make_stream(device, cudaStreamDefault, emulated_device.stream_priority_least);
    return s;
  }
  const auto it = r.streams.find(h);
  if (it == r.streams.end()) {
    error = cudaErrorInvalidResourceHandle;
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<event_state> find_event(stream_registry& r, cudaEvent_t handle) {
  const auto it = r.events.find(reinterpret_cast<std::uintptr_t>(handle));
  return it != r.events.end() ? it->second : nullptr;
}

// With the registry locked: a stream handle looked up for a query, on the
// current device for the special handles.
cudaError_t lookup(cudaStream_t handle, std::shared_ptr<stream_state>& out) {
  const int device = valid_current_device();
  if (device < 0) return cudaErrorInvalidDevice;
  cudaError_t e = cudaSuccess;
  auto& r = stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  out = find_stream(r, handle, device, e);
  return e;
}

void complete_record(event_state& e, std::uint64_t generation, clock::time_point now) {
  if (generation <= e.completed) return;
  e.completed = generation;
  e.when = now;
}

// Ends a ticket of s: the next one may run, and the events recorded after
// this work complete.
void finish_ticket(stream_registry& r, stream_state& s) {
  const clock::time_point now = clock::now();
  std::lock_guard<std::mutex> lock(r.mutex);
  ++s.completed;
  auto done = std::partition(s.pending.begin(), s.pending.end(),
                             [&s](const stream_state::pending_record& p) { return p.ticket > s.completed; });
  for (auto it = done; it != s.pending.end(); ++it) complete_record(*it->event, it->generation, now);
  s.pending.erase(done, s.pending.end());
  r.changed.notify_all();
}

cudaError_t sticky_or(cudaError_t e) {
  const cudaError_t failed = failed_kernel();
  return failed != cudaSuccess ? failed : e;
}

cudaError_t enqueue_host_work(cudaStream_t stream, function_ref<void()> fn) {
  auto call = [&fn]() {
    struct reset_flag {
      ~reset_flag() { in_host_function = false; }
    } reset;
    in_host_function = true;
    fn();
    return cudaSuccess;
  };
  return run_on_stream(stream, function_ref<cudaError_t()>(call));
}

}  // namespace

cudaError_t record_error(cudaError_t error) { return set_last_error(error); }

cudaError_t check_stream(cudaStream_t stream) {
  if (in_host_function) return cudaErrorNotPermitted;
  std::shared_ptr<stream_state> s;
  if (const cudaError_t e = lookup(stream, s); e != cudaSuccess) return e;
  return s->device == current_device ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t run_on_stream(cudaStream_t stream, function_ref<cudaError_t()> work) {
  if (in_host_function) return set_last_error(cudaErrorNotPermitted);
  if (pool_in_kernel()) return set_last_error(cudaErrorNotSupported);
  const int device = valid_current_device();
  if (device < 0) return set_last_error(cudaErrorInvalidDevice);
  auto& r = stream_table();
  std::shared_ptr<stream_state> s;
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    cudaError_t e = cudaSuccess;
    s = find_stream(r, stream, device, e);
    if (s && s->device != device) e = cudaErrorInvalidResourceHandle;
    if (e != cudaSuccess) return set_last_error(e);
    const std::uint64_t ticket = s->submitted++;
    r.changed.wait(lock, [&] { return s->completed == ticket; });
  }
  struct finish {
    stream_registry& r;
    stream_state& s;
    ~finish() { finish_ticket(r, s); }
  } done{r, *s};
  return work();
}

cudaError_t launch_threads_on(cudaStream_t stream, const dim3& grid, const dim3& block, std::size_t shared_bytes,
                              thread_body body, const std::uintptr_t* pointers, std::size_t npointers,
                              const launch_identity& kernel) {
  auto launch = [&]() {
    const cudaError_t saved = last_error;
    last_error = cudaSuccess;
    launch_threads(grid, block, shared_bytes, body, pointers, npointers, kernel);
    const cudaError_t e = last_error;
    last_error = e != cudaSuccess ? e : saved;
    return e;
  };
  return run_on_stream(stream, function_ref<cudaError_t()>(launch));
}

void launch_on_stream(cudaStream_t stream, const dim3& grid, const dim3& block, std::size_t shared_bytes,
                      thread_body body, const std::uintptr_t* pointers, std::size_t npointers,
                      const launch_identity& kernel) {
  launch_threads_on(stream, grid, block, shared_bytes, body, pointers, npointers, kernel);
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;
using zivirad::hostrt::emulated_device;

// ---- device synchronisation ----

// Waits for the work other host threads run on the current device's streams
// (the legacy one and those created; per-thread streams are their threads'
// own), flushes what kernels printed, then reports a failed kernel. Inside a kernel there is no waiting.
cudaError_t cudaDeviceSynchronize() {
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  const int device = hr::current_device;
  if (!hr::pool_in_kernel() && device >= 0 && device < zivirad::hostrt::max_device_count) {
    auto& r = hr::stream_table();
    std::unique_lock<std::mutex> lock(r.mutex);
    std::vector<std::pair<std::shared_ptr<hr::stream_state>, std::uint64_t>> busy;
    auto note = [&](const std::shared_ptr<hr::stream_state>& s) {
      if (s && s->device == device && s->completed != s->submitted) busy.emplace_back(s, s->submitted);
    };
    note(r.legacy[static_cast<std::size_t>(device)]);
    for (const auto& entry : r.streams) note(entry.second);
    r.changed.wait(lock, [&] {
      return std::all_of(busy.begin(), busy.end(), [](const auto& b) { return b.first->completed >= b.second; });
    });
  }
  hr::flush_kernel_output();
  const cudaError_t failed = hr::failed_kernel();
  return failed == cudaSuccess ? cudaSuccess : set_last_error(failed);
}

// ---- streams ----

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority) {
  if (pStream == nullptr || (flags & ~unsigned(cudaStreamNonBlocking)) != 0)
    return set_last_error(cudaErrorInvalidValue);
  const int device = hr::valid_current_device();
  if (device < 0) return set_last_error(cudaErrorInvalidDevice);
  priority = std::clamp(priority, emulated_device.stream_priority_greatest, emulated_device.stream_priority_least);
  auto s = hr::make_stream(device, flags, priority);
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  const std::uintptr_t h = r.next_handle;
  r.next_handle += 16;
  r.streams.emplace(h, std::move(s));
  *pStream = reinterpret_cast<cudaStream_t>(h);
  return cudaSuccess;
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
  return cudaStreamCreateWithPriority(pStream, flags, emulated_device.stream_priority_least);
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  if (leastPriority != nullptr) *leastPriority = emulated_device.stream_priority_least;
  if (greatestPriority != nullptr) *greatestPriority = emulated_device.stream_priority_greatest;
  return cudaSuccess;
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The special handles are no streams of the caller's to destroy.
  if (r.streams.erase(reinterpret_cast<std::uintptr_t>(stream)) == 0)
    return set_last_error(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(stream, s); e != cudaSuccess) return set_last_error(e);
  auto& r = hr::stream_table();
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    const std::uint64_t target = s->submitted;
    r.changed.wait(lock, [&] { return s->completed >= target; });
  }
  const cudaError_t e = hr::sticky_or(cudaSuccess);
  return e == cudaSuccess ? e : set_last_error(e);
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(stream, s); e != cudaSuccess) return set_last_error(e);
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (s->completed != s->submitted) return cudaErrorNotReady;  // not an error: no last error
  const cudaError_t e = hr::sticky_or(cudaSuccess);
  return e == cudaSuccess ? e : set_last_error(e);
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  if ((flags & ~unsigned(cudaEventWaitExternal)) != 0) return set_last_error(cudaErrorInvalidValue);
  if (const cudaError_t e = hr::check_stream(stream); e != cudaSuccess) return set_last_error(e);
  auto& r = hr::stream_table();
  std::shared_ptr<hr::event_state> ev;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    ev = hr::find_event(r, event);
    if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
    generation = ev->generation;
    if (ev->completed >= generation) return cudaSuccess;  // nothing to wait for
  }
  // The stream's next work may not start before the event: the wait is work of its own.
  auto wait = [&]() {
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.wait(lock, [&] { return ev->completed >= generation; });
    return cudaSuccess;
  };
  return hr::run_on_stream(stream, hr::function_ref<cudaError_t()>(wait));
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
  if (callback == nullptr || flags != 0) return set_last_error(cudaErrorInvalidValue);
  auto call = [&]() { callback(stream, hr::failed_kernel(), userData); };
  return hr::enqueue_host_work(stream, hr::function_ref<void()>(call));
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  if (fn == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto call = [&]() { fn(userData); };
  return hr::enqueue_host_work(stream, hr::function_ref<void()>(call));
}

cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority) {
  if (priority == nullptr) return set_last_error(cudaErrorInvalidValue);
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(hStream, s); e != cudaSuccess) return set_last_error(e);
  *priority = s->priority;
  return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags) {
  if (flags == nullptr) return set_last_error(cudaErrorInvalidValue);
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(hStream, s); e != cudaSuccess) return set_last_error(e);
  *flags = s->flags;
  return cudaSuccess;
}

cudaError_t cudaStreamGetDevice(cudaStream_t hStream, int* device) {
  if (device == nullptr) return set_last_error(cudaErrorInvalidValue);
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(hStream, s); e != cudaSuccess) return set_last_error(e);
  *device = s->device;
  return cudaSuccess;
}

// ---- events ----

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  constexpr unsigned known = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;
  if (event == nullptr || (flags & ~known) != 0) return set_last_error(cudaErrorInvalidValue);
  if ((flags & cudaEventInterprocess) != 0)
    return set_last_error((flags & cudaEventDisableTiming) != 0 ? cudaErrorNotSupported : cudaErrorInvalidValue);
  const int device = hr::valid_current_device();
  if (device < 0) return set_last_error(cudaErrorInvalidDevice);
  auto ev = std::make_shared<hr::event_state>();
  ev->device = device;
  ev->flags = flags;
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  const std::uintptr_t h = r.next_handle;
  r.next_handle += 16;
  r.events.emplace(h, std::move(ev));
  *event = reinterpret_cast<cudaEvent_t>(h);
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
  if ((flags & ~unsigned(cudaEventRecordExternal)) != 0) return set_last_error(cudaErrorInvalidValue);
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  const int device = hr::valid_current_device();
  if (device < 0) return set_last_error(cudaErrorInvalidDevice);
  auto& r = hr::stream_table();
  const hr::clock::time_point now = hr::clock::now();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto ev = hr::find_event(r, event);
  if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
  cudaError_t e = cudaSuccess;
  auto s = hr::find_stream(r, stream, device, e);
  if (!s) return set_last_error(e);
  if (s->device != ev->device) return set_last_error(cudaErrorInvalidResourceHandle);
  const std::uint64_t generation = ++ev->generation;
  if (s->completed == s->submitted) {
    hr::complete_record(*ev, generation, now);
    r.changed.notify_all();
  } else {
    s->pending.push_back({s->submitted, ev, generation});
  }
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  return cudaEventRecordWithFlags(event, stream, cudaEventRecordDefault);
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto ev = hr::find_event(r, event);
  if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
  return ev->completed >= ev->generation ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  auto& r = hr::stream_table();
  {
    std::unique_lock<std::mutex> lock(r.mutex);
    auto ev = hr::find_event(r, event);
    if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
    const std::uint64_t target = ev->generation;
    r.changed.wait(lock, [&] { return ev->completed >= target; });
  }
  const cudaError_t e = hr::sticky_or(cudaSuccess);
  return e == cudaSuccess ? e : set_last_error(e);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  if (ms == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto a = hr::find_event(r, start);
  auto b = hr::find_event(r, end);
  if (!a || !b) return set_last_error(cudaErrorInvalidResourceHandle);
  if (a->generation == 0 || b->generation == 0) return set_last_error(cudaErrorInvalidResourceHandle);
  if (((a->flags | b->flags) & cudaEventDisableTiming) != 0) return set_last_error(cudaErrorInvalidResourceHandle);
  if (a->completed < a->generation || b->completed < b->generation) return cudaErrorNotReady;
  *ms = std::chrono::duration<float, std::milli>(b->when - a->when).count();
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (r.events.erase(reinterpret_cast<std::uintptr_t>(event)) == 0)
    return set_last_error(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}
