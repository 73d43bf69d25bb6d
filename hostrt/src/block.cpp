// How a block runs on the host.
//
// A launch hands its blocks to the worker pool; a worker runs one block at a
// time, to its end, with the block_runner of its thread. run_block below is
// the one place where a block starts and ends; while it runs, blockIdx and
// threadIdx name the GPU thread running on the worker (the runner sets
// threadIdx at every switch), which is what a fault handler needs to say.
//
// The block's threads start one after another on the worker's own stack, in
// the schedule's order. As long as none of them reaches a barrier or a warp
// operation, that is all: thread after thread, no fiber made. When one does
// (the "native" thread), the block turns cooperative: the threads still to
// start are queued, each to run as a fiber, and the native thread's barrier
// call runs the queue until the native thread is released. A worker keeps
// its fibers from block to block and launch to launch: the fiber of linear
// thread t, made on a pooled stack the first time it is needed, runs thread
// t of every block whose thread t is not the native one, and waits at its
// start in between. Only a block that is abandoned (below), a fiber whose
// thread turns native, a smaller block or a new stack size give stacks back.
// A thread that waits switches straight to the next queued thread's fiber
// (back to that loop when the native thread is next or the queue is empty);
// a thread that is released goes to the end of the queue, and a group
// released together (the whole block at __syncthreads, the lanes of a warp
// at a shuffle or vote) is queued in the schedule's order.
//
// In the default schedule, once the whole block has been released from a
// __syncthreads together (or from the start, when thread 0 is the native
// thread and waits at a plain __syncthreads), the queue is the block in
// order and stays so for as long as the threads meet at plain
// __syncthreads: each goes on at the next; once thread 0 has finished, each
// that finishes goes on at the next too. That is the fast path
// (fast_barrier in detail/blocks.hpp), inline in the kernel's code, with no
// queue at all; the first thread to do anything else leaves it (leave_fast
// writes the queue it stands for), and the next full release enters it
// again. Not under the sanitizers, whose fiber annotations the slow path
// makes.
//
// Shared memory is the runner's arena, zivirad_hostrt_dynamic_shared on the
// runner's thread: dynamic shared memory from its start, poisoned when a
// block starts, then the static __shared__ variables of .cu files (the
// source step makes each a reference that static_shared places), each
// poisoned when the block first reaches it. Both count towards the block's
// limit. __shared__ variables of code compiled without the source step stay
// thread-locals of the worker: every block on it sees one instance.
//
// The queue running dry while threads still wait means none of them can
// ever go on: a barrier error. The block is abandoned (its fibers are
// dropped, their stacks go back to the pool), one line on standard error
// names it and what its first waiting thread waits at, and the launch fails.
//
// A thread that ends its launch (end_launch, a failed device assert) does
// not return either. On a fiber it switches to the worker's stack for good,
// leaving the block an error to throw there; on the worker's own stack it
// jumps back to run_until_ended, which run_block runs its threads in. Either
// way the block is abandoned as after a barrier error, and every block of
// the launch stops before its next thread starts. A thread that fails
// without unwinding (fail_kernel_thread: a longjmp out of its kernel) ends
// the same way, but with a failure its launch reports as a thrown one's.
//
// Under ThreadSanitizer every thread of a block is a fiber from its start,
// and while it runs the kernel's code a TSan fiber of its own (its
// identity); the runtime's code, on any stack, runs as the worker's own TSan
// thread, unseen (runtime_call). TSan is told only the order CUDA gives:
// switching stacks orders nothing; a block's barrier, a warp operation and a
// range operation join the clocks of the threads taking part (tsan_join); a
// block's threads start after the worker prepared the block, and the thread
// that waits for the launch goes on after all of them have ended. The memory
// the next block's threads get (shared memory, a stack another identity had)
// is fresh to TSan: otherwise accesses CUDA never orders (two blocks, say)
// would look ordered, or the runtime's reuse of memory like their races.
//
// A tile of more than a warp syncs and exchanges as a range of the block's
// threads (range_exchange). In a cooperative launch every block is resident
// on a host thread of its own (cooperative.cpp); this_grid().sync() is a
// barrier of the whole block whose completion waits there for the others.
#include "block.hpp"

#include "block_scope.hpp"
#include "cooperative.hpp"
#include "fault.hpp"
#include "fiber.hpp"
#include "heap.hpp"
#include "kernel_longjmp.hpp"
#include "launch_failure.hpp"
#include "poison.hpp"
#include "schedule.hpp"
#include "settings.hpp"
#include "system.hpp"

#include "zivirad/hostrt/emulated_device.hpp"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>

// The dynamic shared memory of this thread's runner, as extern __shared__
// arrays reach it (see zivirad/hostrt/as_written.hpp); null before the thread
// first runs a block.
extern "C" {
__thread unsigned char* zivirad_hostrt_dynamic_shared = nullptr;
__thread std::uint64_t zivirad_hostrt_block_serial = 1;
}

namespace zivirad::hostrt::detail {
namespace {

// Whether a thread has a fiber yet, and whether it is done; a thread with a
// fiber is queued or waits (at a barrier, a warp operation or __activemask).
enum class thread_state : unsigned char { unstarted, started, finished };

// What a waiting thread waits at, for the barrier error's line.
enum class wait_kind : unsigned char { none, block, warp, range, active, grid };

struct thread_slot {
  context ctx;  // its stack pointer is the fiber_thread's
  fiber_stack stack;
  bool has_stack = false;
  thread_state state = thread_state::unstarted;
  wait_kind waits = wait_kind::none;
  // The range operation it waits at (its operands are in lanes_).
  unsigned range_first = 0, range_count = 0;
#ifdef ZIVIRAD_HOSTRT_TSAN
  bool tsan_ran = false;  // its fiber has run, in this block, and not ended on failing
#endif                    // ZIVIRAD_HOSTRT_TSAN
};

// Threads of a range operation that have arrived.
struct range_wait {
  unsigned first, count, arrived;
};

// What every block of one launch shares.
struct launch_state {
  launch_shape shape;
  thread_body body;
  schedule order;
  std::uint64_t number;  // its index since the schedule was set, for shuffles
  std::uint64_t serial;  // unique in the process: whether a runner has seen it
  const running_kernel* kernel;
  grid_barrier_state* grid;        // null unless the launch is cooperative
  std::atomic<bool> ended{false};  // a thread ended the launch
  std::atomic<bool> shuffle_reported{false};
  std::atomic<bool> shared_too_large{false};
  launch_failures failures{};  // the first failure, said once
#ifdef ZIVIRAD_HOSTRT_TSAN
  alignas(8) char tsan_done[8] = {};  // each thread releases at its end, the launch's waiter acquires
#endif                                // ZIVIRAD_HOSTRT_TSAN
};

struct block_abandoned {};

// Fills bytes with the word repeated, from its low byte.
void fill_poison(unsigned char* at, std::size_t bytes, std::uint32_t word) {
  if (word == ~0u) {
    std::memset(at, 0xFF, bytes);
    return;
  }
  std::size_t i = 0;
  for (; i + 4 <= bytes; i += 4) std::memcpy(at + i, &word, 4);
  for (; i < bytes; ++i) at[i] = static_cast<unsigned char>(word >> (8 * (i % 4)));
}

std::atomic<std::uint64_t> launch_serial{0};

#ifdef ZIVIRAD_HOSTRT_TSAN
// What TSan knows a GPU thread as while it runs the kernel's code: a fiber,
// and the stacks that only it runs on (a stack another identity had would
// need to be mapped afresh, at a cost). A TSan fiber costs most of a
// megabyte and a millisecond to make: a runner keeps its identities, one a
// thread of its block, and two sets for small blocks, taken in turn by the
// blocks it runs, so that two blocks run one after the other on a worker are
// not the same TSan threads. A runner has at most tsan_runner_ids, and
// beyond its first tsan_runner_min_ids only while the process has fewer
// than tsan_process_ids; where its block has more threads than a set, the
// threads t and t + k * (the set's size) share one, each on a stack of its
// own (TSan cannot see their races, and names the first). Fibers made
// before a fork are not the child's.
struct tsan_identity {
  void* fiber;
  std::vector<fiber_stack> stacks;  // [k]: for its thread t + k * (the set's size)
};
constexpr unsigned tsan_runner_ids = 256;
constexpr unsigned tsan_runner_min_ids = 32;
constexpr unsigned tsan_process_ids = 768;
std::atomic<unsigned> tsan_ids_made{0};
std::atomic<unsigned> tsan_forks{0};
constexpr unsigned quiet = __tsan_switch_to_fiber_no_sync;
#endif  // ZIVIRAD_HOSTRT_TSAN

class block_runner {
 public:
  block_runner() : shared_(new (std::align_val_t(cache_line_bytes)) unsigned char[max_shared_bytes]) {
    zivirad_hostrt_dynamic_shared = shared_;
    // Never moved: a parked fiber's switch holds its slot's context.
    slots_.reserve(static_cast<std::size_t>(emulated_device.max_threads_per_block));
  }
  ~block_runner();
  block_runner(const block_runner&) = delete;
  block_runner& operator=(const block_runner&) = delete;

