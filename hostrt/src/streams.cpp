// hostrt: streams and events. Each stream hands out tickets and runs its work
// in ticket order. By default work runs when it is enqueued, on the
// enqueueing thread, in its stream's turn (the fastest: nothing is copied or
// queued); with ZIVIRAD_HOSTRT_STREAMS=deferred it is held, with its own copy
// of what it needs, until a call waits for it, and runs on the thread that
// waits. A piece of work also waits for the work it comes after on other
// streams: the legacy default stream's after the blocking streams', theirs
// after the legacy stream's, a cudaStreamWaitEvent after the event's record.
// What it waits for was enqueued before it, so the waits never go round in a
// circle. An event recorded while its stream still has work completes when
// that work does.
#include "streams.hpp"

#include "errors.hpp"
#include "kernel_libc.hpp"
#include "settings.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "worker_pool.hpp"
#include "registry.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace zivirad::hostrt::detail {
namespace {

using clock = std::chrono::steady_clock;

struct stream_state;

struct event_state {
  int device;
  unsigned flags;
  std::uint64_t generation = 0;  // records made
  std::uint64_t completed = 0;   // the latest record completed
  clock::time_point when{};      // of the record `completed`
  // The latest record's stream, and the ticket its completion waits for.
  std::weak_ptr<stream_state> source;
  std::uint64_t source_ticket = 0;
};

// Work that must be done before a piece of work runs: stream's tickets
// below ticket.
struct dependency {
  std::shared_ptr<stream_state> stream;
  std::uint64_t ticket;
};

struct held_work {
  std::uint64_t ticket;
  std::vector<dependency> after;
  std::function<cudaError_t()> run;
};

struct stream_state {
  int device;
  unsigned flags;
  int priority;
  bool legacy = false;
  bool retired = false;         // destroyed, or the per-thread stream of a thread that ended
  bool dropped = false;         // its device was reset: held work is dropped, not run
  std::uint64_t submitted = 0;  // tickets handed out
  std::uint64_t completed = 0;  // tickets done, in order
  struct pending_record {
    std::uint64_t ticket;  // completes when completed reaches it
    std::shared_ptr<event_state> event;
    std::uint64_t generation;
  };
  std::vector<pending_record> pending;
  std::deque<held_work> held;  // in ticket order

  bool blocking() const { return !legacy && (flags & cudaStreamNonBlocking) == 0; }
  bool busy() const { return completed != submitted; }
};

// Every stream and event; one lock and one condition for all of them.
struct stream_registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::uintptr_t, std::shared_ptr<stream_state>> streams;
  std::unordered_map<std::uintptr_t, std::shared_ptr<event_state>> events;
  std::array<std::shared_ptr<stream_state>, max_device_count> legacy;
  // Streams without a handle in `streams`: the per-thread ones, and
  // destroyed ones whose work is not done yet.
  std::vector<std::shared_ptr<stream_state>> unnamed;
  // Handles are never reused, so a destroyed one stays invalid. They start
  // above the special stream values and are spaced like pointers.
  std::uintptr_t next_handle = 0x10000;
};

stream_registry& stream_table() {
  static stream_registry* const r = new stream_registry;  // never destroyed: static objects may use streams
  return *r;
}

// Held pieces of work over all streams: blocking calls look for them only
// when there are any.
std::atomic<long> held_count{0};

// -1: not read yet; 0 run at once; 1 held.
std::atomic<int> hold_mode{-1};

int read_hold_mode() {
  const char* text = setting_text("ZIVIRAD_HOSTRT_STREAMS");
  if (text == nullptr || std::strcmp(text, "immediate") == 0) return 0;
  if (std::strcmp(text, "deferred") == 0) return 1;
  warn_ignored("ZIVIRAD_HOSTRT_STREAMS", text, "immediate or deferred", "work runs when enqueued");
  return 0;
}

int default_hold_mode() {
  static const int mode = read_hold_mode();
  return mode;
}

// The per-thread streams of a host thread, by device; retired when it ends.
struct per_thread_set {
  std::array<std::shared_ptr<stream_state>, max_device_count> streams;
  ~per_thread_set();
};
thread_local per_thread_set per_thread_streams;

