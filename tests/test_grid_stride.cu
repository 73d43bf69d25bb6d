// Grid-stride kernels: the lockstep executor of launch_grid_stride against the
// same ops run thread by thread through launch_kernel, the items each thread
// visits, and the launch checks.
#include "zivirad/platform.hpp"
#include "zivirad/vuvod_azerud.hpp"

#include "bits.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zivirad::test::bits_of;
using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;

// Every run gets the same device buffers: the items, two float and one int
// array of one entry per thread, each followed by a guard tail that no op may
// touch.
constexpr int guard = 40;

struct buffers {
  float* items;
  float* out1;
  float* out2;
  int* ints;
};

// ---- the ops ----

// Sum of the thread's items, in order, into partials (out1).
struct sum_op {
  buffers b;
  struct state {
    float acc;
  };
  ZIVIRAD_HD state start(int) const { return {0.0f}; }
  ZIVIRAD_HD void visit(state& s, int i) const { s.acc += b.items[i]; }
  ZIVIRAD_HD void finish(state& s, int g) const { b.out1[g] = s.acc; }
};

// Maximum (out1) and minimum (out2) of the thread's items: the first item
// sets both, later ones replace them by strict comparison; a thread without
// items writes nothing.
struct minmax_op {
  buffers b;
  struct state {
    float mx, mn;
    int seen;
  };
  ZIVIRAD_HD state start(int) const { return {0.0f, 0.0f, 0}; }
  ZIVIRAD_HD void visit(state& s, int i) const {
    const float v = b.items[i];
    if (!s.seen) {
      s.mx = v;
      s.mn = v;
      s.seen = 1;
      return;
    }
    if (v > s.mx) s.mx = v;
    if (v < s.mn) s.mn = v;
  }
  ZIVIRAD_HD void finish(state& s, int g) const {
    if (!s.seen) return;
    b.out1[g] = s.mx;
    b.out2[g] = s.mn;
  }
};

// Every item set to one value; no state to speak of.
struct fill_op {
  buffers b;
  float value;
  struct state {};
  ZIVIRAD_HD state start(int) const { return {}; }
  ZIVIRAD_HD void visit(state&, int i) const { b.items[i] = value; }
  ZIVIRAD_HD void finish(state&, int) const {}
};

// One 32-bit generator per thread, seeded from ints[g]: each item gets one
// uniform draw and the advanced state is stored back.
struct lcg_op {
  buffers b;
  struct state {
    int seed;
  };
  ZIVIRAD_HD state start(int g) const { return {b.ints[g]}; }
  ZIVIRAD_HD void visit(state& s, int i) const { b.items[i] = zivirad::dpr32_randf(&s.seed); }
  ZIVIRAD_HD void finish(state& s, int g) const { b.ints[g] = s.seed; }
};

// The same with normal draws: two steps and the library's logarithm and
// cosine per item.
struct normal_op {
  buffers b;
  struct state {
    int seed;
  };
  ZIVIRAD_HD state start(int g) const { return {b.ints[g]}; }
  ZIVIRAD_HD void visit(state& s, int i) const { b.items[i] = zivirad::dpr32_randnf(&s.seed); }
  ZIVIRAD_HD void finish(state& s, int g) const { b.ints[g] = s.seed; }
};

// The sum, naming the array it reads (the host executor fetches rows ahead).
struct sum_read_op : sum_op {
  ZIVIRAD_HD const float* read_items() const { return b.items; }
  ZIVIRAD_HD void visit(state& s, int i) const { s.acc += read_items()[i]; }
};

// Set-all and the uniform fill with item values: visit is the one store, and
// the host executor stores the values itself, with streaming stores.
struct fill_values_op : fill_op {
  ZIVIRAD_HD float* written_items() const { return b.items; }
  ZIVIRAD_HD float item_value(state&, int) const { return value; }
  ZIVIRAD_HD void visit(state& s, int i) const { written_items()[i] = item_value(s, i); }
};

