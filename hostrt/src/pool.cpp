// Worker pool: std::threads started once, one job at a time, indices handed
// out through an atomic counter; the launching thread works too.
#include "pool.hpp"

#include "zivirad/hostrt.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace zivirad::hostrt::detail {
namespace {

thread_local bool in_kernel = false;

int default_workers() {
  if (const char* env = std::getenv("ZIVIRAD_HOSTRT_WORKERS")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v >= 1 && v <= 4096) return static_cast<int>(v);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

class worker_pool {
 public:
  // Never destroyed, since static destructors of the program may still launch;
  // its threads are joined at exit, and launches after that run serially.
  static worker_pool& instance() {
    static worker_pool* const pool = new worker_pool;
    static const closer close_at_exit{pool};
    return *pool;
  }

  int workers() const { return workers_.load(std::memory_order_relaxed); }

  // From inside a kernel the pool is busy with that kernel: no effect there.
  void set_workers(int count) {
    if (in_kernel) return;
    std::lock_guard<std::mutex> job(job_mutex_);
    if (count == workers_.load(std::memory_order_relaxed)) return;
    stop();
    workers_.store(count, std::memory_order_relaxed);
  }

  bool run(int n, function_ref<void(int)> fn) {
    if (n <= 0) return true;
    if (in_kernel) return run_serial(n, fn);
    std::lock_guard<std::mutex> job(job_mutex_);
    if (workers() == 1 || n == 1 || closed_.load()) return run_serial(n, fn);
    if (threads_.empty()) start();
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
    worker_pool* pool;
    ~closer() { pool->close(); }
  };

  worker_pool() : workers_(default_workers()) {}

  // At exit. When a kernel body calls exit, its job holds the pool: the threads
  // are left to the end of the process rather than joined.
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

  // Both called with job_mutex_ held.
  void start() {
    stopping_ = false;
    for (int i = 1; i < workers(); ++i) threads_.emplace_back([this, g = generation_] { worker_main(g); });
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

  std::mutex job_mutex_;  // one job at a time
  std::atomic<int> workers_;  // the launching thread included; changed under job_mutex_
  std::vector<std::thread> threads_;
  std::atomic<bool> closed_{false};  // past exit: no threads any more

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

int pool_workers() { return worker_pool::instance().workers(); }
void pool_set_workers(int count) { worker_pool::instance().set_workers(count); }
bool pool_in_kernel() { return in_kernel; }

bool parallel_for(int n, function_ref<void(int)> fn) { return worker_pool::instance().run(n, fn); }

}  // namespace zivirad::hostrt::detail
