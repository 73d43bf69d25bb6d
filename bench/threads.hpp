// The benchmarks' own threads for the bandwidth limits, not the runtime's
// worker pool: a team of std::threads that hands out indices in the order the
// pool does and waits as it does (polls for a short while, then sleeps).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zivirad::bench {

class thread_team {
 public:
  // The calling thread is one of `threads`.
  explicit thread_team(int threads) : parties_(threads), shares_(new share[static_cast<std::size_t>(threads)]) {
    for (int w = 1; w < threads; ++w) threads_.emplace_back([this, w] { worker_main(w); });
  }
  ~thread_team() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_.store(true, std::memory_order_seq_cst);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  thread_team(const thread_team&) = delete;
  thread_team& operator=(const thread_team&) = delete;

  int parties() const { return parties_; }

  // fn(i) for every i in [0, n); returns when all are done. With P parties,
  // party w first takes the contiguous share [n w / P, n (w + 1) / P) in
  // order, then helps with what is left of the others' shares.
  template <class F>
  void run(int n, F& fn) {
    if (n <= 0) return;
    call_ = [](void* f, int i) { (*static_cast<F*>(f))(i); };
    fn_ = &fn;
    for (int p = 0; p < parties_; ++p) {
      shares_[p].next.store(static_cast<int>(static_cast<long long>(n) * p / parties_), std::memory_order_relaxed);
      shares_[p].end = static_cast<int>(static_cast<long long>(n) * (p + 1) / parties_);
    }
    busy_.store(parties_ - 1, std::memory_order_relaxed);
    // The job's fields are published by the generation's increment.
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      wake_.notify_all();
    }
    work(0);
    auto done = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    if (!spin_until(done)) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, done);
    }
  }

 private:
  struct alignas(64) share {
    std::atomic<int> next{0};
    int end = 0;
  };

  void work(int w) {
    for (int k = 0; k < parties_; ++k) {
      share& s = shares_[(w + k) % parties_];
      for (int i; (i = s.next.fetch_add(1, std::memory_order_relaxed)) < s.end;) call_(fn_, i);
    }
  }

  // Polls for a few hundred microseconds; true when done came.
  template <class Done>
  static bool spin_until(Done done) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 1;; ++k) {
      if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif  // defined(__x86_64__) || defined(__i386__)
      if (k % 64 == 0 && std::chrono::steady_clock::now() - start > std::chrono::microseconds(300)) return done();
    }
  }

  void worker_main(int w) {
    std::uint64_t seen = 0;
    for (;;) {
      auto job_or_stop = [&] {
        return stopping_.load(std::memory_order_seq_cst) || generation_.load(std::memory_order_seq_cst) != seen;
      };
      if (!spin_until(job_or_stop)) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        wake_.wait(lock, job_or_stop);
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
      }
      if (stopping_.load(std::memory_order_acquire)) return;
      seen = generation_.load(std::memory_order_acquire);
      work(w);
      if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  const int parties_;
  std::unique_ptr<share[]> shares_;
  std::vector<std::thread> threads_;
  void (*call_)(void*, int) = nullptr;
  void* fn_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::atomic<int> busy_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
};

// fn(i) for every i in [0, n) on `threads` threads of the benchmark's own
// (the calling one among them), kept from one call to the next while the
// count stays.
template <class F>
void on_threads(int threads, int n, F&& fn) {
  static std::unique_ptr<thread_team> team;
  if (!team || team->parties() != threads) {
    team.reset();
    team = std::make_unique<thread_team>(threads);
  }
  team->run(n, fn);
}

}  // namespace zivirad::bench