// Set-all with one value for every item: the host executor fills the items in
// contiguous stretches instead of running the threads (the cuda backend has
// no such hook: there the op is fill_values_op).
struct fill_uniform_op : fill_values_op {
#if ZIVIRAD_BACKEND_HOST
  ZIVIRAD_HD float uniform_item_value() const { return value; }
#endif  // ZIVIRAD_BACKEND_HOST
};

struct lcg_values_op : lcg_op {
  ZIVIRAD_HD float* written_items() const { return b.items; }
  ZIVIRAD_HD float item_value(state& s, int) const { return zivirad::dpr32_randf(&s.seed); }
  ZIVIRAD_HD void visit(state& s, int i) const { written_items()[i] = item_value(s, i); }
};

template <class Op>
ZIVIRAD_KERNEL void thread_by_thread_kf(Op op, int n) {
  zivirad::grid_stride_thread(op, n);
}

// ---- running an op both ways on the same inputs ----

// offset: the items start that many floats past the start of their buffer,
// so their rows may start anywhere in a cache line.
struct shape {
  int nblocks, nthreads, n;
  const char* what;
  int offset = 0;
};

// Items of many magnitudes and signs, so any change in a thread's order of
// additions changes its sum's bits; -0, NaN and infinities for minmax.
std::vector<float> item_values(int n) {
  std::vector<float> v(std::size_t(n) + guard);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < v.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    const float mantissa = static_cast<float>(x >> 8) / 16777216.0f;
    const int exponent = static_cast<int>((x >> 3) % 40) - 20;
    v[i] = std::ldexp(x & 4 ? -mantissa : mantissa, exponent);
  }
  for (std::size_t i = 5; i < v.size(); i += 97) v[i] = -0.0f;
  for (std::size_t i = 11; i < v.size(); i += 131) v[i] = zivirad::test::float_from_bits(0x7FC01234u);
  for (std::size_t i = 23; i < v.size(); i += 173) v[i] = (i & 1) ? INFINITY : -INFINITY;
  return v;
}

// The bits of every buffer after one run, guards included.
struct outcome {
  std::vector<std::uint32_t> items, out1, out2, ints;
};

template <class T>
std::vector<std::uint32_t> bits(const std::vector<T>& v) {
  std::vector<std::uint32_t> out(v.size());
  std::memcpy(out.data(), v.data(), v.size() * sizeof(T));
  return out;
}

// Reports the first difference, with its place.
testing::AssertionResult same(const char* what, const std::vector<std::uint32_t>& got,
                              const std::vector<std::uint32_t>& want) {
  if (got.size() != want.size()) return testing::AssertionFailure() << what << ": sizes differ";
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i])
      return testing::AssertionFailure() << what << "[" << i << "]: 0x" << std::hex << got[i] << ", expected 0x"
                                         << want[i];
  return testing::AssertionSuccess();
}

enum class executor { lockstep, thread_by_thread };

template <class Op>
outcome run(executor how, const shape& s, Op op) {
  const std::size_t threads = std::size_t(s.nblocks) * s.nthreads;
  device_array<float> items(item_values(s.offset + s.n));
  device_array<float> out1(std::vector<float>(threads + guard, -7.5f));
  device_array<float> out2(std::vector<float>(threads + guard, 7.5f));
  std::vector<int> seeds(threads + guard);
  for (std::size_t g = 0; g < seeds.size(); ++g) seeds[g] = static_cast<int>(3 + 7919 * g);
  device_array<int> ints(seeds);
  op.b = buffers{items.get() + s.offset, out1.get(), out2.get(), ints.get()};
  if (how == executor::lockstep)
    zivirad::launch_grid_stride(op, s.nblocks, s.nthreads, s.n);
  else
    zivirad::launch_kernel(thread_by_thread_kf<Op>, s.nblocks, s.nthreads, op, s.n);
  EXPECT_TRUE(kernel_succeeded());
  return outcome{bits(items.to_host()), bits(out1.to_host()), bits(out2.to_host()), bits(ints.to_host())};
}