  void begin_launch(launch_state& launch);
  void run_block(std::uint64_t block);

  void* dynamic_shared() const { return shared_; }
  // Whether the running thread is a fiber rather than the worker's stack.
  bool on_fiber() {
    if (!fibers_) return false;
    leave_fast();
    return current_ != native_;
  }
  void launch_ended() { launch_->ended.store(true, std::memory_order_relaxed); }
  [[noreturn]] void end_on_fiber(std::exception_ptr failure);
  thread_stack fiber_stack_now() {
    const fiber_stack& s = slots_[static_cast<std::size_t>(current_)].stack;
    return {reinterpret_cast<std::uintptr_t>(s.low), reinterpret_cast<std::uintptr_t>(s.low) + s.size};
  }
  void* static_shared(std::size_t bytes, std::size_t align);
  int barrier(block_op op, int predicate);
  std::uint64_t warp(unsigned mask, warp_op op, std::uint64_t value, int arg, int width);
  std::uint64_t range(unsigned first, unsigned count, warp_op op, std::uint64_t value, int arg);
  void grid_sync();
  bool cooperative() const { return launch_ != nullptr && launch_->grid != nullptr; }
  unsigned active_mask();
#ifdef ZIVIRAD_HOSTRT_TSAN
  // The worker's own TSan thread, which runs the runtime's code.
  void* tsan_runtime() const { return sched_.tsan_fiber; }
#endif  // ZIVIRAD_HOSTRT_TSAN

  static void fiber_main(void* runner);
  // The thread on the running fiber has returned from its kernel: on to the
  // next; returns when the fiber starts a thread of a later block.
  void thread_ended();
  void resumed_slowly(unsigned self);
  // Works out the results of warp w for the lanes of mask, which all wait at
  // a warp operation; group gets them in order, and the return is how many.
  unsigned compute_warp(unsigned w, unsigned mask, int* group);

 private:
  int order_at(unsigned i) const { return order_.empty() ? static_cast<int>(i) : order_[i]; }
  int linear_thread() const {
    return static_cast<int>((threadIdx.z * block_.y + threadIdx.y) * block_.x + threadIdx.x);
  }
  void enter_fibers();
  void begin_waits();
  // Inlined into each barrier and warp operation: a return mispredicted
  // after every switch costs less with fewer frames between the switch and
  // the kernel.
  [[gnu::always_inline]] inline void wait();
  [[gnu::always_inline]] inline thread_slot& make_current(int t);
  [[gnu::always_inline]] inline void switch_away(int from, bool final);
  fiber_stack take_stack();
  void drop_fiber(thread_slot& s) {
    if (s.has_stack) stacks_.give(s.stack);
    s.has_stack = false;
  }
  void drop_fibers_from(std::size_t t) {
    for (; t < slots_.size(); ++t) drop_fiber(slots_[t]);
    fibers_ready_ = false;
  }
  void schedule_loop();
  void enter_fast();
  void start_fast(fast_round round);
  void leave_fast() {
    if (fast_barrier_on == &fast_) leave_fast_now();
  }
  void leave_fast_now();
  // Where a switch to the worker's stack goes: the native thread, while it has
  // not finished, else the loop in run_block.
  fiber_regs* home_regs() { return native_ >= 0 ? &threads_[static_cast<std::size_t>(native_)].regs : &sched_regs_; }
  void release_active_masks();
  void push(int t) {
    unsigned at = head_ + count_;
    if (at >= n_) at -= n_;
    queue_[at] = t;
    ++count_;
  }
  int pop() {
    const int t = queue_[head_];
    if (++head_ == n_) head_ = 0;
    --count_;
    return t;
  }
  // Queues the threads group[0, size) released together, in the schedule's order.
  void release(int* group, unsigned size);
  // Completes the warp operation of the lanes of mask; false when a shuffle
  // read a lane that is not there (said once per launch).
  bool complete_warp(unsigned warp, unsigned mask);
  // Thread t has finished: it leaves the masks of its warp's waiting lanes,
  // which may complete their operation. False as complete_warp.
  [[gnu::always_inline]] bool thread_exited(int t) {
    const unsigned w = static_cast<unsigned>(t) / 32;
    warp_exited_[w] |= 1u << (static_cast<unsigned>(t) % 32);
    return warp_waiting_[w] == 0 || release_exited(w);
  }
  // Completes the operations of warp's waiting lanes that the lanes still
  // running no longer hold up. False as complete_warp.
  bool release_exited(unsigned warp);
  [[gnu::cold]] void report_shuffle(unsigned warp, unsigned lane, int src, bool exited);
  void complete_range(std::size_t at);
  // All threads of the block wait: all go on, in the schedule's order.
  void release_all();
  [[noreturn]] void barrier_error();
  [[noreturn]] void grid_error(const grid_outcome& outcome);
  void abandon();
#ifdef ZIVIRAD_HOSTRT_TSAN
  void tsan_start_block();
  void tsan_take_identities();
  void* tsan_fiber_of(int t) const { return slots_[static_cast<std::size_t>(t)].ctx.tsan_fiber; }
  void tsan_join(const int* members, unsigned count);
  void tsan_join_block_into_current();
  void tsan_spread_current_to_block();
#endif  // ZIVIRAD_HOSTRT_TSAN
  void stop_if_ended() const {
    if (launch_->ended.load(std::memory_order_relaxed)) throw block_abandoned{};
  }

  launch_state* launch_ = nullptr;
  std::uint64_t launch_serial_ = ~std::uint64_t(0);
  dim3 block_{0, 0, 0};
  unsigned n_ = 0;
  std::vector<fiber_thread> threads_;  // each linear thread's registers and threadIdx
  std::vector<warp_record> lanes_;     // the warp operation each waits at, and its result
  std::vector<int> order_;             // the start order, when it is not 0, 1, 2, ...
  std::vector<thread_slot> slots_;
  std::vector<int> queue_;
  unsigned head_ = 0, count_ = 0;
  std::vector<unsigned> warp_waiting_;  // lanes waiting at a warp operation
  std::vector<unsigned> warp_active_;   // lanes waiting at __activemask
  std::vector<range_wait> ranges_;      // range operations under way
  std::vector<int> range_group_;
  std::vector<unsigned> warp_exited_;  // lanes that have finished
  bool read_well_ = true;              // no shuffle of the last compute_warp read a lane not there
  unsigned active_waiters_ = 0;
  random_bits rng_{0};

  bool fibers_ = false;
  int native_ = -1;          // the thread on the worker's stack, while it has not finished
  unsigned native_pos_ = 0;  // its place in the start order
  int current_ = -1;
  // Whether threads 1 to n_ - 1 all have a fiber that waits to start them.
  bool fibers_ready_ = false;
  unsigned finished_ = 0;
  context sched_;  // the worker's stack: the native thread, or the loop that runs the queue
  fiber_regs sched_regs_{};
  fast_barrier fast_{nullptr, nullptr, 0, 0, round_block, false};
  bool fast_allowed_ = false;

  unsigned arrived_ = 0;
  unsigned grid_arrived_ = 0;
  int count_acc_ = 0;
  unsigned phase_ = 0;
  int results_[2] = {0, 0};

