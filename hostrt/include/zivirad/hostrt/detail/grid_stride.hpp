// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// the host backend's executor of grid-stride ops, for
// zivirad::launch_grid_stride. Templates, since ops are instantiated in the
// user's files; the rest is in hostrt/src/grid_stride.cpp.
//
// A launch of S = nblocks * nthreads threads over n items is split into
// slabs of consecutive threads; the slabs run on the worker pool, each as one
// part of a hostrt launch (one slab per worker where one worker runs). Row k
// holds item k * S + g for thread g, so a slab's items of one row are
// contiguous. A slab holds its threads' states in an array: all threads
// start, then the slab walks its rows in blocks; within a block, chunks of
// threads whose states fit the L1 cache take them through the block's rows in
// turn, a few rows per pass, so the slab's memory is read once and in order;
// then all finish. Each thread still visits its own items in increasing order
// with its own state, so the bits are those of thread-by-thread execution for
// any split and any worker count.
//
// blockIdx and threadIdx hold the thread's indices in start and finish. In
// the passes they hold values no thread has: blockIdx.x is 0xFFFFFFFF and
// threadIdx.x is 0x80000000 + blockDim.x, so the usual global index
// blockIdx.x * blockDim.x + threadIdx.x is 0x80000000 (INT_MIN as an int),
// and an op that wrongly reads them in visit addresses memory far outside its
// buffers instead of giving quietly wrong results.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/grid_stride.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/detail/launch.hpp"
#include "zivirad/hostrt/detail/stream_copy.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace zivirad::hostrt::detail {

// ---- in the executor's source ----

// The split of a launch's threads: `ranges` slabs of `width` threads (the
// last may be shorter), each walked in chunks of at most `chunk` threads.
struct grid_stride_split {
  long long width;
  int ranges;
  int chunk;
};
// The split for `threads` threads (>= 1) with states of state_size bytes on
// `workers` workers; a pure function. The slab count is a multiple of the
// worker count where there are enough threads, so that the pool, which hands
// each party a contiguous share of the parts first (parallel_for in
// detail/pool.hpp), gives every worker the same number of slabs and they end
// together.
grid_stride_split split_grid_stride(long long threads, std::size_t state_size, int workers);

// Room for bytes of states on the calling thread, aligned to
// grid_stride_alignment, kept from launch to launch.
inline constexpr std::size_t grid_stride_alignment = cache_line_bytes;
void* grid_stride_storage(std::size_t bytes);

// ---- the op's optional knobs ----

// read_items(): the array visit(s, i) reads item i from; the passes fetch the
// rows ahead where a chunk's piece of a row is too short for the processor's
// own prefetcher.
template <class Op, class = void>
struct has_read_items : std::false_type {};
template <class Op>
struct has_read_items<Op, std::void_t<decltype(std::declval<const Op&>().read_items())>> : std::true_type {};

// written_items() and item_value(s, i): visit(s, i) only stores
// item_value(s, i) at written_items()[i]; where the launch writes more than
// the caches hold (streams() in detail/stream_copy.hpp), the passes store the
// values themselves, with streaming stores.
template <class Op, class = void>
struct has_item_values : std::false_type {};
template <class Op>
struct has_item_values<
    Op, std::void_t<decltype(std::declval<const Op&>().written_items()),
                    decltype(std::declval<const Op&>().item_value(std::declval<typename Op::state&>(), 0))>>
    : std::true_type {};

// uniform_item_value(), with item values: every item [0, n) gets this one
// value, whichever thread stores it. Where the launch stores plainly, it then
// fills the items in contiguous stretches, one a part, as a fill of the array
// does, and runs no thread: a grid of many threads has each worker store a
// short piece of every row, and the cores storing such pieces at once write
// slower. Where it streams, it takes the streamed passes, whose stores (then
// staged) write faster than a plain loop of streaming stores. Both are
// measured in bench_grid_stride (bench/README.md).
template <class Op, class = void>
struct has_uniform_item_value : std::false_type {};
template <class Op>
struct has_uniform_item_value<Op, std::void_t<decltype(std::declval<const Op&>().uniform_item_value())>>
    : has_item_values<Op> {};