template <class Op>
void expect_lockstep_matches(const shape& s, const Op& op) {
  const outcome want = run(executor::thread_by_thread, s, op);
  const outcome got = run(executor::lockstep, s, op);
  EXPECT_TRUE(same("items", got.items, want.items));
  EXPECT_TRUE(same("out1", got.out1, want.out1));
  EXPECT_TRUE(same("out2", got.out2, want.out2));
  EXPECT_TRUE(same("ints", got.ints, want.ints));
  // Nothing before or beyond the items and the threads' entries was touched.
  const std::vector<std::uint32_t> fresh = bits(item_values(s.offset + s.n));
  for (int k = 0; k < s.offset; ++k) EXPECT_EQ(got.items[k], fresh[k]) << "item " << k << " before the first";
  for (int k = s.offset + s.n; k < s.offset + s.n + guard; ++k) EXPECT_EQ(got.items[k], fresh[k]) << "guard item " << k;
}

const shape shapes[] = {
    {1, 1, 37, "one block of one thread"},
    {3, 64, 50, "fewer items than threads"},
    {7, 33, 1000, "items not a multiple of the grid"},
    {4, 32, 4 * 32 * 9, "items a multiple of the grid"},
    {5, 16, 0, "no items"},
    {2, 1024, 2048 * 5 + 2047, "full blocks, last row one item short"},
    {10, 512, 10 * 512 * 7 + 123, "the sum's grid"},
    {256, 512, 256 * 512 * 3 + 1001, "the fill's grid"},
    {3, 64, 3 * 64 * 40 + 5, "many rows of few threads"},
    {64, 512, 64 * 512 * 36 + 333, "blocks of rows, several chunks to a slab"},
    {3, 345, 3 * 345 * 11 + 7, "long rows of a thread count not a multiple of 16"},
    {5, 48, 5 * 48 * 9 + 100, "rows of whole lines, items 3 floats past a line start", 3},
    {4, 128, 4 * 128 * 40 + 21, "rows of whole lines, items 13 floats past a line start", 13},
};

const int worker_counts[] = {1, 2, 8};

#if ZIVIRAD_BACKEND_HOST
// The lockstep passes compiled for baseline x86-64 and, where the processor
// has it, for AVX2; item values stored with streaming stores and without.
const bool wide_vectors[] = {false, true};
const long long streaming_thresholds[] = {0, 1LL << 50};

struct restore_avx2 {
  bool saved = zivirad::hostrt::grid_stride_avx2();
  ~restore_avx2() {
    zivirad::hostrt::set_grid_stride_avx2(saved);
    zivirad::hostrt::set_streaming_threshold(-1);
  }
};
#else   // !ZIVIRAD_BACKEND_HOST
const bool wide_vectors[] = {false};
const long long streaming_thresholds[] = {0};
#endif  // ZIVIRAD_BACKEND_HOST