  std::exception_ptr error_;
  stack_pool stacks_;
  unsigned char* shared_;
  std::size_t shared_capacity_ = max_shared_bytes;  // more once a kernel that opted in asks for it
  std::size_t static_end_ = 0;                      // where the next static __shared__ variable may go
  std::uint32_t poison_ = ~0u;                      // the block's shared memory fill, a word repeated
#ifdef ZIVIRAD_HOSTRT_TSAN
  std::vector<tsan_identity> tsan_ids_;
  unsigned tsan_generation_ = 0;  // tsan_forks when the fibers of tsan_ids_ were made
  unsigned tsan_set_ = 0;         // the set of them the block runs on
  // Addresses TSan keeps clocks for, never read or written: the worker's
  // release at a block's start, and a group's join (reset after each use).
  alignas(8) char tsan_start_[8] = {};
  alignas(8) char tsan_group_[8] = {};
#endif  // ZIVIRAD_HOSTRT_TSAN
};

thread_local std::unique_ptr<block_runner> own_runner;
// The runner of the block running on this thread; null outside kernels.
__thread block_runner* active_runner = nullptr;

block_runner::~block_runner() {
  // exit() called by a kernel thread destroys the thread's runner while the
  // block runs, maybe on one of its fibers: the block's stacks stay mapped.
  if (active_runner == this) return;
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  zivirad_hostrt_dynamic_shared = nullptr;
  for (thread_slot& s : slots_) drop_fiber(s);
  unpoison(shared_, shared_capacity_);
  ::operator delete[](shared_, std::align_val_t(cache_line_bytes));
#ifdef ZIVIRAD_HOSTRT_TSAN
  for (const tsan_identity& id : tsan_ids_) {
    if (tsan_generation_ == tsan_forks.load()) __tsan_destroy_fiber(id.fiber);
    for (const fiber_stack& stack : id.stacks) stacks_.give(stack);
  }
  tsan_ids_made.fetch_sub(static_cast<unsigned>(tsan_ids_.size()));
#endif  // ZIVIRAD_HOSTRT_TSAN
}

// A stack from the pool, or the launch's failure when none can be mapped.
fiber_stack block_runner::take_stack() {
  try {
    return stacks_.take();
  } catch (const std::bad_alloc&) {
    throw kernel_error{cudaErrorLaunchOutOfResources,
                       kernel_place(current_kernel()) + ": no memory to map a fiber stack of " +
                           std::to_string(fiber_stack_bytes() / 1024) + " KiB (ZIVIRAD_HOSTRT_STACK_KB sets the size)"};
  }
}

// The kernel's calls into the runtime read it.
void set_active_runner(block_runner* r) {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  active_runner = r;
}

#ifdef ZIVIRAD_HOSTRT_TSAN
// The worker's own TSan thread, for runtime_call: a thread-local, which
// no free() ends while an identity may still read it.
__thread void* tsan_runtime_thread = nullptr;
#endif  // ZIVIRAD_HOSTRT_TSAN

block_runner& this_thread_runner() {
  if (!own_runner) own_runner = std::make_unique<block_runner>();
  return *own_runner;
}

void block_runner::begin_launch(launch_state& launch) {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;  // the runner's own state, as in run_block
  const bool same = launch_serial_ == launch.serial && launch_ == &launch;
  launch_ = &launch;
  if (same) return;
  // Room for the dynamic part and, for a kernel that opted in, static
  // __shared__ variables after it up to the opt-in ceiling.
  const std::size_t room = launch.shape.shared_limit > max_shared_bytes
                               ? std::min(max_shared_bytes_optin, launch.shape.shared_bytes + max_shared_bytes)
                               : launch.shape.shared_bytes;
  if (room > shared_capacity_) {  // throws std::bad_alloc: the launch fails
    auto* bigger = new (std::align_val_t(cache_line_bytes)) unsigned char[room];
    unpoison(shared_, shared_capacity_);
    ::operator delete[](shared_, std::align_val_t(cache_line_bytes));
    shared_ = bigger;
    shared_capacity_ = room;
    zivirad_hostrt_dynamic_shared = shared_;  // the runner's own thread
  }
  launch_serial_ = launch.serial;
  // Under AddressSanitizer the bytes past the launch's dynamic shared memory
  // are no one's: an access there is reported.
  unpoison(shared_, launch.shape.shared_bytes);
  poison(shared_ + launch.shape.shared_bytes, shared_capacity_ - launch.shape.shared_bytes);
  // Fibers made for an earlier launch start this one's threads, unless the
  // stack size has changed since (under ThreadSanitizer none is kept: each
  // block makes its fibers on its identities' stacks).
  for (thread_slot& s : slots_)
    if (s.has_stack && !stack_current(s.stack)) {
      drop_fiber(s);
      fibers_ready_ = false;
    }
  const dim3 b = launch.shape.block;
  if (b.x != block_.x || b.y != block_.y || b.z != block_.z) {
    block_ = b;
    n_ = b.x * b.y * b.z;
    drop_fibers_from(n_);  // their registers go with threads_'s tail
    threads_.resize(n_);
    unsigned t = 0;
    for (unsigned z = 0; z < b.z; ++z)
      for (unsigned y = 0; y < b.y; ++y)
        for (unsigned x = 0; x < b.x; ++x) threads_[t++].index = uint3{x, y, z};
    lanes_.resize(n_);
    fast_.threads = threads_.data();
    fast_.lanes = lanes_.data();
    fast_.last = n_ - 1;
    fast_.whole_warps = n_ % 32 == 0;
    if (slots_.size() < n_) slots_.resize(n_);
    queue_.resize(n_);
    range_group_.resize(n_);
    warp_waiting_.resize((n_ + 31) / 32);
    warp_active_.resize((n_ + 31) / 32);
    warp_exited_.resize((n_ + 31) / 32);
  }
#ifdef ZIVIRAD_HOSTRT_SANITIZED
  fast_allowed_ = false;
#else   // !ZIVIRAD_HOSTRT_SANITIZED
  fast_allowed_ = launch.order.kind == schedule_kind::in_order && n_ > 1;
#endif  // ZIVIRAD_HOSTRT_SANITIZED
  // A cooperative launch's runner serves one block, on a thread of its own.
  if (launch.grid != nullptr) stacks_.use_slab(n_);
  if (launch.order.kind == schedule_kind::in_order) {
    order_.clear();
  } else {
    order_.resize(n_);
    for (unsigned t = 0; t < n_; ++t)
      order_[t] = static_cast<int>(launch.order.kind == schedule_kind::reverse ? n_ - 1 - t : t);
  }
}

void block_runner::run_block(std::uint64_t block) {
  // ThreadSanitizer sees none of the runtime's work on the worker: the
  // GPU threads read some of its state (threadIdx, its shared memory's
  // place), with no order to the worker's next writes.
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  const launch_shape& shape = launch_->shape;
  const std::uint64_t gx = shape.grid.x, gy = shape.grid.y;
  set_block_index(uint3{static_cast<unsigned>(block % gx), static_cast<unsigned>(block / gx % gy),
                        static_cast<unsigned>(block / (gx * gy))});
  ++zivirad_hostrt_block_serial;
  static_end_ = shape.shared_bytes;
  if (launch_->order.kind == schedule_kind::shuffle) {
    // All bits set but a payload from the seed, so that a read of memory no
    // thread wrote shows in the bits of the results of two seeds: a NaN
    // whether read as float or double, an unlikely integer.
    poison_ = 0xFFF00000u |
              (static_cast<std::uint32_t>(mix_seed(launch_->order.seed, launch_->number, ~block)) & 0x000FFFFFu);
  } else {
    poison_ = ~0u;
  }
#ifdef ZIVIRAD_HOSTRT_TSAN
  {
    // New memory, which TSan takes as never accessed (allocated unseen):
    // the threads of the block before are not this block's to race with.
    ::operator delete[](shared_, std::align_val_t(cache_line_bytes));
    shared_ = new (std::align_val_t(cache_line_bytes)) unsigned char[shared_capacity_];
    zivirad_hostrt_dynamic_shared = shared_;
  }
#endif  // ZIVIRAD_HOSTRT_TSAN
  fill_poison(shared_, shape.shared_bytes, poison_);
  if (launch_->order.kind == schedule_kind::shuffle) {
    // From the identity each time: a block's order is its own, whichever
    // blocks ran on this worker before.
    rng_ = random_bits{mix_seed(launch_->order.seed, launch_->number, block)};
    for (unsigned i = 0; i < n_; ++i) order_[i] = static_cast<int>(i);
    for (unsigned i = n_; i > 1; --i) std::swap(order_[i - 1], order_[rng_.below(i)]);
  }
  fibers_ = false;
  native_ = -1;
  current_ = -1;
  error_ = nullptr;
  set_active_runner(this);
  const thread_body body = launch_->body;
  auto threads = [&] {
#ifdef ZIVIRAD_HOSTRT_TSAN
    tsan_start_block();
    schedule_loop();
    return;
#endif  // ZIVIRAD_HOSTRT_TSAN
    if (order_.empty()) {
      for (unsigned z = 0; z < block_.z && !fibers_; ++z)
        for (unsigned y = 0; y < block_.y && !fibers_; ++y)
          for (unsigned x = 0; x < block_.x; ++x) {
            stop_if_ended();
            set_thread_index(uint3{x, y, z});
            body();
            if (fibers_) break;
          }
    } else {
      for (unsigned i = 0; i < n_ && !fibers_; ++i) {
        stop_if_ended();
        native_pos_ = i;
        set_thread_index(threads_[static_cast<std::size_t>(order_[i])].index);
        body();
      }
    }
    if (fibers_) {
      // The native thread has finished; the rest run as fibers.
      slots_[static_cast<std::size_t>(native_)].state = thread_state::finished;
      ++finished_;
      const bool read_well = thread_exited(native_);
      native_ = -1;
      if (!read_well && strict_mode()) throw block_abandoned{};
      if (fast_barrier_on == &fast_) {
        // Thread 0, on the fast path: the others end in order on it too,
        // the last coming back here, unless one leaves it.
        fast_.round = round_end;
        fast_.current = 1;
        set_thread_index(threads_[1].index);
        zivirad_hostrt_switch(&sched_regs_, &threads_[1].regs);
        if (fast_barrier_on == &fast_) return;
      }
      schedule_loop();
    }
  };
  try {
    if (!run_until_ended(threads)) {
      launch_->ended.store(true, std::memory_order_relaxed);
      throw block_abandoned{};
    }
  } catch (...) {
    abandon();
    set_active_runner(nullptr);
    error_ = nullptr;  // what a kernel threw may hold device heap memory: it goes when the launch has seen it
    throw;
  }
  fast_barrier_on = nullptr;
  set_active_runner(nullptr);
}

#ifdef ZIVIRAD_HOSTRT_TSAN
// Makes the runner's identities, up to what its block asks for and the
// limits allow (at least one).
void block_runner::tsan_take_identities() {
  static std::once_flag counting;
  std::call_once(counting, [] { ::pthread_atfork(nullptr, nullptr, [] { tsan_forks.fetch_add(1); }); });
  if (tsan_generation_ != tsan_forks.load()) {
    for (tsan_identity& id : tsan_ids_) id.fiber = __tsan_create_fiber(0);
    tsan_generation_ = tsan_forks.load();
  }
  for (tsan_identity& id : tsan_ids_)
    for (fiber_stack& stack : id.stacks)
      if (stack.size != fiber_stack_bytes()) {  // made before the size changed
        stacks_.give(stack);
        stack = take_stack();
      }
  const unsigned want = std::min(n_ <= tsan_runner_ids / 2 ? 2 * n_ : n_, tsan_runner_ids);
  while (tsan_ids_.size() < want) {
    if (tsan_ids_made.fetch_add(1) >= tsan_process_ids && tsan_ids_.size() >= tsan_runner_min_ids) {
      tsan_ids_made.fetch_sub(1);
      break;
    }
    tsan_ids_.push_back(tsan_identity{__tsan_create_fiber(0), {}});
  }
}

// Every thread of the block gets its fiber now, from the worker, and waits
// in the queue in the start order; none is the native thread.
void block_runner::tsan_start_block() {
  tsan_take_identities();
  const unsigned have = static_cast<unsigned>(tsan_ids_.size());
  const unsigned sets = have >= 2 * n_ ? 2 : 1;
  const unsigned per_set = std::min(n_, have / sets);
  tsan_set_ = (tsan_set_ + 1) % sets;
  const running_kernel* k = launch_->kernel;
  const char* name = k != nullptr && k->name != nullptr ? k->name : "(unnamed)";
  const char anonymous[] = "(anonymous namespace)::";  // TSan keeps 63 characters of a name
  if (std::strncmp(name, anonymous, sizeof anonymous - 1) == 0) name += sizeof anonymous - 1;
  fibers_ = true;
  native_ = -1;
  native_pos_ = 0;
  current_ = -1;
  finished_ = 0;
  head_ = count_ = 0;
  arrived_ = 0;
  grid_arrived_ = 0;
  count_acc_ = 0;
  phase_ = 0;
  active_waiters_ = 0;
  ranges_.clear();
  std::fill(warp_waiting_.begin(), warp_waiting_.end(), 0u);
  std::fill(warp_active_.begin(), warp_active_.end(), 0u);
  std::fill(warp_exited_.begin(), warp_exited_.end(), 0u);
  adopt_current(sched_);
  tsan_runtime_thread = sched_.tsan_fiber;
  for (unsigned i = 0; i < n_; ++i) {
    const int t = order_at(i);
    const unsigned u = static_cast<unsigned>(t);
    queue_[count_++] = t;
    thread_slot& s = slots_[u];
    tsan_identity& id = tsan_ids_[tsan_set_ * per_set + u % per_set];
    const unsigned k = u / per_set;
    while (id.stacks.size() <= k) id.stacks.push_back(take_stack());
    s.stack = id.stacks[k];
    s.has_stack = false;  // it stays with the identity
    fiber_thread& f = threads_[u];
    make_context(s.ctx, f.regs, s.stack, &block_runner::fiber_main, this, u);
    s.ctx.tsan_fiber = id.fiber;
    if (k == 0) {
      char label[64];
      std::snprintf(label, sizeof label, "block (%u,%u,%u) thread (%u,%u,%u) of %s", blockIdx.x, blockIdx.y, blockIdx.z,
                    f.index.x, f.index.y, f.index.z, name);
      __tsan_set_fiber_name(id.fiber, label);
    }
    s.state = thread_state::started;
    s.tsan_ran = false;
  }
  __tsan_release(tsan_start_);
}

// The threads members[0, count) take part in one operation and all wait at
// it: each goes on after all arrived (every identity releases, then every
// one acquires). On the runtime's TSan thread, which takes in no one's, and
// reads the runtime's state only as itself.
void block_runner::tsan_join(const int* members, unsigned count) {
  void* const runtime = __tsan_get_current_fiber();
  for (unsigned i = 0; i < count; ++i) {
    __tsan_switch_to_fiber(tsan_fiber_of(members[i]), quiet);
    __tsan_release(tsan_group_);
    __tsan_switch_to_fiber(runtime, quiet);
  }
  for (unsigned i = 0; i < count; ++i) {
    __tsan_switch_to_fiber(tsan_fiber_of(members[i]), quiet);
    __tsan_acquire(tsan_group_);
    __tsan_switch_to_fiber(runtime, quiet);
  }
  __tsan_mutex_destroy(tsan_group_, 0);
}

// At this_grid().sync(), before the blocks meet: the current thread's
// identity takes in the whole block's, and meets the other blocks for it.
void block_runner::tsan_join_block_into_current() {
  void* const runtime = __tsan_get_current_fiber();
  for (unsigned t = 0; t < n_; ++t) {
    __tsan_switch_to_fiber(tsan_fiber_of(static_cast<int>(t)), quiet);
    __tsan_release(tsan_group_);
    __tsan_switch_to_fiber(runtime, quiet);
  }
  __tsan_switch_to_fiber(tsan_fiber_of(current_), quiet);
  __tsan_acquire(tsan_group_);
  __tsan_switch_to_fiber(runtime, quiet);
  __tsan_mutex_destroy(tsan_group_, 0);
}

// After the blocks met: every thread of the block takes in what the current
// thread's identity brought back.
void block_runner::tsan_spread_current_to_block() {
  void* const runtime = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsan_fiber_of(current_), quiet);
  __tsan_release(tsan_group_);
  __tsan_switch_to_fiber(runtime, quiet);
  for (unsigned t = 0; t < n_; ++t) {
    __tsan_switch_to_fiber(tsan_fiber_of(static_cast<int>(t)), quiet);
    __tsan_acquire(tsan_group_);
    __tsan_switch_to_fiber(runtime, quiet);
  }
  __tsan_mutex_destroy(tsan_group_, 0);
}
#endif  // ZIVIRAD_HOSTRT_TSAN

// The calling thread, on the worker's stack, is the first to wait: those
// before it in the start order have finished, those after it are queued.
void block_runner::enter_fibers() {
  if (!order_.empty())
    native_ = order_[native_pos_];
  else {
    native_ = linear_thread();
    native_pos_ = static_cast<unsigned>(native_);
  }
  begin_waits();
  for (unsigned i = 0; i < native_pos_; ++i) {
    const int t = order_at(i);
    slots_[static_cast<std::size_t>(t)].state = thread_state::finished;
    warp_exited_[static_cast<unsigned>(t) / 32] |= 1u << (static_cast<unsigned>(t) % 32);
  }
  slots_[static_cast<std::size_t>(native_)].state = thread_state::started;
  for (unsigned i = native_pos_ + 1; i < n_; ++i) {
    const int t = order_at(i);
    queue_[count_++] = t;
    slots_[static_cast<std::size_t>(t)].state = thread_state::unstarted;
  }
}

// The block's bookkeeping of waits, afresh, for the native thread's first.
// The native thread's registers go where its fiber's were: a fiber it had
// goes back to the pool.
void block_runner::begin_waits() {
  thread_slot& native = slots_[static_cast<std::size_t>(native_)];
  if (native.has_stack) {
    drop_fiber(native);
    if (native_ != 0) fibers_ready_ = false;
  }
  current_ = native_;
  fibers_ = true;
  finished_ = native_pos_;
  head_ = count_ = 0;
  arrived_ = 0;
  grid_arrived_ = 0;
  count_acc_ = 0;
  phase_ = 0;
  active_waiters_ = 0;
  ranges_.clear();
  std::fill(warp_waiting_.begin(), warp_waiting_.end(), 0u);
  std::fill(warp_active_.begin(), warp_active_.end(), 0u);
  std::fill(warp_exited_.begin(), warp_exited_.end(), 0u);
  adopt_current(sched_);  // afresh: a forked child has a thread state of its own
}

// The current thread has said what it waits for; runs others until it is
// released.
void block_runner::wait() {
  if (current_ == native_) {
    schedule_loop();
    current_ = native_;
    set_thread_index(threads_[static_cast<std::size_t>(native_)].index);
  } else {
    const thread_slot& s = slots_[static_cast<std::size_t>(current_)];
    if (!floor_intact(s.stack)) stack_overflowed(s.stack);
    switch_away(current_, false);
  }
}

// Thread self was suspended on the fast path and is resumed after the block
// left it: by a switch to it (a fiber, which goes on), or, the native
// thread, by a switch to the worker's stack, which runs the queue as wait()
// does.
void block_runner::resumed_slowly(unsigned self) {
  if (static_cast<int>(self) != native_) return;
  schedule_loop();
  current_ = native_;
  set_thread_index(threads_[self].index);
}

// At the release of a full-block barrier by the current thread: the block
// runs in order from thread 0, on the fast path.
void block_runner::enter_fast() {
  head_ = count_ = 0;
  fast_.round = round_block;
  fast_barrier_on = &fast_;
  const unsigned self = static_cast<unsigned>(current_);
  if (self == 0) {
    fast_.current = 0;
    return;
  }
  fast_.current = 0;
  set_thread_index(threads_[0].index);
  const bool device = in_device();
  zivirad_hostrt_switch(&threads_[self].regs, &threads_[0].regs);
  set_in_device(device);
  if (fast_barrier_on != &fast_) resumed_slowly(self);
}

// The native thread, first in the order, is the first to wait, at a plain
// __syncthreads or a full-warp operation: every other thread gets its fiber
// now, and the block goes on on the fast path at thread 1.
void block_runner::start_fast(fast_round round) {
  native_ = 0;
  native_pos_ = 0;
  begin_waits();
  slots_[0].state = thread_state::started;
  if (!fibers_ready_) {
    for (unsigned t = 1; t < n_; ++t) {
      thread_slot& s = slots_[t];
      if (s.has_stack) continue;
      s.stack = take_stack();
      s.has_stack = true;
      make_context(s.ctx, threads_[t].regs, s.stack, &block_runner::fiber_main, this, t);
    }
    fibers_ready_ = true;
  }
  fast_.current = 0;
  fast_.round = round;
  fast_barrier_on = &fast_;
}

// Leaves the fast path where it stands: those after the current thread are
// released and queued in order. Those before it wait at the barrier; or, at
// a warp operation, those of the warps before the current one's have their
// results and are queued after them, and the rest of its warp waits.
void block_runner::leave_fast_now() {
  fast_barrier_on = nullptr;
  const unsigned c = fast_.current;
  current_ = static_cast<int>(c);
  head_ = 0;
  count_ = 0;
  for (unsigned t = c + 1; t < n_; ++t) queue_[count_++] = static_cast<int>(t);
  // Every thread but 0 has a fiber on the fast path; at its end those before
  // the current one have finished.
  const unsigned ended = fast_.round == round_end ? c : 1;
  for (unsigned t = 1; t < n_; ++t) slots_[t].state = t < ended ? thread_state::finished : thread_state::started;
  if (fast_.round == round_end) {
    finished_ = c;
    arrived_ = 0;
    for (unsigned t = 1; t < c; ++t) warp_exited_[t / 32] |= 1u << (t % 32);
    return;
  }
  if (fast_.round == round_block) {
    for (unsigned t = 0; t < c; ++t) slots_[t].waits = wait_kind::block;
    arrived_ = c;
    return;
  }
  arrived_ = 0;
  const unsigned w = c / 32;
  for (unsigned t = w * 32; t < c; ++t) slots_[t].waits = wait_kind::warp;
  for (unsigned t = 0; t < w * 32; ++t) queue_[count_++] = static_cast<int>(t);
  warp_waiting_[w] = (1u << (c % 32)) - 1;
}

// Makes t the current thread, its fiber ready to be switched to.
thread_slot& block_runner::make_current(int t) {
  current_ = t;
  fiber_thread& f = threads_[static_cast<std::size_t>(t)];
  set_thread_index(f.index);
  thread_slot& s = slots_[static_cast<std::size_t>(t)];
  if (s.state == thread_state::unstarted) {
    if (!s.has_stack) {  // else its fiber waits to start it
      s.stack = take_stack();
      s.has_stack = true;
      make_context(s.ctx, f.regs, s.stack, &block_runner::fiber_main, this, static_cast<unsigned>(t));
    }
    s.state = thread_state::started;
  }
  return s;
}

// Leaves the fiber in `from` for the next queued thread: straight to its
// fiber, or, when it is the native thread's turn, the queue is empty or a
// thread failed, back to the loop on the worker's stack.
void block_runner::switch_away(int from, bool final) {
  context& self = slots_[static_cast<std::size_t>(from)].ctx;
  fiber_regs* self_regs = &threads_[static_cast<std::size_t>(from)].regs;
  if (count_ > 0 && !error_ && queue_[head_] != native_) {
    const int t = pop();
    if (t == current_) return;  // released first: it goes on
    thread_slot& next = make_current(t);
    switch_context(self, self_regs, next.ctx, &threads_[static_cast<std::size_t>(t)].regs, final);
    return;
  }
  switch_context(self, self_regs, sched_, home_regs(), final);
}

// On the worker's stack: runs queued threads until the native thread is
// released (returns), or, with no native thread, until all have finished.
void block_runner::schedule_loop() {
  for (;;) {
    if (error_) std::rethrow_exception(error_);
    stop_if_ended();
    if (count_ == 0) {
      if (active_waiters_ > 0) {
        release_active_masks();
        continue;
      }
      if (finished_ == n_) return;
      barrier_error();
    }
    const int t = pop();
    if (t == native_) return;
    thread_slot& next = make_current(t);
    switch_context(sched_, home_regs(), next.ctx, &threads_[static_cast<std::size_t>(t)].regs);
    if (fast_barrier_on == &fast_) return;  // the native thread's turn on the fast path
  }
}

// Every thread waits: those at __activemask learn which lanes are there.
void block_runner::release_active_masks() {
  for (unsigned w = 0; w < warp_active_.size(); ++w) {
    const unsigned lanes = warp_active_[w];
    if (lanes == 0) continue;
    int group[32];
    unsigned size = 0;
    for (unsigned l = 0; l < 32; ++l)
      if (lanes & (1u << l)) {
        lanes_[w * 32 + l].result = lanes;
        group[size++] = static_cast<int>(w * 32 + l);
      }
    warp_active_[w] = 0;
    release(group, size);
  }
  active_waiters_ = 0;
}

// A fiber runs thread after thread of the same linear index, block after
// block, until a block is abandoned while it runs (under ThreadSanitizer,
// until its block ends: the next block makes its fibers anew). Never
// returns: not instrumented by ThreadSanitizer.
ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED void block_runner::fiber_main(void* runner) {
  started();
  block_runner& r = *static_cast<block_runner*>(runner);
  for (;;) {
#ifdef ZIVIRAD_HOSTRT_TSAN
    tsan_unseen::begin();  // the runtime's TSan thread, which switched here
#endif                     // ZIVIRAD_HOSTRT_TSAN
    set_in_device(false);  // the runtime's code until the body starts, whoever switched here
    const thread_body body = r.launch_->body;
    std::exception_ptr failed;
#ifdef ZIVIRAD_HOSTRT_TSAN
    // The GPU thread's identity reads nothing of the runtime's.
    r.slots_[static_cast<std::size_t>(r.current_)].tsan_ran = true;
    void* const identity = r.tsan_fiber_of(r.current_);
    void* const runtime = r.tsan_runtime();
    char* const start = r.tsan_start_;
    char* const done = r.launch_->tsan_done;
    tsan_unseen::end();
    __tsan_switch_to_fiber(identity, quiet);
    __tsan_acquire(start);
#endif  // ZIVIRAD_HOSTRT_TSAN
    try {
      body();
    } catch (...) {
      failed = std::current_exception();
    }
#ifdef ZIVIRAD_HOSTRT_TSAN
    __tsan_release(done);
    // The exception the thread made goes to the worker, which reads it: the
    // failed thread's work comes before the worker's from here on (the launch
    // fails, and stops before its next blocks).
    char* const handed = r.tsan_group_;
    if (failed) __tsan_release(handed);
    __tsan_switch_to_fiber(runtime, quiet);
    if (failed) {
      __tsan_acquire(handed);
      __tsan_mutex_destroy(handed, 0);
    }
    tsan_unseen::begin();  // ended by the final switch
#endif                     // ZIVIRAD_HOSTRT_TSAN
    // Moved: a fiber dropped mid-thread never comes back to free it.
    if (failed) r.error_ = std::move(failed);
    r.thread_ended();
  }
}

// Not instrumented by ThreadSanitizer: there it never returns.
ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED void block_runner::thread_ended() {
  if (fast_barrier_on == &fast_ && fast_.round == round_end && !error_) {
    const unsigned c = fast_.current;
    if (!floor_intact(slots_[c].stack)) stack_overflowed(slots_[c].stack);
    fiber_thread* t = threads_.data();
    if (c == fast_.last) {
      zivirad_hostrt_switch(&t[c].regs, &sched_regs_);
      return;
    }
    fast_.current = c + 1;
    set_thread_index(t[c + 1].index);
    zivirad_hostrt_switch(&t[c].regs, &t[c + 1].regs);
    return;
  }
  leave_fast();
  thread_slot& s = slots_[static_cast<std::size_t>(current_)];
  if (!floor_intact(s.stack)) stack_overflowed(s.stack);
  s.state = thread_state::finished;
  ++finished_;
  if (!thread_exited(current_) && strict_mode() && !error_) error_ = std::make_exception_ptr(block_abandoned{});
#ifdef ZIVIRAD_HOSTRT_TSAN
  switch_away(current_, true);  // the next block makes its fibers anew
  std::terminate();             // never resumed
#else                           // !ZIVIRAD_HOSTRT_TSAN
  switch_away(current_, false);
#endif                          // ZIVIRAD_HOSTRT_TSAN
}

void block_runner::release(int* group, unsigned size) {
  switch (launch_->order.kind) {
    case schedule_kind::in_order: break;
    case schedule_kind::reverse: std::reverse(group, group + size); break;
    case schedule_kind::shuffle:
      for (unsigned i = size; i > 1; --i) std::swap(group[i - 1], group[rng_.below(i)]);
      break;
  }
  for (unsigned i = 0; i < size; ++i) push(group[i]);
}

// All have arrived, so none is queued: the queue restarts at 0.
void block_runner::release_all() {
  head_ = 0;
  for (unsigned i = 0; i < n_; ++i) queue_[i] = order_at(i);
  count_ = n_;
  if (launch_->order.kind == schedule_kind::shuffle)
    for (unsigned i = n_; i > 1; --i) std::swap(queue_[i - 1], queue_[rng_.below(i)]);
}

int block_runner::barrier(block_op op, int predicate) {
  if (!fibers_) {
    if (op == block_sync && fast_allowed_ && linear_thread() == 0) {
      start_fast(round_block);
      fast_switch(&fast_, 0);
      return 0;
    }
    enter_fibers();
  } else {
    leave_fast();
  }
  slots_[static_cast<std::size_t>(current_)].waits = wait_kind::block;
  if (predicate != 0) ++count_acc_;
  const unsigned phase = phase_;
  if (++arrived_ == n_ && fast_allowed_) {
    results_[phase & 1] = count_acc_;
    count_acc_ = 0;
    arrived_ = 0;
    ++phase_;
    enter_fast();
  } else if (arrived_ == n_) {
    results_[phase & 1] = count_acc_;
    count_acc_ = 0;
    arrived_ = 0;
    ++phase_;
    release_all();
#ifdef ZIVIRAD_HOSTRT_TSAN
    tsan_join(queue_.data(), n_);  // the whole block, queued
#endif                             // ZIVIRAD_HOSTRT_TSAN
    wait();
  } else {
    wait();
  }
  const int c = results_[phase & 1];
  switch (op) {
    case block_count: return c;
    case block_and: return c == static_cast<int>(n_);
    case block_or: return c > 0;
    default: return 0;
  }
}

std::uint64_t block_runner::warp(unsigned mask, warp_op op, std::uint64_t value, int arg, int width) {
  if (!fibers_) {
    if (mask == ~0u && fast_allowed_ && fast_.whole_warps && linear_thread() == 0) {
      start_fast(round_warp);
      lanes_[0] = warp_record{value, 0, op, arg, width, mask};
      fast_switch(&fast_, 0);
      return lanes_[0].result;
    }
    enter_fibers();
  } else {
    leave_fast();
  }
  const unsigned t = static_cast<unsigned>(current_);
  const unsigned w = t / 32, lane = t % 32;
  const unsigned lanes_here = n_ - w * 32;
  const unsigned exist = lanes_here >= 32 ? ~0u : (1u << lanes_here) - 1;
  if ((mask & (1u << lane)) == 0) {
    char text[96];
    std::snprintf(text, sizeof text, ": a warp operation with mask 0x%08x, which omits the calling lane %u", mask,
                  lane);
    throw kernel_error{cudaErrorLaunchFailure, kernel_place(current_kernel()) + text};
  }
  const unsigned gone = (op & warp_whole_group) != 0 ? 0u : warp_exited_[w];
  mask &= exist & ~gone;
  warp_record& me = lanes_[t];
  slots_[t].waits = wait_kind::warp;
  me.op = op;
  me.arg = arg;
  me.width = width;
  me.mask = mask;
  me.value = value;
  warp_waiting_[w] |= 1u << lane;
  if ((warp_waiting_[w] & mask) == mask && !complete_warp(w, mask) && strict_mode()) throw block_abandoned{};
  wait();
  return me.result;
}

bool block_runner::release_exited(unsigned w) {
  bool read_well = true;
  for (unsigned waiting = warp_waiting_[w]; waiting != 0; waiting &= waiting - 1) {
    const unsigned l = static_cast<unsigned>(__builtin_ctz(waiting));
    if (!(warp_waiting_[w] & (1u << l))) continue;  // released by an earlier lane's completion
    const warp_record& lane = lanes_[w * 32 + l];
    if ((lane.op & warp_whole_group) != 0) continue;  // a group's collective waits for all its lanes
    const unsigned mask = lane.mask & ~warp_exited_[w];
    if ((warp_waiting_[w] & mask) == mask) read_well = complete_warp(w, mask) && read_well;
  }
  return read_well;
}

void block_runner::report_shuffle(unsigned w, unsigned lane, int src, bool exited) {
  if (launch_->shuffle_reported.exchange(true)) return;
  if (strict_mode() && !launch_->failures.first_line()) return;  // the launch fails: its one line
  const running_kernel* k = launch_->kernel;
  const std::string kernel = k != nullptr ? kernel_text(*k) : std::string("(unknown)");
  std::fprintf(stderr,
               "zivirad hostrt: kernel %s, block (%u, %u, %u): lane %u of warp %u shuffles from lane %d, which %s; "
               "the value is undefined (all bits set here)\n",
               kernel.c_str(), blockIdx.x, blockIdx.y, blockIdx.z, lane, w, src,
               exited ? "has exited" : "is not in the mask");
}

bool block_runner::complete_warp(unsigned w, unsigned mask) {
  warp_waiting_[w] &= ~mask;
  int group[32];
  read_well_ = true;
  const unsigned size = compute_warp(w, mask, group);
#ifdef ZIVIRAD_HOSTRT_TSAN
  tsan_join(group, size);
#endif  // ZIVIRAD_HOSTRT_TSAN
  release(group, size);
  return read_well_;
}

unsigned block_runner::compute_warp(unsigned w, unsigned mask, int* group) {
  warp_record* lane_slot = &lanes_[w * 32];
  unsigned ballot = 0;
  for (unsigned l = 0; l < 32; ++l)
    if ((mask & (1u << l)) && (lane_slot[l].op & ~warp_whole_group) == warp_ballot && lane_slot[l].value != 0)
      ballot |= 1u << l;
  unsigned size = 0;
  for (int l = 0; l < 32; ++l) {
    if (!(mask & (1u << l))) continue;
    warp_record& s = lane_slot[l];
    group[size++] = static_cast<int>(w * 32) + l;
    const int op = s.op & ~warp_whole_group;
    if (op == warp_sync) {
      s.result = 0;
      continue;
    }
    if (op == warp_ballot) {
      s.result = ballot;
      continue;
    }
    const int width = s.width >= 1 && s.width <= 32 && (s.width & (s.width - 1)) == 0 ? s.width : 32;
    const int seg = l & ~(width - 1);
    int src = l;
    int low = seg;
    switch (op) {
      case warp_shfl_idx: src = seg + (s.arg & (width - 1)); break;
      // The delta is unsigned: past the group's edge, whatever its size, the
      // lane keeps its value (src = l).
      case warp_shfl_up:
        if (static_cast<unsigned>(s.arg) <= static_cast<unsigned>(l - seg)) src = l - s.arg;
        break;
      case warp_shfl_down:
        if (static_cast<unsigned>(s.arg) < static_cast<unsigned>(seg + width - l)) src = l + s.arg;
        break;
      case warp_shfl_xor:
        src = l ^ s.arg;
        low = 0;  // a lane may read from an earlier group, not a later one
        break;
      default: break;
    }
    // A source outside the lane's group gives its own value, as CUDA says;
    // one inside it that takes no part is undefined: poison.
    if (src < low || src >= seg + width) {
      s.result = s.value;
    } else if (__builtin_expect((mask & (1u << src)) != 0, 1)) {
      s.result = lane_slot[src].value;
    } else {
      s.result = ~std::uint64_t(0);
      report_shuffle(w, static_cast<unsigned>(l), src, (warp_exited_[w] & (1u << src)) != 0);
      read_well_ = false;
    }
  }
  return size;
}

std::uint64_t block_runner::range(unsigned first, unsigned count, warp_op op, std::uint64_t value, int arg) {
  if (!fibers_)
    enter_fibers();
  else
    leave_fast();
  count = first < n_ ? std::min(count, n_ - first) : 0;
  thread_slot& slot = slots_[static_cast<std::size_t>(current_)];
  slot.waits = wait_kind::range;
  slot.range_first = first;
  slot.range_count = count;
  warp_record& me = lanes_[static_cast<std::size_t>(current_)];
  me.op = op;
  me.arg = arg;
  me.value = value;
  std::size_t at = 0;
  while (at < ranges_.size() && (ranges_[at].first != first || ranges_[at].count != count)) ++at;
  if (at == ranges_.size()) ranges_.push_back(range_wait{first, count, 0});
  if (++ranges_[at].arrived == count) complete_range(at);
  wait();
  return me.result;
}

void block_runner::complete_range(std::size_t at) {
  const range_wait r = ranges_[at];
  ranges_[at] = ranges_.back();
  ranges_.pop_back();
  warp_record* s = &lanes_[r.first];
  std::uint64_t nonzero = 0;
  for (unsigned k = 0; k < r.count; ++k) nonzero += s[k].value != 0;
  const long long c = r.count;
  for (unsigned k = 0; k < r.count; ++k) {
    warp_record& me = s[k];
    range_group_[k] = static_cast<int>(r.first + k);
    long long src = k;
    switch (me.op) {
      case warp_shfl_idx: src = (me.arg % c + c) % c; break;
      case warp_shfl_up: src = static_cast<long long>(k) - me.arg; break;
      case warp_shfl_down: src = static_cast<long long>(k) + me.arg; break;
      case warp_shfl_xor: src = static_cast<long long>(k) ^ me.arg; break;
      default: break;
    }
    if (me.op == warp_ballot)
      me.result = nonzero;
    else if (me.op == warp_sync)
      me.result = 0;
    else
      me.result = src >= 0 && src < c ? s[src].value : me.value;
  }
#ifdef ZIVIRAD_HOSTRT_TSAN
  tsan_join(range_group_.data(), r.count);
#endif  // ZIVIRAD_HOSTRT_TSAN
  release(range_group_.data(), r.count);
}

void block_runner::grid_sync() {
  if (launch_->grid == nullptr) {
    if (launch_->failures.first_line()) {
      const running_kernel* k = launch_->kernel;
      std::fprintf(stderr,
                   "zivirad hostrt: this_grid().sync() in kernel %s, block (%u, %u, %u), which was not launched "
                   "with cudaLaunchCooperativeKernel\n",
                   k != nullptr && k->name != nullptr ? k->name : "(unnamed)", blockIdx.x, blockIdx.y, blockIdx.z);
    }
    throw block_abandoned{};
  }
  if (!fibers_)
    enter_fibers();
  else
    leave_fast();
  slots_[static_cast<std::size_t>(current_)].waits = wait_kind::grid;
  if (++grid_arrived_ == n_) {
    grid_arrived_ = 0;
#ifdef ZIVIRAD_HOSTRT_TSAN
    // The blocks meet in grid_arrive, under a lock TSan sees.
    tsan_join_block_into_current();
    grid_barrier_state& grid = *launch_->grid;
    void* const runtime = tsan_runtime();
    __tsan_switch_to_fiber(tsan_fiber_of(current_), quiet);
    const grid_outcome outcome = grid_arrive(grid);
    __tsan_switch_to_fiber(runtime, quiet);
    if (outcome.ok) tsan_spread_current_to_block();
#else   // !ZIVIRAD_HOSTRT_TSAN
    const grid_outcome outcome = grid_arrive(*launch_->grid);
#endif  // ZIVIRAD_HOSTRT_TSAN
    if (!outcome.ok) grid_error(outcome);
    release_all();
  }
  wait();
}

void block_runner::grid_error(const grid_outcome& outcome) {
  if (outcome.stranded && launch_->failures.first_line())
    std::fprintf(stderr,
                 "zivirad hostrt: barrier error at this_grid().sync() in block (%u, %u, %u): %llu of %llu blocks "
                 "wait there, which the others (%llu finished) can never reach\n",
                 blockIdx.x, blockIdx.y, blockIdx.z, static_cast<unsigned long long>(outcome.waiting),
                 static_cast<unsigned long long>(outcome.total), static_cast<unsigned long long>(outcome.finished));
  throw block_abandoned{};
}

unsigned block_runner::active_mask() {
  if (!fibers_)
    enter_fibers();
  else
    leave_fast();
  const unsigned t = static_cast<unsigned>(current_);
  slots_[t].waits = wait_kind::active;
  warp_active_[t / 32] |= 1u << (t % 32);
  ++active_waiters_;
  wait();
  return static_cast<unsigned>(lanes_[t].result);
}

// A static __shared__ variable's place in the block's shared memory, after
// the dynamic shared memory and the variables placed before it, poisoned.
// As on a GPU, the static variables have a block's shared memory without
// opting in; with the dynamic part, a kernel that opted in to more dynamic
// shared memory has the opt-in ceiling, another the same as the static.
void* block_runner::static_shared(std::size_t bytes, std::size_t align) {
  const std::size_t at = (static_end_ + align - 1) / align * align;
  const std::size_t dynamic = launch_ != nullptr ? launch_->shape.shared_bytes : 0;
  const std::size_t static_limit = max_shared_bytes;
  const std::size_t limit =
      launch_ != nullptr && launch_->shape.shared_limit > max_shared_bytes ? max_shared_bytes_optin : static_limit;
  if (at > limit || bytes > limit - at || at + bytes - dynamic > static_limit) {
    if (launch_ == nullptr || launch_->failures.first_line()) {
      std::fprintf(stderr,
                   "zivirad hostrt: too much shared memory in block (%u, %u, %u): a __shared__ variable of %zu bytes "
                   "does not fit after %zu bytes (%zu dynamic); a block has %zu",
                   blockIdx.x, blockIdx.y, blockIdx.z, bytes, static_end_, dynamic, limit);
      if (limit != static_limit) std::fprintf(stderr, ", %zu of them for __shared__ variables", static_limit);
      std::fputc('\n', stderr);
    }
    if (launch_ != nullptr) launch_->shared_too_large.store(true);
    throw block_abandoned{};
  }
  static_end_ = at + bytes;
  unpoison(shared_ + at, bytes);  // past the dynamic shared memory: AddressSanitizer's poison
  fill_poison(shared_ + at, bytes, poison_);
  return shared_ + at;
}

void block_runner::barrier_error() {
  const unsigned waiting = n_ - finished_;
  unsigned t = 0;
  while (t + 1 < n_ && slots_[t].state == thread_state::finished) ++t;
  const thread_slot& s = slots_[t];
  char what[96];
  switch (s.waits) {
    case wait_kind::warp:
      std::snprintf(what, sizeof what, "a warp operation of lanes 0x%08x of warp %u", lanes_[t].mask, t / 32);
      break;
    case wait_kind::range:
      std::snprintf(what, sizeof what, "a sync or exchange of threads %u to %u", s.range_first,
                    s.range_first + s.range_count - 1);
      break;
    case wait_kind::active: std::snprintf(what, sizeof what, "__activemask()"); break;
    case wait_kind::grid: std::snprintf(what, sizeof what, "this_grid().sync()"); break;
    default: std::snprintf(what, sizeof what, "a barrier of the whole block"); break;
  }
  char text[320];
  std::snprintf(text, sizeof text,
                "barrier error in block (%u, %u, %u): %u of %u threads wait at a barrier or warp operation that the "
                "others (%u finished) can never reach; thread %u waits at %s",
                blockIdx.x, blockIdx.y, blockIdx.z, waiting, n_, finished_, t, what);
  throw kernel_error{cudaErrorLaunchFailure, text};
}

// The current thread, on a fiber, ends for good: the worker's stack takes
// over and throws failure in the block's loop. (Not instrumented, as
// fiber_main.)
ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED void block_runner::end_on_fiber(std::exception_ptr failure) {
#ifdef ZIVIRAD_HOSTRT_TSAN
  {
    // What the thread did comes before the launch's end, and before the
    // worker, which reads the failure.
    char* const done = launch_->tsan_done;
    void* const runtime = tsan_runtime();
    __tsan_switch_to_fiber(tsan_fiber_of(current_), quiet);
    __tsan_release(done);
    __tsan_release(tsan_group_);
    __tsan_switch_to_fiber(runtime, quiet);
    __tsan_acquire(tsan_group_);
    __tsan_mutex_destroy(tsan_group_, 0);
    // Ended here: abandon has no wait of its to close, though it stays started.
    slots_[static_cast<std::size_t>(current_)].tsan_ran = false;
  }
#endif  // ZIVIRAD_HOSTRT_TSAN
  error_ = std::move(failure);
  thread_slot& s = slots_[static_cast<std::size_t>(current_)];  // started still: abandon drops its fiber
  switch_context(s.ctx, &threads_[static_cast<std::size_t>(current_)].regs, sched_, home_regs(), true);
  std::terminate();  // never resumed
}

// Drops the fibers of the block's threads where they stand, mid-kernel;
// their stacks go back to the pool. Those of threads that finished or never
// started wait for the next block.
void block_runner::abandon() {
  ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN;
  if (!fibers_) return;
  leave_fast();
#ifdef ZIVIRAD_HOSTRT_TSAN
  // A thread left waiting never leaves the runtime's part of its wait; what
  // it did comes before the launch's end, as a finished thread's.
  void* const runtime = __tsan_get_current_fiber();
  char* const done = launch_->tsan_done;
  for (unsigned t = 0; t < n_; ++t)
    if (slots_[t].tsan_ran && slots_[t].state != thread_state::finished) {
      tsan_unseen::end();
      __tsan_switch_to_fiber(tsan_fiber_of(static_cast<int>(t)), quiet);
      __tsan_release(done);
      __tsan_switch_to_fiber(runtime, quiet);
    }
#endif  // ZIVIRAD_HOSTRT_TSAN
  for (unsigned t = 0; t < n_; ++t) {
    thread_slot& s = slots_[t];
    if (s.has_stack && s.state == thread_state::started) {
      drop_fiber(s);
      fibers_ready_ = false;
    }
  }
  fibers_ = false;
  native_ = -1;
}

}  // namespace