// ---- the device memory an op names, checked before it runs ----

template <class Op, class = void>
struct has_written_items : std::false_type {};
template <class Op>
struct has_written_items<Op, std::void_t<decltype(std::declval<const Op&>().written_items())>> : std::true_type {};

// device_pointers(): a std::array of the op's other pointers.
template <class Op, class = void>
struct has_device_pointers : std::false_type {};
template <class Op>
struct has_device_pointers<Op, std::void_t<decltype(std::declval<const Op&>().device_pointers())>> : std::true_type {};

template <class Op, bool = has_device_pointers<Op>::value>
inline constexpr std::size_t named_pointer_count = 0;
template <class Op>
inline constexpr std::size_t named_pointer_count<Op, true> =
    std::tuple_size<std::decay_t<decltype(std::declval<const Op&>().device_pointers())>>::value;

template <std::size_t N>
struct op_memory {
  device_range range[N == 0 ? 1 : N];
  std::size_t count = 0;
};

// The read and written items [0, n) and the named pointers of an op.
template <class Op>
op_memory<2 + named_pointer_count<Op>> op_device_memory(const Op& op, int n) {
  op_memory<2 + named_pointer_count<Op>> out{};
  auto items = [&out, n](const auto* p) {
    if (n > 0) out.range[out.count++] = {reinterpret_cast<std::uintptr_t>(p), sizeof(*p) * static_cast<std::size_t>(n)};
  };
  if constexpr (has_read_items<Op>::value) items(op.read_items());
  if constexpr (has_written_items<Op>::value) items(op.written_items());
  if constexpr (has_device_pointers<Op>::value)
    for (const void* p : op.device_pointers()) out.range[out.count++] = {reinterpret_cast<std::uintptr_t>(p), 0};
  return out;
}

// The kernel's name for the fault handler: "[with Op = ...]" in it.
template <class Op>
const char* grid_stride_signature() {
  return __PRETTY_FUNCTION__;
}

// ---- the passes ----

// Rows per pass: several streams of items in flight, and the loads and stores
// of a larger state spread over more items; few enough for the compiler to
// vectorise the pass.
template <class Op>
inline constexpr int grid_stride_rows = sizeof(typename Op::state) > 4 ? 8 : 4;

// Rows of a block: a slab's chunks take their states through this many rows
// in turn, so a chunk's states come back from the cache once per block.
inline constexpr long long grid_stride_block_rows = 32;
static_assert(grid_stride_block_rows % 8 == 0, "blocks of whole passes");

// Rows between the pass and the rows it prefetches, and the longest piece of
// a row (in bytes) that is prefetched: longer ones the processor fetches ahead
// on its own.
inline constexpr int prefetch_rows_ahead = 8;
inline constexpr long long prefetch_piece_bytes = 4096;

// The items of type T (or T&) in a cache line, at least one.
template <class T>
inline constexpr int items_per_line = sizeof(T) >= cache_line_bytes ? 1
                                                                    : static_cast<int>(cache_line_bytes / sizeof(T));

// Along longer pieces, each of the pass's rows is fetched this many bytes
// ahead, non-temporally: the items streaming through the L1 cache evict the
// states there, which would then come back from L2 every pass (the distance
// was chosen in bench_grid_stride; bench/README.md).
inline constexpr long long row_prefetch_bytes = 1024;

// Along those pieces a step of the pass takes this many bytes of its rows
// together, their lines fetched ahead together: with a line of each row per
// step the loop spends more instructions per byte read, and reads slower
// (the step was chosen in bench_grid_stride; bench/README.md).
inline constexpr long long pass_step_bytes = 1024;

// The values of threads [t0, t0 + m) in the pass's rows: out[r][t] is thread
// t0 + t's value in row r, each thread taking its state through the rows.
template <int rows, int width, class Op, class Item>
[[gnu::always_inline]] inline void grid_stride_item_values(const Op& o, typename Op::state* states, const int* row,
                                                           int t0, int m, Item (&out)[rows][width]) {
  for (int t = 0; t < m; ++t) {
    typename Op::state s = states[t0 + t];
    for (int r = 0; r < rows; ++r) out[r][t] = o.item_value(s, row[r] + t0 + t);
    states[t0 + t] = s;
  }
}