TEST(GridStride, LockstepMatchesThreadByThreadBitForBit) {
#if ZIVIRAD_BACKEND_HOST
  const restore_avx2 restore;
#endif  // ZIVIRAD_BACKEND_HOST
  for (const long long threshold : streaming_thresholds)
    for (const bool wide : wide_vectors)
      for (const int workers : worker_counts) {
#if ZIVIRAD_BACKEND_HOST
        zivirad::hostrt::set_streaming_threshold(threshold);
        zivirad::hostrt::set_grid_stride_avx2(wide);
        zivirad::hostrt::set_worker_count(workers);
#endif  // ZIVIRAD_BACKEND_HOST
        for (const shape& s : shapes) {
          SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(s.nblocks) + " x " + std::to_string(s.nthreads) +
                       " threads, n = " + std::to_string(s.n) + ", " + std::to_string(workers) + " workers" +
                       (wide ? ", AVX2" : "") + (threshold == 0 ? ", streaming stores" : ""));
          {
            SCOPED_TRACE("sum");
            expect_lockstep_matches(s, sum_op{});
          }
          {
            SCOPED_TRACE("minmax");
            expect_lockstep_matches(s, minmax_op{});
          }
          {
            SCOPED_TRACE("fill");
            expect_lockstep_matches(s, fill_op{{}, -3.25f});
          }
          {
            SCOPED_TRACE("lcg");
            expect_lockstep_matches(s, lcg_op{});
          }
          {
            SCOPED_TRACE("normal");
            expect_lockstep_matches(s, normal_op{});
          }
          {
            SCOPED_TRACE("sum, read items named");
            expect_lockstep_matches(s, sum_read_op{});
          }
          {
            SCOPED_TRACE("fill, item values");
            expect_lockstep_matches(s, fill_values_op{{{}, -3.25f}});
          }
          {
            SCOPED_TRACE("fill, one item value");
            expect_lockstep_matches(s, fill_uniform_op{{{{}, -3.25f}}});
          }
          {
            SCOPED_TRACE("lcg, item values");
            expect_lockstep_matches(s, lcg_values_op{});
          }
        }
      }
}

// The sum's partials are the thread's items added in increasing order; the
// order of additions shows in the bits.
TEST(GridStride, SumAddsEachThreadsItemsInOrder) {
  const shape s{3, 40, 3 * 40 * 11 + 17, "sum"};
  const int stride = s.nblocks * s.nthreads;
  const std::vector<float> in = item_values(s.n);
  const outcome got = run(executor::lockstep, s, sum_op{});
  for (int g = 0; g < stride; ++g) {
    float acc = 0.0f;
    for (int i = g; i < s.n; i += stride) acc += in[i];
    EXPECT_EQ(got.out1[g], bits_of(acc)) << "thread " << g;
  }
}

// ---- which items each thread visits ----

// Records, for every item, how often it was visited, by which thread and as
// which of that thread's items; for every thread the number of its items and
// the index objects seen in start and finish.
struct trace_buffers {
  int* visits;
  int* owner;
  int* order;
  int* count;
  int* seen_index;
  int* seen_stride;
};

struct trace_op {
  trace_buffers b;
  struct state {
    int g, k, index;
  };
  ZIVIRAD_DEVICE static int own_index() { return static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); }
  ZIVIRAD_DEVICE state start(int g) const { return {g, 0, own_index()}; }
  ZIVIRAD_HD void visit(state& s, int i) const {
    b.visits[i] += 1;  // not atomic: an item visited by two threads is a fault anyway
    b.owner[i] = s.g;
    b.order[i] = s.k++;
  }
  ZIVIRAD_DEVICE void finish(state& s, int g) const {
    b.count[g] = s.k;
    b.seen_index[g] = s.index == own_index() ? s.index : -1;
    b.seen_stride[g] = static_cast<int>(gridDim.x * blockDim.x);
  }
};