__thread bool in_host_function = false;
// Depth of stream work (run at once or held) the calling thread runs.
__thread int stream_work_depth = 0;

std::shared_ptr<stream_state> make_stream(int device, unsigned flags, int priority) {
  auto s = std::make_shared<stream_state>();
  s->device = device;
  s->flags = flags;
  s->priority = priority;
  return s;
}

// Removes the retired streams whose work is done, under the lock.
void forget_idle(stream_registry& r) {
  auto& u = r.unnamed;
  u.erase(std::remove_if(u.begin(), u.end(), [](const auto& s) { return s->retired && !s->busy(); }), u.end());
}

per_thread_set::~per_thread_set() {
  auto& r = stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto& s : streams)
    if (s) s->retired = true;
  forget_idle(r);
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
    if (!s) {
      s = make_stream(device, cudaStreamDefault, emulated_device.stream_priority_least);
      s->legacy = true;
    }
    return s;
  }
  if (handle == cudaStreamPerThread) {
    auto& s = per_thread_streams.streams[static_cast<std::size_t>(device)];
    if (!s || s->dropped) {
      s = make_stream(device, cudaStreamDefault, emulated_device.stream_priority_least);
      r.unnamed.push_back(s);
    }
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

// With the registry locked: calls f for every stream of device.
template <class F>
void for_each_stream(stream_registry& r, int device, F f) {
  if (const auto& l = r.legacy[static_cast<std::size_t>(device)]) f(l);
  for (const auto& entry : r.streams)
    if (entry.second->device == device) f(entry.second);
  for (const auto& s : r.unnamed)
    if (s->device == device) f(s);
}

// With the registry locked: what work enqueued on s now comes after (the
// legacy stream's after every blocking stream's, a blocking stream's after
// the legacy stream's), or for s null, what a blocking call on the legacy
// stream comes after.
std::vector<dependency> implicit_dependencies(stream_registry& r, const stream_state* s, int device) {
  std::vector<dependency> after;
  const bool legacy = s == nullptr || s->legacy;
  if (legacy) {
    for_each_stream(r, device, [&](const std::shared_ptr<stream_state>& o) {
      if (o.get() != s && o->busy() && (o->blocking() || (s == nullptr && o->legacy)))
        after.push_back({o, o->submitted});
    });
  } else if (s->blocking()) {
    const auto& l = r.legacy[static_cast<std::size_t>(device)];
    if (l && l->busy()) after.push_back({l, l->submitted});
  }
  return after;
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

void drain(stream_registry& r, const std::shared_ptr<stream_state>& s, std::uint64_t target);

void drain_all(stream_registry& r, const std::vector<dependency>& after) {
  for (const auto& d : after) drain(r, d.stream, d.ticket);
}

// Marks the calling thread as running stream work for its lifetime.
struct stream_work_scope {
  stream_work_scope() { ++stream_work_depth; }
  ~stream_work_scope() { --stream_work_depth; }
  stream_work_scope(const stream_work_scope&) = delete;
  stream_work_scope& operator=(const stream_work_scope&) = delete;
};

// Runs a held piece of work of s, claimed by the calling thread: what it
// comes after first, then the work with s's device current.
void run_held(stream_registry& r, stream_state& s, held_work& w, bool dropped) {
  // The ticket ends even when the work throws (a host function may).
  struct finish {
    stream_registry& r;
    stream_state& s;
    held_work& w;
    ~finish() {
      w = held_work{};  // what it holds goes before its ticket ends
      held_count.fetch_sub(1, std::memory_order_relaxed);
      finish_ticket(r, s);
    }
  } done{r, s, w};
  drain_all(r, w.after);
  if (dropped) return;
  const stream_work_scope scope;
  struct device_scope {
    int saved = current_device;
    ~device_scope() { current_device = saved; }
  } device;
  current_device = s.device;
  w.run();
}

// Until s has done its tickets below target: runs its held work in turn, and
// waits for the work other threads run.
void drain(stream_registry& r, const std::shared_ptr<stream_state>& s, std::uint64_t target) {
  std::unique_lock<std::mutex> lock(r.mutex);
  while (s->completed < target) {
    if (!s->held.empty() && s->held.front().ticket == s->completed) {
      held_work w = std::move(s->held.front());
      s->held.pop_front();
      const bool dropped = s->dropped;
      lock.unlock();
      run_held(r, *s, w, dropped);
      lock.lock();
    } else {
      r.changed.wait(lock);
    }
  }
}

// Whether s holds work below target that nobody runs yet, under the lock.
bool holds_work_below(const stream_state& s, std::uint64_t target) {
  return !s.held.empty() && s.held.front().ticket < target;
}

// Runs every held piece of work of device (all devices for -1).
void drain_device(int device) {
  auto& r = stream_table();
  std::vector<dependency> all;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    const int n = zivirad::hostrt::max_device_count;
    for (int d = device < 0 ? 0 : device; d < (device < 0 ? n : device + 1); ++d)
      for_each_stream(r, d, [&](const std::shared_ptr<stream_state>& s) {
        if (s->busy()) all.push_back({s, s->submitted});
      });
  }
  drain_all(r, all);
  std::lock_guard<std::mutex> lock(r.mutex);
  forget_idle(r);
}

cudaError_t sticky_or(cudaError_t e) {
  const cudaError_t failed = failed_kernel();
  return failed != cudaSuccess ? failed : e;
}

// With the registry locked: the stream for enqueueing on the current
// device, or null with error set.
std::shared_ptr<stream_state> stream_for_work(stream_registry& r, cudaStream_t stream, cudaError_t& e) {
  const int device = valid_current_device();
  if (device < 0) {
    e = cudaErrorInvalidDevice;
    return nullptr;
  }
  auto s = find_stream(r, stream, device, e);
  if (s && s->device != device) e = cudaErrorInvalidResourceHandle;
  return e == cudaSuccess ? s : nullptr;
}

template <class Fn>
cudaError_t enqueue_host_work(cudaStream_t stream, Fn fn, const char* what) {
  auto call = [fn]() {
    struct reset_flag {
      ~reset_flag() { in_host_function = false; }
    } reset;
    in_host_function = true;
    fn();
    return cudaSuccess;
  };
  return enqueue_on_stream(stream, call, what);
}

}  // namespace

