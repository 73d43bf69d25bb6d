// Worker pool: std::threads started once, one job at a time; each party takes
// its own contiguous share of the indices first, then helps; the launching
// thread works too. split_grid_stride (grid_stride.cpp) counts on that order:
// a change to the shares must be made there too.
#include "worker_pool.hpp"

#include "block.hpp"

#include "settings.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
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
// with a warning. Out of line: worker_pool::instance(), which every launch
// calls, stays as small as without the warning's text.
[[gnu::noinline]] int default_workers() {
  const int hardware = hardware_workers();
  return static_cast<int>(whole_number_setting("ZIVIRAD_HOSTRT_WORKERS", 1, max_worker_count, hardware, "",
                                               (std::to_string(hardware) + " workers").c_str()));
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
    fn_ = &fn;
    const int parties = static_cast<int>(threads_.size()) + 1;
    for (int w = 0; w < parties; ++w) {
      slots_[w].next.store(static_cast<int>(static_cast<long long>(n) * w / parties), std::memory_order_relaxed);
      slots_[w].end = static_cast<int>(static_cast<long long>(n) * (w + 1) / parties);
    }
    parties_ = parties;
    failed_.store(false, std::memory_order_relaxed);
    busy_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
    // The job fields above are published by the generation's increment.
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
    work(0, fn);
    if (!spin_until([this] { return busy_.load(std::memory_order_acquire) == 0; })) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return busy_.load(std::memory_order_acquire) == 0; });
    }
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

  // Party w (the launching thread is 0) first takes the indices of its own
  // share [n w / P, n (w + 1) / P), in order (split_grid_stride relies on it), so a launch that follows another over
  // the same data finds it where it left it (in its cores' caches); then it helps the others with what is left of
  // theirs.
  void work(int w, function_ref<void(int)> fn) {
    in_kernel = true;
    for (int k = 0; k < parties_ && !failed_.load(std::memory_order_relaxed); ++k) {
      slot& share = slots_[(w + k) % parties_];
      for (;;) {
        const int i = share.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= share.end || failed_.load(std::memory_order_relaxed)) break;
        try {
          fn(i);
        } catch (...) {
          failed_.store(true, std::memory_order_relaxed);
        }
      }
    }
    in_kernel = false;
  }

  // Polls done for a short while (a few hundred microseconds), true when it
  // came: launches follow each other closely, and waking a sleeping thread
  // costs more than a short pass over memory. Then the caller blocks.
  template <class Done>
  static bool spin_until(Done done) {
    constexpr auto budget = std::chrono::microseconds(300);
    // Pauses between reads of the clock, which costs more than a pause.
    constexpr int spins_per_clock_read = 64;
    const auto start = std::chrono::steady_clock::now();
    for (int k = 1;; ++k) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif  // defined(__x86_64__) || defined(__i386__)
      if (k % spins_per_clock_read == 0 && std::chrono::steady_clock::now() - start > budget) return done();
    }
  }

  // seen: the last job generation before this worker started.
  void worker_main(int w, std::uint64_t seen) {
    for (;;) {
      auto job_or_stop = [&] {
        return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
      };
      if (!spin_until(job_or_stop)) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        wake_.wait(lock, [&] {
          return stopping_.load(std::memory_order_seq_cst) || generation_.load(std::memory_order_seq_cst) != seen;
        });
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
      if (stopping_.load(std::memory_order_acquire)) return;
      seen = generation_.load(std::memory_order_acquire);
      const function_ref<void(int)> fn = *fn_;
      work(w, fn);
      if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  // Both called with job_mutex_ held. start goes on with the threads that
  // started when one cannot (no memory for its stack, say); false when none
  // did, and the job then runs serially.
  bool start() {
    stopping_.store(false, std::memory_order_relaxed);
    const int wanted = workers();
    try {
      slots_ = std::make_unique<slot[]>(static_cast<std::size_t>(wanted));
      threads_.reserve(static_cast<std::size_t>(wanted - 1));
      for (int i = 1; i < wanted; ++i) threads_.emplace_back([this, i, g = generation_.load()] { worker_main(i, g); });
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
      stopping_.store(true, std::memory_order_seq_cst);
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

  // A job: its fields are written by the launching thread (job_mutex_ held)
  // before the generation's increment publishes them; workers read them after
  // seeing the new generation. Workers poll for a new job for a while, then
  // sleep on wake_ (counted in sleepers_); the launcher polls busy_, then
  // sleeps on done_.
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const function_ref<void(int)>* fn_ = nullptr;
  struct alignas(cache_line_bytes) slot {
    std::atomic<int> next{0};
    int end = 0;
  };
  std::unique_ptr<slot[]> slots_;  // one share of the indices per party
  int parties_ = 0;
  std::atomic<int> busy_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
};

}  // namespace

int parse_worker_count(const char* text) {
  std::uint64_t value = 0;
  return parse_whole_number(text, 1, max_worker_count, value) ? static_cast<int>(value) : 0;
}

int pool_workers() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  return worker_pool::instance().workers();
}
void pool_set_workers(int count) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  worker_pool::instance().set_workers(clamp_workers(count));
}
bool pool_in_kernel() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  return in_kernel;
}

kernel_thread_scope::kernel_thread_scope() : outer_(in_kernel) { in_kernel = true; }
kernel_thread_scope::~kernel_thread_scope() { in_kernel = outer_; }

bool parallel_for(int n, function_ref<void(int)> fn) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;  // from a kernel, the runtime's copies and launches
  return worker_pool::instance().run(n, fn);
}

}  // namespace zivirad::hostrt::detail