TEST(GridStride, EveryItemOnceByItsThreadInOrder) {
  for (const executor how : {executor::lockstep, executor::thread_by_thread}) {
    for (const int workers : {1, 8}) {
#if ZIVIRAD_BACKEND_HOST
      zivirad::hostrt::set_worker_count(workers);
#endif  // ZIVIRAD_BACKEND_HOST
      for (const shape& s : shapes) {
        SCOPED_TRACE(std::string(how == executor::lockstep ? "lockstep, " : "thread by thread, ") + s.what + ", " +
                     std::to_string(workers) + " workers");
        const int stride = s.nblocks * s.nthreads;
        const std::vector<int> item_init(std::size_t(s.n) + guard, 0), thread_init(std::size_t(stride) + guard, -9);
        device_array<int> visits(item_init), owner(item_init), order(item_init);
        device_array<int> count(thread_init), seen_index(thread_init), seen_stride(thread_init);
        const trace_op op{{visits.get(), owner.get(), order.get(), count.get(), seen_index.get(), seen_stride.get()}};
        if (how == executor::lockstep)
          zivirad::launch_grid_stride(op, s.nblocks, s.nthreads, s.n);
        else
          zivirad::launch_kernel(thread_by_thread_kf<trace_op>, s.nblocks, s.nthreads, op, s.n);
        ASSERT_TRUE(kernel_succeeded());
        const std::vector<int> v = visits.to_host(), w = owner.to_host(), k = order.to_host();
        int faults = 0;
        for (int i = 0; i < s.n + guard && faults < 5; ++i) {
          const bool item = i < s.n;
          const bool ok = item ? v[i] == 1 && w[i] == i % stride && k[i] == i / stride : v[i] == 0 && w[i] == 0;
          if (!ok) {
            ADD_FAILURE() << "item " << i << ": " << v[i] << " visits, thread " << w[i] << ", order " << k[i];
            ++faults;
          }
        }
        const std::vector<int> c = count.to_host(), idx = seen_index.to_host(), st = seen_stride.to_host();
        for (int g = 0; g < stride + guard && faults < 10; ++g) {
          const bool thread = g < stride;
          const int items = g < s.n ? (s.n - 1 - g) / stride + 1 : 0;
          const bool ok =
              thread ? c[g] == items && idx[g] == g && st[g] == stride : c[g] == -9 && idx[g] == -9 && st[g] == -9;
          if (!ok) {
            ADD_FAILURE() << "thread " << g << ": " << c[g] << " items, index " << idx[g] << ", stride " << st[g];
            ++faults;
          }
        }
      }
    }
  }
}

// Item indices close to INT_MAX: each thread's last item and count are
// exact, with no overflow in the walk (UBSan watches the arithmetic).
struct last_item_op {
  int* count;
  int* last;
  struct state {
    int k, last;
  };
  ZIVIRAD_HD state start(int) const { return {0, -1}; }
  ZIVIRAD_HD void visit(state& s, int i) const {
    ++s.k;
    s.last = i;
  }
  ZIVIRAD_HD void finish(state& s, int g) const {
    count[g] = s.k;
    last[g] = s.last;
  }
};

TEST(GridStride, ItemsUpToIntMax) {
  const int nblocks = 64, nthreads = 1024, n = INT_MAX;
  const long long stride = static_cast<long long>(nblocks) * nthreads;
  device_array<int> count(std::vector<int>(stride, 0)), last(std::vector<int>(stride, 0));
  zivirad::launch_grid_stride(last_item_op{count.get(), last.get()}, nblocks, nthreads, n);
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<int> c = count.to_host(), l = last.to_host();
  int faults = 0;
  for (long long g = 0; g < stride && faults < 5; ++g) {
    const long long items = (n - 1 - g) / stride + 1;
    if (c[g] != items || l[g] != g + (items - 1) * stride) {
      ADD_FAILURE() << "thread " << g << ": " << c[g] << " items, last " << l[g];
      ++faults;
    }
  }
}

// ---- launch checks ----

#if ZIVIRAD_BACKEND_HOST && defined(__GNUC__) && !defined(__clang__)
// The host backend's test for types local to a function (refused at launch,
// as nvcc refuses them): namespace-scope types built from function types,
// member pointers and templates must pass it, local ones not.
void plain_function() {}
struct outer {
  void member();
  struct inner {};
};
template <class T>
struct holder {
  struct in {};
};
template <void (*F)()>
struct fn_holder {
  struct in {};
};
static_assert(!zivirad::detail::is_local_type<holder<void()>::in>());
static_assert(!zivirad::detail::is_local_type<fn_holder<&plain_function>::in>());
static_assert(!zivirad::detail::is_local_type<holder<int (outer::*)()>::in>());
static_assert(!zivirad::detail::is_local_type<holder<void (*)(outer::inner)>::in>());
static_assert(!zivirad::detail::is_local_type<decltype(&outer::member)>());
static_assert(!zivirad::detail::is_local_type<sum_op>());  // in an anonymous namespace