#ifdef ZIVIRAD_HOSTRT_TSAN
// Calls left open by a thread that waits are closed by the one that goes on,
// or by abandon(). Not instrumented: they switch TSan threads between their
// entry and their exit.
ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED runtime_call::runtime_call() {
  if (active_runner == nullptr) return;
  caller_ = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(tsan_runtime_thread, quiet);
  tsan_unseen::begin();
}

ZIVIRAD_HOSTRT_TSAN_UNINSTRUMENTED runtime_call::~runtime_call() {
  if (caller_ == nullptr) return;
  tsan_unseen::end();
  __tsan_switch_to_fiber(caller_, quiet);
}
#endif  // ZIVIRAD_HOSTRT_TSAN

std::uintptr_t static_tls_bytes = 0;
__thread fast_barrier* fast_barrier_on = nullptr;

void fast_barrier_resumed(unsigned self) {
  const device_code_scope runtime(false);
  active_runner->resumed_slowly(self);
}

void fast_warp_complete(unsigned w) {
  const device_code_scope runtime(false);
  int group[32];
  active_runner->compute_warp(w, ~0u, group);
}

namespace {

void find_static_tls() { static_tls_bytes = static_tls_extent(); }

// A failed launch's error: a thread ended it, else its first failure.
cudaError_t launch_result(const launch_state& launch) {
  if (launch.ended.load()) return cudaErrorAssert;
  const cudaError_t e = launch.failures.error();
  if (e != cudaSuccess) return e;
  return launch.shared_too_large.load() ? cudaErrorInvalidValue : cudaErrorLaunchFailure;
}

}  // namespace