// Threads [lo, hi) of a pass of an op with item values, staged (the threads
// outside the whole lines of grid_stride_pass_streamed, or all of them where
// the rows start at different offsets in their lines): each thread's values of
// the pass's rows go to a staging block on the stack, a slice of threads at a
// time, and from there to the items. Slices of 256 bytes a row (grid_stride_slice_bytes):
// the values of the next slice are computed while the streaming stores of this
// one drain (slices of 2 KB left memory idle while they were computed;
// bench_grid_stride, bench/README.md).
inline constexpr std::size_t grid_stride_slice_bytes = 256;
template <int rows, bool avx2, class Op>
[[gnu::always_inline]] inline void grid_stride_pass_staged(const Op& o, typename Op::state* states, const int* row,
                                                           int lo, int hi) {
  using item = std::remove_reference_t<decltype(*o.written_items())>;
  constexpr int slice =
      sizeof(item) >= grid_stride_slice_bytes ? 1 : static_cast<int>(grid_stride_slice_bytes / sizeof(item));
  alignas(cache_line_bytes) item stage[rows][slice];
  item* const items = o.written_items();
  for (int t0 = lo; t0 < hi; t0 += slice) {
    const int m = hi - t0 < slice ? hi - t0 : slice;
    grid_stride_item_values(o, states, row, t0, m, stage);
    for (int r = 0; r < rows; ++r) {
#if defined(__x86_64__) && defined(__GNUC__)
      if constexpr (avx2) {
        stream_copy_avx2(items + row[r] + t0, stage[r], sizeof(item) * static_cast<std::size_t>(m));
        continue;
      }
#endif  // defined(__x86_64__) && defined(__GNUC__)
      stream_copy(items + row[r] + t0, stage[r], sizeof(item) * static_cast<std::size_t>(m));
    }
  }
}

// One pass of an op with item values: a line of threads at a time takes its
// states through the pass's rows, and each row's line of values goes straight
// to its items with streaming stores, the values kept in registers where the
// op's item_value vectorises; the threads before the first whole line and
// after the last are staged. Where the rows start at different offsets in
// their lines, all are staged. (A line at a time writes as fast as a loop
// of streaming stores, staging everything does not; bench_grid_stride,
// bench/README.md.)
template <int rows, bool avx2, class Op>
[[gnu::always_inline]] inline void grid_stride_pass_streamed(const Op& o, typename Op::state* states, const int* row,
                                                             int count) {
  using item = std::remove_reference_t<decltype(*o.written_items())>;
  static_assert(std::is_trivially_copyable_v<item> && std::is_trivially_default_constructible_v<item>,
                "written_items() must point to trivially copyable, trivially constructible items");
  int lo = 0, hi = 0;  // the whole lines: threads [lo, hi)
  item* const items = o.written_items();
  if constexpr (cache_line_bytes % sizeof(item) == 0) {
    constexpr int line = static_cast<int>(cache_line_bytes / sizeof(item));
    auto offset = [&](int r) { return reinterpret_cast<std::uintptr_t>(items + row[r]) % cache_line_bytes; };
    bool common = offset(0) % sizeof(item) == 0;
    for (int r = 1; r < rows; ++r) common = common && offset(r) == offset(0);
    if (common) {
      lo = static_cast<int>((cache_line_bytes - offset(0)) % cache_line_bytes / sizeof(item));
      lo = lo < count ? lo : count;
      hi = lo + (count - lo) / line * line;
    }
    grid_stride_pass_staged<rows, avx2>(o, states, row, 0, lo);
    item* to[rows];  // local: the streaming stores may alias row
    for (int r = 0; r < rows; ++r) to[r] = items + row[r];
    for (int t0 = lo; t0 < hi; t0 += line) {
      alignas(cache_line_bytes) item values[rows][line];
      grid_stride_item_values(o, states, row, t0, line, values);
      for (int r = 0; r < rows; ++r) {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (avx2) {
          stream_line_avx2(to[r] + t0, values[r]);
          continue;
        }
#endif  // defined(__x86_64__) && defined(__GNUC__)
        stream_line(to[r] + t0, values[r]);
      }
    }
  }
  grid_stride_pass_staged<rows, avx2>(o, states, row, hi, count);
}