inline void local_types() {
  struct local {};
  static_assert(zivirad::detail::is_local_type<local>());
  static_assert(zivirad::detail::is_local_type<holder<local>::in>());
  static_assert(zivirad::detail::is_local_type<void (*)(const local*)>());
}
#endif  // ZIVIRAD_BACKEND_HOST && defined(__GNUC__) && !defined(__clang__)

TEST(GridStride, InvalidShapesFailLikeLaunchKernelAndTouchNothing) {
  for (const shape s :
       {shape{0, 32, 100, "no blocks"}, shape{-1, 32, 100, "negative blocks"}, shape{4, 0, 100, "no threads"},
        shape{4, -3, 100, "negative threads"}, shape{2, 1025, 100, "too many threads"}}) {
    SCOPED_TRACE(s.what);
    zivirad::launch_kernel(thread_by_thread_kf<lcg_op>, s.nblocks, s.nthreads, lcg_op{}, s.n);
    const cudaError_t kernel_error = cudaGetLastError();
    EXPECT_EQ(kernel_error, cudaErrorInvalidConfiguration);
    device_array<float> items(item_values(s.n));
    device_array<int> ints(std::vector<int>(64, 5));
    lcg_op op{{items.get(), nullptr, nullptr, ints.get()}};
    zivirad::launch_grid_stride(op, s.nblocks, s.nthreads, s.n);
    EXPECT_EQ(cudaGetLastError(), kernel_error);
    EXPECT_TRUE(same("items", bits(items.to_host()), bits(item_values(s.n))));
    EXPECT_EQ(ints.to_host(), std::vector<int>(64, 5));
  }
}

#if ZIVIRAD_BACKEND_HOST
// The host executor's own failure paths, reported as launch_kernel reports
// them.

struct throwing_op {
  int at;
  struct state {};
  state start(int) const { return {}; }
  void visit(state&, int i) const {
    if (i == at) throw std::runtime_error("op fault");
  }
  void finish(state&, int) const {}
};

TEST(GridStride, AnExceptionBecomesALaunchFailure) {
  for (const int workers : {1, 4}) {
    zivirad::hostrt::set_worker_count(workers);
    zivirad::launch_grid_stride(throwing_op{777}, 8, 64, 5000);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(blockIdx.x, 0u);  // the index objects are reset even so
    EXPECT_EQ(threadIdx.x, 0u);
    EXPECT_EQ(blockDim.x, 1u);
    zivirad::launch_grid_stride(throwing_op{-1}, 8, 64,
                                5000);  // the pool still works
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  }
}

std::jmp_buf host_point;

// Item `at` jumps to host_point; every item jumps back into its own visit
// once first.
struct jumping_op {
  int at;
  int* visits;
  struct state {};
  state start(int) const { return {}; }
  void visit(state&, int i) const {
    std::jmp_buf here;
    volatile int jumps = 0;  // changed between setjmp and longjmp
    if (setjmp(here) == 0) {
      jumps = jumps + 1;
      std::longjmp(here, 1);
    }
    if (i == at) std::longjmp(host_point, 1);
    visits[i] = jumps;
  }
  void finish(state&, int) const {}
};

TEST(GridStride, ALongjmpOutOfAVisitBecomesALaunchFailure) {
  device_array<int> visits(5000);
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    zivirad::hostrt::set_worker_count(workers);
    volatile int jumped = 0;  // changed between setjmp and longjmp
    testing::internal::CaptureStderr();
    if (setjmp(host_point) == 0)
      zivirad::launch_grid_stride(jumping_op{777, visits.get()}, 8, 64, 5000);
    else
      jumped = jumped + 1;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(jumped, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_NE(err.find(", in a grid-stride visit: longjmp out of the kernel, to a point outside its thread\n"),
              std::string::npos)
        << err;
    visits.upload(std::vector<int>(5000, 0));
    zivirad::launch_grid_stride(jumping_op{-1, visits.get()}, 8, 64, 5000);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(visits.to_host(), std::vector<int>(5000, 1));
  }
}