cudaError_t run_grid(const launch_shape& shape, thread_body body, const running_kernel* kernel,
                     grid_barrier_state* grid) {
  static std::once_flag tls_found;
  std::call_once(tls_found, find_static_tls);
  const scheduled_launch next = next_launch();
  launch_state launch{shape,  body, next.order, next.index, launch_serial.fetch_add(1, std::memory_order_relaxed),
                      kernel, grid};
  const std::uint64_t total = static_cast<std::uint64_t>(shape.grid.x) * shape.grid.y * shape.grid.z;
  const index_permutation shuffled(total, mix_seed(launch.order.seed, launch.number, ~std::uint64_t(0)));
  // The block at place i of the schedule's order.
  auto block_at = [&](std::uint64_t i) {
    if (launch.order.kind == schedule_kind::reverse) return total - 1 - i;
    if (launch.order.kind == schedule_kind::shuffle) return shuffled(i);
    return i;
  };
  if (grid != nullptr) {
    auto run_resident = [&](std::uint64_t b) {
      block_runner& r = this_thread_runner();
      r.begin_launch(launch);
      const block_scope scope(shape.grid, shape.block, kernel);
      try {
        r.run_block(b);
      } catch (const block_abandoned&) {
        throw;
      } catch (...) {
        launch.failures.note_current_exception(kernel);
        throw;
      }
    };
    const bool ran = run_resident_blocks(*grid, function_ref<std::uint64_t(std::uint64_t)>(block_at),
                                         function_ref<void(std::uint64_t)>(run_resident));
#ifdef ZIVIRAD_HOSTRT_TSAN
    __tsan_acquire(launch.tsan_done);
#endif  // ZIVIRAD_HOSTRT_TSAN
    if (ran) return cudaSuccess;
    return launch_result(launch);
  }
  // The pool counts in ints: a grid of more blocks runs them in chunks.
  const std::uint64_t per = (total + 0x7FFFFFFE) / 0x7FFFFFFF;
  const int items = static_cast<int>((total + per - 1) / per);
  auto run_item = [&](int item) {
    block_runner& r = this_thread_runner();
    r.begin_launch(launch);
    const block_scope scope(shape.grid, shape.block, kernel);
    const std::uint64_t begin = static_cast<std::uint64_t>(item) * per;
    const std::uint64_t end = std::min(total, begin + per);
    try {
      for (std::uint64_t i = begin; i < end; ++i) r.run_block(block_at(i));
    } catch (const block_abandoned&) {
      throw;  // the launch ended, or its failure was said
    } catch (...) {
      launch.failures.note_current_exception(kernel);
      throw;
    }
  };
  const bool ran = parallel_for(items, function_ref<void(int)>(run_item));
#ifdef ZIVIRAD_HOSTRT_TSAN
  __tsan_acquire(launch.tsan_done);
#endif  // ZIVIRAD_HOSTRT_TSAN
  if (ran) return cudaSuccess;
  return launch_result(launch);
}