// The same as a function of its own, for baseline x86-64 and for AVX2 (called
// once per pass; flattened, so that the values of a line stay in registers
// through the AVX2 streaming stores).
template <int rows, class Op>
void grid_stride_pass_streamed_baseline(const Op& o, typename Op::state* states, const int* row, int count) {
  grid_stride_pass_streamed<rows, false>(o, states, row, count);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <int rows, class Op>
[[gnu::target("avx2"), gnu::flatten]] void grid_stride_pass_streamed_avx2(const Op& o, typename Op::state* states,
                                                                          const int* row, int count) {
  grid_stride_pass_streamed<rows, true>(o, states, row, count);
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// Passes of `rows` whole rows over `count` threads from the row that starts
// at item base on, while every thread has an item in each of them below end:
// each thread takes its state through its `rows` items before the next
// thread. n bounds the rows fetched ahead. Returns the base of the first row
// left.
template <int rows, bool avx2, class Op>
[[gnu::always_inline]] inline long long grid_stride_passes(const Op& o, typename Op::state* __restrict states,
                                                           long long base, int count, long long stride, long long end,
                                                           int n, bool streaming) {
  [[maybe_unused]] bool prefetch = false;
  if constexpr (has_read_items<Op>::value)
    prefetch = count * static_cast<long long>(sizeof(*o.read_items())) < prefetch_piece_bytes;
  for (; base + (rows - 1) * stride + count <= end; base += rows * stride) {
    int row[rows];
    for (int r = 0; r < rows; ++r) row[r] = static_cast<int>(base + r * stride);
    if constexpr (has_read_items<Op>::value) {
      const long long ahead = base + prefetch_rows_ahead * stride;
      if (prefetch && ahead + (rows - 1) * stride + count <= n) {
        const auto* items = o.read_items();
        constexpr int line = items_per_line<decltype(*items)>;
        for (int r = 0; r < rows; ++r)
          for (int t = 0; t < count; t += line) __builtin_prefetch(items + ahead + r * stride + t);
      }
    }
    if constexpr (has_item_values<Op>::value) {
      if (streaming) {
#if defined(__x86_64__) && defined(__GNUC__)
        if constexpr (avx2) {
          grid_stride_pass_streamed_avx2<rows>(o, states, row, count);
          continue;
        }
#endif  // defined(__x86_64__) && defined(__GNUC__)
        grid_stride_pass_streamed_baseline<rows>(o, states, row, count);
        continue;
      }
    }
    auto visit_rows = [&](int t) {
      typename Op::state s = states[t];
      for (int r = 0; r < rows; ++r) o.visit(s, row[r] + t);
      states[t] = s;
    };
    int t = 0;
    if constexpr (has_read_items<Op>::value) {
      if (!prefetch) {
        // A step of each row at a time, its lines fetched ahead: within the
        // chunk's piece, or on into the next rows where the piece is a whole
        // row (fetching the last kilobyte of each row ahead reads faster;
        // bench_grid_stride); the piece's end a line at a time.
        const auto* items = o.read_items();
        constexpr int line = items_per_line<decltype(*items)>;
        constexpr int ahead = static_cast<int>((row_prefetch_bytes + sizeof(*items) - 1) / sizeof(*items));
        constexpr long long per_row = pass_step_bytes / rows / static_cast<long long>(sizeof(*items));
        constexpr int step = per_row > line ? static_cast<int>(per_row) / line * line : line;
        const long long reach = count == stride ? n - row[rows - 1] : count;
        for (; t + step <= count && t + step - line + ahead < reach; t += step) {
          for (int l = 0; l < step; l += line)
            for (int r = 0; r < rows; ++r) __builtin_prefetch(items + row[r] + t + l + ahead, 0, 0);
          for (int k = t; k < t + step; ++k) visit_rows(k);
        }
        for (; t + line <= count; t += line) {
          if (t + ahead < reach)
            for (int r = 0; r < rows; ++r) __builtin_prefetch(items + row[r] + t + ahead, 0, 0);
          for (int k = t; k < t + line; ++k) visit_rows(k);
        }
      }
    }
    for (; t < count; ++t) visit_rows(t);
  }
  // The streaming stores done before the chunk's states go on.
  if constexpr (has_item_values<Op>::value)
    if (streaming) stream_fence();
  return base;
}

template <class Op>
long long grid_stride_passes_baseline(const Op& o, typename Op::state* __restrict states, long long base, int count,
                                      long long stride, long long end, int n, bool streaming) {
  return grid_stride_passes<grid_stride_rows<Op>, false>(o, states, base, count, stride, end, n, streaming);
}

// The same passes compiled for AVX2: twice the vector width for ops whose visit
// is arithmetic (the random fills are bound by it at baseline x86-64). No
// fused multiply-add, so the bits are the same.
#if defined(__x86_64__) && defined(__GNUC__)
template <class Op>
[[gnu::target("avx2")]] long long grid_stride_passes_avx2(const Op& o, typename Op::state* __restrict states,
                                                          long long base, int count, long long stride, long long end,
                                                          int n, bool streaming) {
  return grid_stride_passes<grid_stride_rows<Op>, true>(o, states, base, count, stride, end, n, streaming);
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// The grid threads [first, first + count) in lockstep: all start, then the
// rows in which every one has an item, in blocks, a chunk of threads at a
// time within a block; then the last row (its tail threads may have no item),
// then all finish. states has room for count states.
template <class Op>
void grid_stride_slab(const Op& op, long long first, int count, int chunk, int nthreads, long long stride, int n,
                      typename Op::state* states, bool streaming) {
  using state = typename Op::state;
  const Op o = op;  // a local copy: nothing stored through the items aliases it
  auto enter_thread = [nthreads](long long g) {
    set_thread_indices(static_cast<unsigned>(g / nthreads), static_cast<unsigned>(g % nthreads));
  };
  for (int t = 0; t < count; ++t) {
    enter_thread(first + t);
    ::new (static_cast<void*>(states + t)) state(o.start(static_cast<int>(first + t)));
  }
  set_no_thread_indices(static_cast<unsigned>(nthreads));
  note_grid_threads(first, count);
  const long long full_rows = n - first >= count ? (n - first - count) / stride + 1 : 0;
  for (long long r0 = 0; r0 < full_rows; r0 += grid_stride_block_rows) {
    const long long r1 = full_rows - r0 < grid_stride_block_rows ? full_rows : r0 + grid_stride_block_rows;
    for (int c = 0; c < count; c += chunk) {
      const int width = count - c < chunk ? count - c : chunk;
      state* const s = states + c;
      const long long end = first + c + (r1 - 1) * stride + width;  // past the chunk's last item of the block
#if defined(__x86_64__) && defined(__GNUC__)
      long long base =
          hostrt::grid_stride_avx2()
              ? grid_stride_passes_avx2(o, s, first + c + r0 * stride, width, stride, end, n, streaming)
              : grid_stride_passes_baseline(o, s, first + c + r0 * stride, width, stride, end, n, streaming);
#else                                     // !(defined(__x86_64__) && defined(__GNUC__))
      long long base = grid_stride_passes_baseline(o, s, first + c + r0 * stride, width, stride, end, n, streaming);
#endif                                    // defined(__x86_64__) && defined(__GNUC__)
      for (; base < end; base += stride)  // the block's rows left, one at a time
        for (int t = 0; t < width; ++t) o.visit(s[t], static_cast<int>(base) + t);
    }
  }
  const long long last = first + full_rows * stride;  // the one row left, if any
  if (last < n) {
    const int items = n - last < count ? static_cast<int>(n - last) : count;
    for (int t = 0; t < items; ++t) o.visit(states[t], static_cast<int>(last) + t);
  }
  for (int t = 0; t < count; ++t) {
    enter_thread(first + t);
    o.finish(states[t], static_cast<int>(first + t));
  }
}

// ---- the fill of an op with one item value ----

// Sets items [0, count) to value with plain stores.
template <class T>
[[gnu::always_inline]] inline void fill_items(T* items, std::size_t count, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>, "written_items() must point to trivially copyable items");
  for (std::size_t k = 0; k < count; ++k) items[k] = value;
}

template <class T>
void fill_items_baseline(T* items, std::size_t count, const T& value) {
  fill_items(items, count, value);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <class T>
[[gnu::target("avx2")]] void fill_items_avx2(T* items, std::size_t count, const T& value) {
  fill_items(items, count, value);
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// The first item of stretch r of `parts` over n items: an even share, moved
// back to the start of a cache line where items tile lines, so that no two
// workers write one line.
template <class T>
long long fill_stretch_start(const T* items, long long n, int parts, int r) {
  if (r >= parts) return n;
  long long k = n * r / parts;
  if constexpr (cache_line_bytes % sizeof(T) == 0) {
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(items + k);
    if (at % sizeof(T) == 0) k -= static_cast<long long>(at % cache_line_bytes / sizeof(T));
  }
  return k < 0 ? 0 : k;
}

// kernel: the named kernel the launch stands for, or null (a fault then
// names the op).
template <class Op>
void run_grid_stride(const Op& op, int nblocks, int nthreads, int n, const void* kernel) {
  using state = typename Op::state;
  static_assert(alignof(state) <= grid_stride_alignment, "grid-stride state over-aligned");
  const Op params = op;
  const long long threads = static_cast<long long>(nblocks) * nthreads;
  const int workers = hostrt::worker_count();
  const grid_stride_split split = split_grid_stride(nblocks > 0 && nthreads > 0 ? threads : 1, sizeof(state), workers);
  bool streaming = false;
  if constexpr (has_item_values<Op>::value)
    streaming = n > 0 && streams(static_cast<std::size_t>(n) * sizeof(*params.written_items()), workers);
  const auto memory = op_device_memory(params, n);
  const launch_identity identity =
      kernel != nullptr ? launch_identity{kernel, nullptr} : launch_identity{nullptr, grid_stride_signature<Op>()};
  if constexpr (has_uniform_item_value<Op>::value) {
    if (threads > 0 && !streaming) {
      using item = std::remove_reference_t<decltype(*params.written_items())>;
      item* const items = params.written_items();
      const item value = params.uniform_item_value();
      auto fill_stretch = [&](int r) {
        const long long lo = fill_stretch_start(items, n, split.ranges, r);
        const long long hi = fill_stretch_start(items, n, split.ranges, r + 1);
        if (hi <= lo) return;
        // A fault names the threads whose items these are.
        set_no_thread_indices(static_cast<unsigned>(nthreads));
        if (hi - lo < threads && lo % threads + (hi - lo) <= threads)
          note_grid_threads(lo % threads, hi - lo);
        else
          note_grid_threads(0, threads);
        const std::size_t count = static_cast<std::size_t>(hi - lo);
#if defined(__x86_64__) && defined(__GNUC__)
        if (hostrt::grid_stride_avx2()) {
          fill_items_avx2(items + lo, count, value);
          return;
        }
#endif  // defined(__x86_64__) && defined(__GNUC__)
        fill_items_baseline(items + lo, count, value);
      };
      launch_parts(nblocks, nthreads, split.ranges, part_body(fill_stretch), identity, memory.range, memory.count);
      return;
    }
  }
  auto run_slab = [&](int r) {
    const long long first = r * split.width;
    const int count = static_cast<int>(threads - first < split.width ? threads - first : split.width);
    state* states = static_cast<state*>(grid_stride_storage(sizeof(state) * static_cast<std::size_t>(count)));
    grid_stride_slab(params, first, count, split.chunk, nthreads, threads, n, states, streaming);
  };
  launch_parts(nblocks, nthreads, split.ranges, part_body(run_slab), identity, memory.range, memory.count);
}

}  // namespace zivirad::hostrt::detail