cudaError_t record_error(cudaError_t error) { return set_last_error(error); }

bool holding_work() {
  int mode = hold_mode.load(std::memory_order_relaxed);
  if (mode < 0) {
    mode = default_hold_mode();
    int unset = -1;
    hold_mode.compare_exchange_strong(unset, mode, std::memory_order_relaxed);
    mode = hold_mode.load(std::memory_order_relaxed);
  }
  return mode == 1;
}

cudaError_t check_stream(cudaStream_t stream) {
  if (in_host_function) return cudaErrorNotPermitted;
  std::shared_ptr<stream_state> s;
  if (const cudaError_t e = lookup(stream, s); e != cudaSuccess) return e;
  return s->device == current_device ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t run_on_stream(cudaStream_t stream, function_ref<cudaError_t()> work) {
  if (in_host_function) return set_last_error(cudaErrorNotPermitted);
  if (pool_in_kernel()) return set_last_error(cudaErrorNotSupported);
  auto& r = stream_table();
  std::shared_ptr<stream_state> s;
  std::vector<dependency> after;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    cudaError_t e = cudaSuccess;
    s = stream_for_work(r, stream, e);
    if (!s) return set_last_error(e);
    after = implicit_dependencies(r, s.get(), s->device);
    ticket = s->submitted++;
  }
  drain_all(r, after);
  drain(r, s, ticket);
  struct finish {
    stream_registry& r;
    stream_state& s;
    ~finish() { finish_ticket(r, s); }
  } done{r, *s};
  const stream_work_scope scope;
  return work();
}