// An op that wrongly reads the index objects in visit, as the usual global
// index: it must never get a real thread's index there, whatever the split.
struct index_in_visit_op {
  int* global;  // per item: blockIdx.x * blockDim.x + threadIdx.x as seen in visit
  unsigned* block;
  unsigned* thread;
  struct state {};
  state start(int) const { return {}; }
  void visit(state&, int i) const {
    global[i] = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    block[i] = blockIdx.x;
    thread[i] = threadIdx.x;
  }
  void finish(state&, int) const {}
};

TEST(GridStride, IndexObjectsInVisitAreNoThreadsIndex) {
  for (const int workers : {1, 8}) {
    zivirad::hostrt::set_worker_count(workers);
    for (const shape& s : shapes) {
      SCOPED_TRACE(std::string(s.what) + ", " + std::to_string(workers) + " workers");
      device_array<int> global(std::vector<int>(s.n, 0));
      device_array<unsigned> block(std::vector<unsigned>(s.n, 0)), thread(std::vector<unsigned>(s.n, 0));
      zivirad::launch_grid_stride(index_in_visit_op{global.get(), block.get(), thread.get()}, s.nblocks, s.nthreads,
                                  s.n);
      ASSERT_TRUE(kernel_succeeded());
      const std::vector<int> g = global.to_host();
      const std::vector<unsigned> b = block.to_host(), t = thread.to_host();
      int faults = 0;
      for (int i = 0; i < s.n && faults < 5; ++i) {
        if (g[i] != INT_MIN || b[i] < static_cast<unsigned>(s.nblocks) || t[i] < static_cast<unsigned>(s.nthreads)) {
          ADD_FAILURE() << "item " << i << ": global index " << g[i] << ", blockIdx.x " << b[i] << ", threadIdx.x "
                        << t[i];
          ++faults;
        }
      }
    }
  }
}

void nested_kf(cudaError_t* result, int* items) {
  zivirad::launch_grid_stride(fill_op{{reinterpret_cast<float*>(items), nullptr, nullptr, nullptr}, 1.0f}, 1, 4, 4);
  *result = cudaGetLastError();
}

TEST(GridStride, LaunchFromInsideAKernelIsRefused) {
  device_array<cudaError_t> result(std::vector<cudaError_t>{cudaSuccess});
  device_array<int> items(std::vector<int>(4, 0));
  zivirad::launch_kernel(nested_kf, 1, 1, result.get(), items.get());
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(result.to_host(), std::vector<cudaError_t>{cudaErrorNotSupported});
  EXPECT_EQ(items.to_host(), std::vector<int>(4, 0));
}

// Every thread's start makes a refused launch and leaves the error pending:
// it stays inside the kernel, the host sees a clean launch.
struct nested_launch_op {
  struct state {};
  state start(int) const {
    zivirad::launch_grid_stride(fill_op{{nullptr, nullptr, nullptr, nullptr}, 1.0f}, 1, 1, 0);
    return {};
  }
  void visit(state&, int) const {}
  void finish(state&, int) const {}
};

TEST(GridStride, ErrorsInsideAKernelStayThere) {
  for (const int workers : {1, 4}) {
    zivirad::hostrt::set_worker_count(workers);
    zivirad::launch_grid_stride(nested_launch_op{}, 8, 64, 1000);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << workers << " workers";
  }
}

// ---- the device memory an op names, checked before it runs ----

// Sets its items to 1 and names one more pointer, which it never uses.
struct named_op {
  float* items;
  const void* other;
  struct state {};
  ZIVIRAD_HD state start(int) const { return {}; }
  ZIVIRAD_HD void visit(state&, int i) const { items[i] = 1.0f; }
  ZIVIRAD_HD void finish(state&, int) const {}
  std::array<const void*, 2> device_pointers() const { return {items, other}; }
};

