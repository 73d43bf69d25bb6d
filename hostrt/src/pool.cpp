// Worker pool: std::threads started once, one job at a time, indices handed
// out through an atomic counter; the launching thread works too.
#include "pool.hpp"

#include "zivirad/hostrt.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

namespace zivirad::hostrt::detail {
namespace {

thread_local bool in_kernel = false;

int clamp_workers(long count) { return static_cast<int>(std::clamp<long>(count, 1, max_worker_count)); }

int hardware_workers() { return clamp_workers(static_cast<long>(std::thread::hardware_concurrency())); }

// The worker count the environment asks for: unset or empty gives the
// hardware's; anything but digits alone spelling a count in range is ignored,
// with a warning.
int default_workers() {
  const char* env = std::getenv("ZIVIRAD_HOSTRT_WORKERS");
  if (env == nullptr || *env == '\0') return hardware_workers();
  const int parsed = parse_worker_count(env);
  if (parsed > 0) return parsed;
  const int fallback = hardware_workers();
  std::fprintf(stderr,
               "zivirad hostrt: ignoring ZIVIRAD_HOSTRT_WORKERS=\"%s\" (not a whole number from 1 to %d); %d workers\n",
               env, max_worker_count, fallback);
  return fallback;
}

class worker_pool;
std::atomic<worker_pool*> current_pool{nullptr};

class worker_pool {
 public:
  // Never destroyed, since static destructors of the program may still launch;
  // its threads are joined at exit, and launches after that run serially. A
  // forked child has none of its parent's threads: it gets a pool of its own.
  static worker_pool& instance() {
    static const bool created = [] {
      current_pool.store(new worker_pool(default_workers(), false));
      ::pthread_atfork(nullptr, nullptr, [] {
        const worker_pool* parent = current_pool.load();
        current_pool.store(new worker_pool(parent->requested_.load(), parent->closed_.load()));
      });
      return true;
    }();
    static const closer close_at_exit;
    (void)created;
    return *current_pool.load(std::memory_order_acquire);
  }

  int workers() const { return workers_.load(std::memory_order_relaxed); }

  // From inside a kernel the pool is busy with that kernel: no effect there.
  void set_workers(int count) {
    if (in_kernel) return;
    requested_.store(count);
    if (closed_.load()) {
      workers_.store(count, std::memory_order_relaxed);
      return;
    }
    std::lock_guard<std::mutex> job(job_mutex_);
    if (count == workers()) return;
    stop();
    workers_.store(count, std::memory_order_relaxed);
  }

  bool run(int n, function_ref<void(int)> fn) {
    if (n <= 0) return true;
    // Past exit no launch waits for the job lock, so closing never starves.
    if (in_kernel || closed_.load()) return run_serial(n, fn);
    std::lock_guard<std::mutex> job(job_mutex_);
    if (workers() == 1 || n == 1 || closed_.load()) return run_serial(n, fn);
    if (threads_.empty() && !start()) return run_serial(n, fn);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn_ = &fn;
      n_ = n;
      next_.store(0, std::memory_order_relaxed);
      failed_.store(false, std::memory_order_relaxed);
      busy_ = static_cast<int>(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    work(n, fn);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    fn_ = nullptr;
    return !failed_.load(std::memory_order_relaxed);
  }

 private:
  struct closer {
    ~closer() { current_pool.load()->close(); }
  };

  worker_pool(int workers, bool closed) : workers_(workers), requested_(workers), closed_(closed) {}

  // At exit: launches from here on run serially; this waits for the job
  // running, if any. When a kernel body calls exit, its job holds the pool: the
  // threads are left to the end of the process rather than joined.
  void close() {
    closed_.store(true);
    if (in_kernel) return;
    std::lock_guard<std::mutex> job(job_mutex_);
    stop();
  }

  bool run_serial(int n, function_ref<void(int)> fn) {
    const bool outer = in_kernel;
    in_kernel = true;
    bool ok = true;
    try {
      for (int i = 0; i < n; ++i) fn(i);
    } catch (...) {
      ok = false;
    }
    in_kernel = outer;
    return ok;
  }

  void work(int n, function_ref<void(int)> fn) {
    in_kernel = true;
    for (;;) {
      const int i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= n || failed_.load(std::memory_order_relaxed)) break;
      try {
        fn(i);
      } catch (...) {
        failed_.store(true, std::memory_order_relaxed);
      }
    }
    in_kernel = false;
  }

  // seen: the last job generation before this worker started.
  void worker_main(std::uint64_t seen) {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      const int n = n_;
      const function_ref<void(int)> fn = *fn_;
      lock.unlock();
      work(n, fn);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  // Both called with job_mutex_ held. start goes on with the threads that
  // started when one cannot (no memory for its stack, say); false when none
  // did, and the job then runs serially.
  bool start() {
    stopping_ = false;
    const int wanted = workers();
    try {
      threads_.reserve(static_cast<std::size_t>(wanted - 1));
      for (int i = 1; i < wanted; ++i) threads_.emplace_back([this, g = generation_] { worker_main(g); });
    } catch (...) {
    }
    const int started = static_cast<int>(threads_.size()) + 1;
    if (started < wanted) {
      std::fprintf(stderr, "zivirad hostrt: started %d of %d worker threads; going on with %d\n", started - 1,
                   wanted - 1, started);
      workers_.store(started, std::memory_order_relaxed);
    }
    return !threads_.empty();
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  std::mutex job_mutex_;        // one job at a time
  std::atomic<int> workers_;    // the launching thread included; changed under job_mutex_
  std::atomic<int> requested_;  // as set, before a failed thread start lowered workers_
  std::vector<std::thread> threads_;
  std::atomic<bool> closed_;  // past exit: no threads any more

  std::mutex mutex_;  // guards the job fields and the counters below
  std::condition_variable wake_, done_;
  const function_ref<void(int)>* fn_ = nullptr;
  int n_ = 0;
  int busy_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::atomic<int> next_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace

int parse_worker_count(const char* text) {
  long value = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) {
    value = value * 10 + (*c - '0');
    if (value > max_worker_count) return 0;
  }
  return c != text && *c == '\0' && value >= 1 ? static_cast<int>(value) : 0;
}

int pool_workers() { return worker_pool::instance().workers(); }
void pool_set_workers(int count) { worker_pool::instance().set_workers(clamp_workers(count)); }
bool pool_in_kernel() { return in_kernel; }

bool parallel_for(int n, function_ref<void(int)> fn) { return worker_pool::instance().run(n, fn); }

}  // namespace zivirad::hostrt::detail