cudaError_t hold_on_stream(cudaStream_t stream, std::function<cudaError_t()> work, const char*) {
  if (in_host_function) return set_last_error(cudaErrorNotPermitted);
  if (pool_in_kernel()) return set_last_error(cudaErrorNotSupported);
  auto& r = stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  cudaError_t e = cudaSuccess;
  const auto s = stream_for_work(r, stream, e);
  if (!s) return set_last_error(e);
  s->held.push_back({s->submitted, implicit_dependencies(r, s.get(), s->device), std::move(work)});
  ++s->submitted;
  held_count.fetch_add(1, std::memory_order_relaxed);
  return cudaSuccess;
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

namespace {

// Runs what a blocking call comes after: null stream for the legacy
// stream's and the blocking streams', device true for all of the device's.
void settle(bool whole_device) {
  if (held_count.load(std::memory_order_relaxed) == 0 || stream_work_depth > 0 || pool_in_kernel()) return;
  const int device = valid_current_device();
  if (device < 0) return;
  if (whole_device) {
    drain_device(device);
    return;
  }
  auto& r = stream_table();
  std::vector<dependency> after;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    after = implicit_dependencies(r, nullptr, device);
  }
  drain_all(r, after);
}

}  // namespace

cudaError_t blocking_call() {
  if (in_host_function) return set_last_error(cudaErrorNotPermitted);
  settle(false);
  return cudaSuccess;
}

cudaError_t device_call() {
  if (in_host_function) return set_last_error(cudaErrorNotPermitted);
  settle(true);
  return cudaSuccess;
}

bool in_stream_callback() { return in_host_function; }

void before_direct_launch() {
  if (!in_host_function) settle(false);
}

void reset_device_streams(int device) {
  auto& r = stream_table();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for_each_stream(r, device, [](const std::shared_ptr<stream_state>& s) { s->dropped = true; });
  }
  drain_device(device);  // drops what is held, waits for what runs
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto it = r.streams.begin(); it != r.streams.end();)
    it = it->second->device == device ? r.streams.erase(it) : std::next(it);
  for (auto it = r.events.begin(); it != r.events.end();)
    it = it->second->device == device ? r.events.erase(it) : std::next(it);
  r.legacy[static_cast<std::size_t>(device)].reset();
  for (auto& s : r.unnamed)
    if (s->device == device) s->retired = true;
  forget_idle(r);
}

void reset_streams() {
  drain_device(-1);
  hold_mode.store(default_hold_mode(), std::memory_order_relaxed);
}

}  // namespace zivirad::hostrt::detail

namespace zivirad::hostrt {

bool set_streams(const char* text) {
  if (text == nullptr) return false;
  int mode;
  if (std::strcmp(text, "immediate") == 0)
    mode = 0;
  else if (std::strcmp(text, "deferred") == 0)
    mode = 1;
  else
    return false;
  detail::drain_device(-1);
  detail::hold_mode.store(mode, std::memory_order_relaxed);
  return true;
}

}  // namespace zivirad::hostrt

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;
using zivirad::hostrt::emulated_device;

// ---- device synchronisation ----

// Runs or waits for the work of every stream of the current device, flushes
// what kernels printed, then reports a failed kernel. Inside a kernel there is
// no waiting.
cudaError_t cudaDeviceSynchronize() {
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  const int device = hr::current_device;
  if (!hr::pool_in_kernel() && hr::stream_work_depth == 0 && device >= 0 && device < zivirad::hostrt::max_device_count)
    hr::drain_device(device);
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

// The handle is dead at once; work still held on the stream runs when a
// call waits for it (cudaDeviceSynchronize, a blocking call after it).
cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  auto& r = hr::stream_table();
  std::lock_guard<std::mutex> lock(r.mutex);
  // The special handles are no streams of the caller's to destroy.
  const auto it = r.streams.find(reinterpret_cast<std::uintptr_t>(stream));
  if (it == r.streams.end()) return set_last_error(cudaErrorInvalidResourceHandle);
  if (it->second->busy()) {
    it->second->retired = true;
    r.unnamed.push_back(it->second);
  }
  r.streams.erase(it);
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(stream, s); e != cudaSuccess) return set_last_error(e);
  auto& r = hr::stream_table();
  std::uint64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    target = s->submitted;
  }
  hr::drain(r, s, target);
  const cudaError_t e = hr::sticky_or(cudaSuccess);
  return e == cudaSuccess ? e : set_last_error(e);
}