namespace {

// Where a kernel thread on the worker's own stack goes when it ends its
// launch: the innermost run_until_ended of the thread.
struct launch_exit {
  std::jmp_buf jump;
  std::exception_ptr failure;  // thrown from there (fail_kernel_thread)
};
__thread launch_exit* exit_point = nullptr;

}  // namespace

bool run_until_ended(function_ref<void()> fn) {
  launch_exit here;
  struct restore {
    launch_exit* outer;
    ~restore() { exit_point = outer; }
  } const back{exit_point};
  exit_point = &here;
  // _setjmp keeps no signal mask: a jump here costs no system call.
  switch (_setjmp(here.jump)) {
    case 0: break;
    case 1: return false;
    default: std::rethrow_exception(here.failure);
  }
  fn();
  return true;
}

bool in_endable_kernel() { return exit_point != nullptr; }

void end_launch() {
  set_in_device(false);  // the frames that would put it back are left behind
  {
    ZIVIRAD_HOSTRT_RUNTIME_CALL;  // on a fiber, closed by its final switch
    block_runner* r = active_runner;
    if (r != nullptr && r->on_fiber()) {
      r->launch_ended();
      r->end_on_fiber(std::make_exception_ptr(block_abandoned{}));
    }
  }
  next_longjmp(exit_point->jump, 1);
}