// The same through its written items, and a sum through its read items.
struct written_op {
  float* items;
  struct state {};
  ZIVIRAD_HD state start(int) const { return {}; }
  ZIVIRAD_HD void visit(state& s, int i) const { items[i] = item_value(s, i); }
  ZIVIRAD_HD void finish(state&, int) const {}
  ZIVIRAD_HD float* written_items() const { return items; }
  ZIVIRAD_HD float item_value(state&, int) const { return 1.0f; }
};

struct read_op {
  const float* items;
  float* sums;
  struct state {
    float acc;
  };
  ZIVIRAD_HD state start(int) const { return {0.0f}; }
  ZIVIRAD_HD void visit(state& s, int i) const { s.acc += items[i]; }
  ZIVIRAD_HD void finish(state& s, int g) const { sums[g] = s.acc; }
  ZIVIRAD_HD const float* read_items() const { return items; }
  std::array<const void*, 1> device_pointers() const { return {sums}; }
};

// An op's named pointers must each be null, inside a live allocation or at its
// end; its read or written items [0, n) must lie inside one. Otherwise the
// launch runs nothing and fails with cudaErrorIllegalAddress, as the GPU
// would once the kernel touched them.
TEST(GridStride, TheDeviceMemoryAnOpNamesIsCheckedBeforeItRuns) {
  constexpr int n = 256, threads = 64;
  device_array<float> items(std::vector<float>(n, 0.0f));
  device_array<float> sums(std::vector<float>(threads, 0.0f));
  std::vector<float> host(n, 0.0f);
  float* const d = items.get();
  struct row {
    const char* what;
    std::function<void()> launch;
    bool legal;
  };
  for (const row& r : {
           row{"named null",
               [&] {
                 zivirad::launch_grid_stride(named_op{d, nullptr}, 2, 32, n);
               },
               true},
           row{"named end",
               [&] {
                 zivirad::launch_grid_stride(named_op{d, d + n}, 2, 32, n);
               },
               true},
           row{"named host",
               [&] {
                 zivirad::launch_grid_stride(named_op{d, host.data()}, 2, 32, n);
               },
               false},
           row{"named past the end",
               [&] {
                 zivirad::launch_grid_stride(named_op{d, d + n + 1}, 2, 32, n);
               },
               false},
           row{"written items", [&] { zivirad::launch_grid_stride(written_op{d}, 2, 32, n); }, true},
           row{"written items on the host", [&] { zivirad::launch_grid_stride(written_op{host.data()}, 2, 32, n); },
               false},
           row{"written items past the end", [&] { zivirad::launch_grid_stride(written_op{d + 1}, 2, 32, n); }, false},
           row{"read items",
               [&] {
                 zivirad::launch_grid_stride(read_op{d, sums.get()}, 2, 32, n);
               },
               true},
           row{"read items null",
               [&] {
                 zivirad::launch_grid_stride(read_op{nullptr, sums.get()}, 2, 32, n);
               },
               false},
           row{"read items past the end",
               [&] {
                 zivirad::launch_grid_stride(read_op{d, sums.get()}, 2, 32, n + 1);
               },
               false},
           row{"named sums on the host",
               [&] {
                 zivirad::launch_grid_stride(read_op{d, host.data()}, 2, 32, n);
               },
               false},
       }) {
    SCOPED_TRACE(r.what);
    items.upload(std::vector<float>(n, 0.0f));
    r.launch();
    if (r.legal) {
      EXPECT_TRUE(kernel_succeeded());
      continue;
    }
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    cudaGetLastError();
    EXPECT_EQ(items.to_host(), std::vector<float>(n, 0.0f));
    EXPECT_EQ(sums.to_host(), std::vector<float>(threads, 0.0f));
    EXPECT_EQ(host, std::vector<float>(n, 0.0f));
    zivirad::hostrt::reset();
  }
}
#endif  // ZIVIRAD_BACKEND_HOST

}  // namespace