// Held work is run by the query that finds it, which still reports
// cudaErrorNotReady: a loop that polls sees the stream busy once, then done.
cudaError_t cudaStreamQuery(cudaStream_t stream) {
  std::shared_ptr<hr::stream_state> s;
  if (const cudaError_t e = hr::lookup(stream, s); e != cudaSuccess) return set_last_error(e);
  auto& r = hr::stream_table();
  std::uint64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!s->busy()) {
      const cudaError_t e = hr::sticky_or(cudaSuccess);
      return e == cudaSuccess ? e : set_last_error(e);
    }
    if (hr::in_host_function || hr::stream_work_depth > 0 || !hr::holds_work_below(*s, s->submitted))
      return cudaErrorNotReady;  // not an error: no last error
    target = s->submitted;
  }
  hr::drain(r, s, target);
  return cudaErrorNotReady;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  if ((flags & ~unsigned(cudaEventWaitExternal)) != 0) return set_last_error(cudaErrorInvalidValue);
  if (const cudaError_t e = hr::check_stream(stream); e != cudaSuccess) return set_last_error(e);
  auto& r = hr::stream_table();
  std::shared_ptr<hr::event_state> ev;
  std::shared_ptr<hr::stream_state> source;
  std::uint64_t generation = 0, ticket = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    ev = hr::find_event(r, event);
    if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
    generation = ev->generation;
    if (ev->completed >= generation) return cudaSuccess;  // nothing to wait for
    source = ev->source.lock();
    ticket = ev->source_ticket;
  }
  // The stream's next work may not start before the event: the wait is work of its own.
  auto wait = [&r, ev, source, generation, ticket]() {
    if (source) hr::drain(r, source, ticket);
    std::unique_lock<std::mutex> lock(r.mutex);
    r.changed.wait(lock, [&] { return ev->completed >= generation; });
    return cudaSuccess;
  };
  return hr::enqueue_on_stream(stream, wait, "cudaStreamWaitEvent");
}

cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags) {
  if (callback == nullptr || flags != 0) return set_last_error(cudaErrorInvalidValue);
  auto call = [callback, stream, userData]() { callback(stream, hr::failed_kernel(), userData); };
  return hr::enqueue_host_work(stream, call, "cudaStreamAddCallback");
}

cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData) {
  if (fn == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto call = [fn, userData]() { fn(userData); };
  return hr::enqueue_host_work(stream, call, "cudaLaunchHostFunc");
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
  ev->source = s;
  ev->source_ticket = s->submitted;
  if (!s->busy()) {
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

// As cudaStreamQuery: held work before the record runs, and the query that
// ran it reports cudaErrorNotReady.
cudaError_t cudaEventQuery(cudaEvent_t event) {
  auto& r = hr::stream_table();
  std::shared_ptr<hr::stream_state> source;
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto ev = hr::find_event(r, event);
    if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
    if (ev->completed >= ev->generation) return cudaSuccess;
    source = ev->source.lock();
    ticket = ev->source_ticket;
    if (!source || hr::in_host_function || hr::stream_work_depth > 0 || !hr::holds_work_below(*source, ticket))
      return cudaErrorNotReady;
  }
  hr::drain(r, source, ticket);
  return cudaErrorNotReady;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  if (hr::in_host_function) return set_last_error(cudaErrorNotPermitted);
  auto& r = hr::stream_table();
  std::shared_ptr<hr::event_state> ev;
  std::shared_ptr<hr::stream_state> source;
  std::uint64_t target = 0, ticket = 0;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    ev = hr::find_event(r, event);
    if (!ev) return set_last_error(cudaErrorInvalidResourceHandle);
    target = ev->generation;
    source = ev->source.lock();
    ticket = ev->source_ticket;
  }
  if (source) hr::drain(r, source, ticket);
  {
    std::unique_lock<std::mutex> lock(r.mutex);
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