thread_stack kernel_thread_stack() {
  if (exit_point == nullptr) return {};
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  if (r != nullptr && r->on_fiber()) return r->fiber_stack_now();
  return {0, reinterpret_cast<std::uintptr_t>(exit_point)};
}

void fail_kernel_thread(std::exception_ptr failure) {
  set_in_device(false);  // as end_launch: the frames that would put it back are left behind
  {
    ZIVIRAD_HOSTRT_RUNTIME_CALL;  // on a fiber, closed by its final switch
    block_runner* r = active_runner;
    if (r != nullptr && r->on_fiber()) r->end_on_fiber(std::move(failure));
  }
  exit_point->failure = std::move(failure);
  next_longjmp(exit_point->jump, 2);
}

void* dynamic_shared() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  return r != nullptr ? r->dynamic_shared() : nullptr;
}

void* static_shared(std::size_t bytes, std::size_t align) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  // Outside a kernel: this thread's arena, as for a block of one.
  return (r != nullptr ? *r : this_thread_runner()).static_shared(bytes, align);
}

// The device functions below run the runtime's code, which allocates from
// the host's heap, not the device heap: device_code_scope(false).

int block_barrier(block_op op, int predicate) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  const device_code_scope runtime(false);
  if (r != nullptr) return r->barrier(op, predicate);
  return op == block_sync ? 0 : predicate != 0;  // outside a kernel: a block of one
}

std::uint64_t warp_exchange(unsigned mask, warp_op op, std::uint64_t value, int arg, int width) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  const device_code_scope runtime(false);
  if (r != nullptr) return r->warp(mask, op, value, arg, width);
  return op == warp_ballot ? (value != 0) : value;  // outside a kernel: a warp of one
}

unsigned warp_active_mask() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  const device_code_scope runtime(false);
  return r != nullptr ? r->active_mask() : 1u;
}

std::uint64_t range_exchange(unsigned first, unsigned count, warp_op op, std::uint64_t value, int arg) {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  const device_code_scope runtime(false);
  if (r != nullptr) return r->range(first, count, op, value, arg);
  return op == warp_ballot ? (value != 0) : value;  // outside a kernel: a range of one
}

void grid_barrier() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  block_runner* r = active_runner;
  const device_code_scope runtime(false);
  if (r != nullptr) r->grid_sync();
}

bool grid_is_cooperative() {
  ZIVIRAD_HOSTRT_RUNTIME_CALL;
  const block_runner* r = active_runner;
  return r != nullptr && r->cooperative();
}

}  // namespace zivirad::hostrt::detail
