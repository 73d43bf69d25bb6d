// Cooperative groups: kernels over tiles of every size, coalesced groups and
// partitions, the collectives with each operator, memcpy_async, invoke_one
// and grid synchronisation under cudaLaunchCooperativeKernel, each against a
// serial reference; the cooperative launch's limits and errors; collectives
// that not every thread of the group reaches.
#include "zivirad/platform.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/memcpy_async.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>

// After the runtime's headers, and asserts on in every build type.
#undef NDEBUG
#include <cassert>

#include "device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if ZIVIRAD_BACKEND_HOST
#include "child.hpp"
#endif  // ZIVIRAD_BACKEND_HOST

namespace cg = cooperative_groups;

namespace {

using zivirad::launch_kernel;
using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;

void set_workers(int workers) {
#if ZIVIRAD_BACKEND_HOST
  zivirad::hostrt::set_worker_count(workers);
#else   // !ZIVIRAD_BACKEND_HOST
  (void)workers;
#endif  // ZIVIRAD_BACKEND_HOST
}

int hardware_workers() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

std::vector<int> test_ints(int n, unsigned seed) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::uint32_t x = seed * 2654435761u + 7;
  for (int& e : v) {
    x = x * 1664525u + 1013904223u;
    e = static_cast<int>(x >> 16) % 101 - 50;
  }
  return v;
}

// ---- values the collectives combine ----

// 2 x 2 matrices of 16-bit wrapping integers: an associative operation that
// does not commute, so a reduction or scan out of rank order shows; 8 bytes,
// as the collectives of tiles of more than 32 threads take.
struct mat2 {
  unsigned short a, b, c, d;
};
ZIVIRAD_HD unsigned short dot(unsigned short p, unsigned short q, unsigned short r, unsigned short s) {
  return static_cast<unsigned short>(static_cast<unsigned>(p) * q + static_cast<unsigned>(r) * s);
}
struct mat2_product {
  ZIVIRAD_HD mat2 operator()(const mat2& x, const mat2& y) const {
    return {dot(x.a, y.a, x.b, y.c), dot(x.a, y.b, x.b, y.d), dot(x.c, y.a, x.d, y.c), dot(x.c, y.b, x.d, y.d)};
  }
};
ZIVIRAD_HD mat2 mat_of(int v, unsigned g) {
  return {static_cast<unsigned short>(v * 3 + 1), static_cast<unsigned short>(g % 7),
          static_cast<unsigned short>(g % 11), static_cast<unsigned short>(2 * g + 1)};
}
bool operator==(const mat2& x, const mat2& y) { return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d; }

// More than 8 bytes, padding included, through a shuffle of a tile of up to
// 32 threads.
struct wide {
  double d;
  int i;
  short s;
};

constexpr int n_ops = 6;  // plus, less, greater, bit_and, bit_or, bit_xor

int apply_op(int op, int x, int y) {
  switch (op) {
    case 0: return x + y;
    case 1: return std::min(x, y);
    case 2: return std::max(x, y);
    case 3: return x & y;
    case 4: return x | y;
    default: return x ^ y;
  }
}

// Each operator's reduction, inclusive and exclusive scans of v over g.
template <class Group>
ZIVIRAD_DEVICE void all_collectives(const Group& g, int v, int* red, int* inc, int* exc) {
  red[0] = cg::reduce(g, v, cg::plus<int>());
  red[1] = cg::reduce(g, v, cg::less<int>());
  red[2] = cg::reduce(g, v, cg::greater<int>());
  red[3] = cg::reduce(g, v, cg::bit_and<int>());
  red[4] = cg::reduce(g, v, cg::bit_or<int>());
  red[5] = cg::reduce(g, v, cg::bit_xor<int>());
  inc[0] = cg::inclusive_scan(g, v);
  inc[1] = cg::inclusive_scan(g, v, cg::less<int>());
  inc[2] = cg::inclusive_scan(g, v, cg::greater<int>());
  inc[3] = cg::inclusive_scan(g, v, cg::bit_and<int>());
  inc[4] = cg::inclusive_scan(g, v, cg::bit_or<int>());
  inc[5] = cg::inclusive_scan(g, v, cg::bit_xor<int>());
  exc[0] = cg::exclusive_scan(g, v);
  exc[1] = cg::exclusive_scan(g, v, cg::less<int>());
  exc[2] = cg::exclusive_scan(g, v, cg::greater<int>());
  exc[3] = cg::exclusive_scan(g, v, cg::bit_and<int>());
  exc[4] = cg::exclusive_scan(g, v, cg::bit_or<int>());
  exc[5] = cg::exclusive_scan(g, v, cg::bit_xor<int>());
}

// Serial references over the values of one group, in rank order: r's
// reduction, inclusive and exclusive scans. The exclusive scan of rank 0 is
// not checked (CUDA leaves it undefined).
struct serial_collectives {
  int red[n_ops], inc[n_ops], exc[n_ops];
};
serial_collectives serial_of(const std::vector<int>& values, std::size_t r, int op) {
  serial_collectives s{};
  int acc = values[0];
  for (std::size_t k = 1; k < values.size(); ++k) acc = apply_op(op, acc, values[k]);
  s.red[op] = acc;
  int run = values[0];
  for (std::size_t k = 1; k <= r; ++k) {
    s.exc[op] = run;
    run = apply_op(op, run, values[k]);
  }
  s.inc[op] = run;
  return s;
}

// ---- tiles of every size ----

constexpr int tile_block = 512, tile_blocks = 3;

struct tile_result {
  unsigned rank, meta_rank, meta_size, size;
  int shfl, up, down, xr;
  int any, all;
  unsigned ballot, match;
  wide moved;
  int red[n_ops], inc[n_ops], exc[n_ops];
  mat2 red_m, inc_m, exc_m;
};

template <unsigned N>
ZIVIRAD_KERNEL void tile_kf(const int* in, tile_result* out) {
  __shared__ cg::block_tile_memory<> scratch;
  const cg::thread_block block = cg::this_thread_block(scratch);
  const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(block);
  const unsigned g = blockIdx.x * blockDim.x + block.thread_rank();
  const int v = in[g];
  tile_result& o = out[g];
  const unsigned r = tile.thread_rank();
  o.rank = r;
  o.meta_rank = tile.meta_group_rank();
  o.meta_size = tile.meta_group_size();
  o.size = tile.num_threads();
  o.shfl = tile.shfl(v, static_cast<int>(r * 5 + 3));  // the source modulo N
  o.any = tile.any(v == 50 - static_cast<int>(g % 97));
  o.all = tile.all(v > -45);
  if constexpr (N <= 32) {  // what tiles of more than 32 threads lack, as in CUDA
    o.up = tile.shfl_up(v, (N + 2) / 3);
    o.down = tile.shfl_down(v, (N + 2) / 3);
    o.xr = tile.shfl_xor(v, N / 2);
    o.ballot = tile.ballot(v > 0);
    o.match = tile.match_any(v % 3);
    o.moved = tile.shfl_down(wide{v * 0.5, v, static_cast<short>(-v)}, 1);
  }
  all_collectives(tile, v, o.red, o.inc, o.exc);
  const mat2 m = mat_of(v, g);
  o.red_m = cg::reduce(tile, m, mat2_product());
  o.inc_m = cg::inclusive_scan(tile, m, mat2_product());
  o.exc_m = cg::exclusive_scan(tile, m, mat2_product());
  tile.sync();
}

template <unsigned N>
void check_tiles() {
  const int total = tile_block * tile_blocks;
  const std::vector<int> in = test_ints(total, N);
  device_array<int> d_in(in);
  device_array<tile_result> d_out(total);
  launch_kernel(tile_kf<N>, tile_blocks, tile_block, d_in.get(), d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<tile_result> out = d_out.to_host();
  for (int first = 0; first < total; first += static_cast<int>(N)) {
    const std::vector<int> v(in.begin() + first, in.begin() + first + N);
    for (unsigned r = 0; r < N; ++r) {
      const unsigned g = static_cast<unsigned>(first) + r;
      const tile_result& o = out[g];
      SCOPED_TRACE("thread " + std::to_string(g));
      const unsigned d = (N + 2) / 3;
      ASSERT_EQ(o.rank, r);
      ASSERT_EQ(o.meta_rank, (g % tile_block) / N);
      ASSERT_EQ(o.meta_size, tile_block / N);
      ASSERT_EQ(o.size, N);
      ASSERT_EQ(o.shfl, v[(r * 5 + 3) % N]);
      bool any = false, all = true;
      unsigned ballot = 0, match = 0;
      for (unsigned k = 0; k < N; ++k) {
        any = any || v[k] == 50 - static_cast<int>((first + k) % 97);
        all = all && v[k] > -45;
        if (k < 32 && v[k] > 0) ballot |= 1u << k;
        if (k < 32 && v[k] % 3 == v[r] % 3) match |= 1u << k;
      }
      ASSERT_EQ(o.any != 0, any);
      ASSERT_EQ(o.all != 0, all);
      if (N <= 32) {
        ASSERT_EQ(o.up, r >= d ? v[r - d] : v[r]);
        ASSERT_EQ(o.down, r + d < N ? v[r + d] : v[r]);
        ASSERT_EQ(o.xr, v[r ^ (N / 2)]);
        ASSERT_EQ(o.ballot, ballot);
        ASSERT_EQ(o.match, match);
        const int moved = r + 1 < N ? v[r + 1] : v[r];
        ASSERT_EQ(o.moved.i, moved);
        ASSERT_EQ(o.moved.d, moved * 0.5);
        ASSERT_EQ(o.moved.s, -moved);
      }
      for (int op = 0; op < n_ops; ++op) {
        const serial_collectives s = serial_of(v, r, op);
        ASSERT_EQ(o.red[op], s.red[op]) << "operator " << op;
        ASSERT_EQ(o.inc[op], s.inc[op]) << "operator " << op;
        if (r > 0) {
          ASSERT_EQ(o.exc[op], s.exc[op]) << "operator " << op;
        }
      }
      ASSERT_EQ(o.exc[0], r == 0 ? 0 : o.inc[0] - v[r]);
      mat2 prod = mat_of(v[0], static_cast<unsigned>(first)), before{};
      for (unsigned k = 1; k < N; ++k) {
        if (k == r) before = prod;
        prod = mat2_product()(prod, mat_of(v[k], static_cast<unsigned>(first) + k));
        if (k == r) {
          ASSERT_TRUE(o.inc_m == prod);
        }
      }
      ASSERT_TRUE(o.red_m == prod);
      if (r == 0) {
        ASSERT_TRUE(o.inc_m == mat_of(v[0], static_cast<unsigned>(first)));
      } else {
        ASSERT_TRUE(o.exc_m == before);
      }
    }
  }
}

// ---- tiles of tiles, and tiles chosen at run time ----

struct rank_result {
  unsigned block_rank, sub_rank, sub_meta_rank, sub_meta_size;
  unsigned long long dyn_rank, dyn_size;
  int neighbour;  // through shared memory, across the dynamic tile's sync
  unsigned thread_index, group_index;
};

// A 3-D block of 8 x 4 x 4: ranks follow the linear order.
ZIVIRAD_KERNEL void ranks_kf(unsigned dyn, rank_result* out) {
  __shared__ int s[128];
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<32> t32 = cg::tiled_partition<32>(block);
  const cg::thread_block_tile<8> t8 = cg::tiled_partition<8>(t32);
  const cg::thread_group g = cg::tiled_partition(block, dyn);
  const unsigned t = block.thread_rank();
  rank_result& o = out[blockIdx.x * 128 + t];
  o.block_rank = t;
  o.sub_rank = t8.thread_rank();
  o.sub_meta_rank = t8.meta_group_rank();
  o.sub_meta_size = t8.meta_group_size();
  o.dyn_rank = g.thread_rank();
  o.dyn_size = g.size();
  const dim3 ti = block.thread_index(), gi = block.group_index();
  o.thread_index = ti.x + 100 * ti.y + 10000 * ti.z;
  o.group_index = gi.x + 10 * block.dim_threads().y + 1000 * block.num_threads();
  s[t] = static_cast<int>(t) * 7 + static_cast<int>(blockIdx.x);
  cg::sync(g);
  const unsigned first = t - static_cast<unsigned>(g.thread_rank());
  o.neighbour = s[first + (static_cast<unsigned>(g.thread_rank()) + 1) % static_cast<unsigned>(g.size())];
}

void check_ranks() {
  for (const unsigned dyn : {1u, 4u, 32u, 64u, 128u}) {
    SCOPED_TRACE("tiles of " + std::to_string(dyn));
    device_array<rank_result> d_out(2 * 128);
    launch_kernel(ranks_kf, dim3(2), dim3(8, 4, 4), dyn, d_out.get());
    ASSERT_TRUE(kernel_succeeded());
    const std::vector<rank_result> out = d_out.to_host();
    for (unsigned b = 0; b < 2; ++b)
      for (unsigned t = 0; t < 128; ++t) {
        const rank_result& o = out[b * 128 + t];
        ASSERT_EQ(o.block_rank, t);
        ASSERT_EQ(o.sub_rank, t % 8);
        ASSERT_EQ(o.sub_meta_rank, (t % 32) / 8);
        ASSERT_EQ(o.sub_meta_size, 4u);
        ASSERT_EQ(o.dyn_rank, t % dyn);
        ASSERT_EQ(o.dyn_size, dyn);
        const unsigned first = t - t % dyn;
        ASSERT_EQ(o.neighbour, static_cast<int>((first + (t % dyn + 1) % dyn) * 7 + b));
        ASSERT_EQ(o.thread_index, t % 8 + 100 * (t / 8 % 4) + 10000 * (t / 32));
        ASSERT_EQ(o.group_index, b + 40 + 128000);
      }
  }
}

// ---- coalesced groups and partitions ----

struct partition_result {
  unsigned c_rank, c_size, c_ballot;
  int c_first, c_down, c_sum, c_scan;
  unsigned l_rank, l_size;
  int l_sum;
  unsigned b_rank, b_size;
  int b_max;
  unsigned lc_size;  // a labelled partition of the coalesced group
  int lc_min;
};

// Threads of odd values take a branch; in it they are a coalesced group.
ZIVIRAD_KERNEL void partitions_kf(const int* in, partition_result* out) {
  const cg::thread_block block = cg::this_thread_block();
  const unsigned g = blockIdx.x * blockDim.x + block.thread_rank();
  const int v = in[g];
  partition_result& o = out[g];
  if (v & 1) {
    const cg::coalesced_group c = cg::coalesced_threads();
    o.c_rank = c.thread_rank();
    o.c_size = c.num_threads();
    o.c_ballot = c.ballot(v > 0);
    o.c_first = c.shfl(v, 0);
    o.c_down = c.shfl_down(v, 2);
    o.c_sum = cg::reduce(c, v, cg::plus<int>());
    o.c_scan = cg::inclusive_scan(c, v);
    const cg::coalesced_group lc = cg::labeled_partition(c, v > 0);
    o.lc_size = lc.num_threads();
    o.lc_min = cg::reduce(lc, v, cg::less<int>());
  }
  const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
  const cg::coalesced_group l = cg::labeled_partition(warp, (v + 60) % 4);
  o.l_rank = l.thread_rank();
  o.l_size = l.num_threads();
  o.l_sum = cg::reduce(l, v, cg::plus<int>());
  const cg::coalesced_group b = cg::binary_partition(warp, v > 10);
  o.b_rank = b.thread_rank();
  o.b_size = b.num_threads();
  o.b_max = cg::reduce(b, v, cg::greater<int>());
}

void check_partitions() {
  const int blocks = 3, threads = 96, total = blocks * threads;
  const std::vector<int> in = test_ints(total, 77);
  device_array<int> d_in(in);
  device_array<partition_result> d_out(total);
  launch_kernel(partitions_kf, blocks, threads, d_in.get(), d_out.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<partition_result> out = d_out.to_host();
  for (int g = 0; g < total; ++g) {
    SCOPED_TRACE("thread " + std::to_string(g));
    const int warp = g - g % 32;
    const partition_result& o = out[g];
    // The members of a group of g's warp, in lane order.
    const auto members = [&](const std::function<bool(int)>& in_group) {
      std::vector<int> m;
      for (int k = warp; k < warp + 32; ++k)
        if (in_group(k)) m.push_back(k);
      return m;
    };
    const auto rank_in = [](const std::vector<int>& m, int k) {
      return static_cast<unsigned>(std::find(m.begin(), m.end(), k) - m.begin());
    };
    if (in[g] & 1) {
      const std::vector<int> c = members([&](int k) { return (in[k] & 1) != 0; });
      const unsigned r = rank_in(c, g);
      ASSERT_EQ(o.c_rank, r);
      ASSERT_EQ(o.c_size, c.size());
      unsigned ballot = 0;
      int sum = 0, scan = 0;
      for (unsigned k = 0; k < c.size(); ++k) {
        if (in[c[k]] > 0) ballot |= 1u << k;
        sum += in[c[k]];
        if (k <= r) scan += in[c[k]];
      }
      ASSERT_EQ(o.c_ballot, ballot);
      ASSERT_EQ(o.c_first, in[c[0]]);
      ASSERT_EQ(o.c_down, r + 2 < c.size() ? in[c[r + 2]] : in[g]);
      ASSERT_EQ(o.c_sum, sum);
      ASSERT_EQ(o.c_scan, scan);
      const std::vector<int> lc = members([&](int k) { return (in[k] & 1) != 0 && (in[k] > 0) == (in[g] > 0); });
      ASSERT_EQ(o.lc_size, lc.size());
      int lc_min = in[lc[0]];
      for (const int k : lc) lc_min = std::min(lc_min, in[k]);
      ASSERT_EQ(o.lc_min, lc_min);
    }
    const std::vector<int> l = members([&](int k) { return (in[k] + 60) % 4 == (in[g] + 60) % 4; });
    ASSERT_EQ(o.l_rank, rank_in(l, g));
    ASSERT_EQ(o.l_size, l.size());
    int l_sum = 0;
    for (const int k : l) l_sum += in[k];
    ASSERT_EQ(o.l_sum, l_sum);
    const std::vector<int> b = members([&](int k) { return (in[k] > 10) == (in[g] > 10); });
    ASSERT_EQ(o.b_rank, rank_in(b, g));
    ASSERT_EQ(o.b_size, b.size());
    int b_max = in[b[0]];
    for (const int k : b) b_max = std::max(b_max, in[k]);
    ASSERT_EQ(o.b_max, b_max);
  }
}

// ---- memcpy_async, invoke_one ----

constexpr int copy_bytes = 1001, copy_threads = 256;

// Each block copies its 1001 bytes into shared memory, by the block and by
// each warp-sized tile, then writes them out reversed.
ZIVIRAD_KERNEL void copy_kf(const unsigned char* in, unsigned char* out, unsigned char* tile_out) {
  __shared__ unsigned char s[copy_bytes];
  __shared__ unsigned char t[copy_threads / 32][40];
  const cg::thread_block block = cg::this_thread_block();
  const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(block);
  const std::size_t bytes = copy_bytes, tile_bytes = 40;
  cg::memcpy_async(block, s, in + blockIdx.x * copy_bytes, bytes);
  cg::memcpy_async(tile, t[tile.meta_group_rank()], in + blockIdx.x * copy_bytes + tile.meta_group_rank(), tile_bytes);
  cg::wait(block);
  cg::wait_prior<0>(tile);
  for (int k = block.thread_rank(); k < copy_bytes; k += copy_threads)
    out[blockIdx.x * copy_bytes + k] = s[copy_bytes - 1 - k];
  for (int k = tile.thread_rank(); k < 40; k += 32)
    tile_out[(blockIdx.x * (copy_threads / 32) + tile.meta_group_rank()) * 40 + k] = t[tile.meta_group_rank()][k];
}

struct ticket {
  int invoked;  // 1 where invoke_one's callable ran
  unsigned number;
};

ZIVIRAD_KERNEL void invoke_kf(unsigned* counter, ticket* out) {
  const cg::thread_block_tile<16> tile = cg::tiled_partition<16>(cg::this_thread_block());
  const unsigned g = blockIdx.x * blockDim.x + threadIdx.x;
  out[g].invoked = 0;
  cg::invoke_one(tile, [&] { out[g].invoked = 1; });
  out[g].number = cg::invoke_one_broadcast(tile, [&] { return atomicAdd(counter, 1u); });
}

void check_copies_and_invoke() {
  const int blocks = 3;
  std::vector<unsigned char> in(blocks * copy_bytes);
  for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<unsigned char>(k * 31 + 5);
  device_array<unsigned char> d_in(in), d_out(in.size()), d_tile(blocks * (copy_threads / 32) * 40);
  launch_kernel(copy_kf, blocks, copy_threads, d_in.get(), d_out.get(), d_tile.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<unsigned char> out = d_out.to_host(), tile_out = d_tile.to_host();
  for (int b = 0; b < blocks; ++b) {
    for (int k = 0; k < copy_bytes; ++k)
      ASSERT_EQ(out[b * copy_bytes + k], in[b * copy_bytes + copy_bytes - 1 - k]) << b << ", " << k;
    for (int w = 0; w < copy_threads / 32; ++w)
      for (int k = 0; k < 40; ++k)
        ASSERT_EQ(tile_out[(b * (copy_threads / 32) + w) * 40 + k], in[b * copy_bytes + w + k]);
  }

  const int threads = 64, total = blocks * threads;
  device_array<unsigned> counter(std::vector<unsigned>{0});
  device_array<ticket> d_tickets(total);
  launch_kernel(invoke_kf, blocks, threads, counter.get(), d_tickets.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<ticket> tickets = d_tickets.to_host();
  EXPECT_EQ(counter.to_host()[0], static_cast<unsigned>(total / 16));
  std::vector<unsigned> numbers;
  for (int g = 0; g < total; ++g) {
    EXPECT_EQ(tickets[g].invoked, g % 16 == 0 ? 1 : 0) << g;
    EXPECT_EQ(tickets[g].number, tickets[g - g % 16].number) << g;
    if (g % 16 == 0) numbers.push_back(tickets[g].number);
  }
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t k = 0; k < numbers.size(); ++k) EXPECT_EQ(numbers[k], k);
}

struct group_case {
  const char* name;
  void (*check)();
};

const group_case group_cases[] = {
    {"tiles of 1", check_tiles<1>},
    {"tiles of 2", check_tiles<2>},
    {"tiles of 4", check_tiles<4>},
    {"tiles of 8", check_tiles<8>},
    {"tiles of 16", check_tiles<16>},
    {"tiles of 32", check_tiles<32>},
    {"tiles of 64", check_tiles<64>},
    {"tiles of 128", check_tiles<128>},
    {"tiles of 256", check_tiles<256>},
    {"tiles of 512", check_tiles<512>},
    {"ranks of blocks, tiles of tiles and tiles chosen at run time", check_ranks},
    {"coalesced groups, labelled and binary partitions", check_partitions},
    {"memcpy_async and invoke_one", check_copies_and_invoke},
};

TEST(CooperativeGroups, GroupKernelsMatchSerialReferences) {
  for (const int workers : {1, 4}) {
    set_workers(workers);
    for (const group_case& c : group_cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(workers) + " workers");
      c.check();
    }
  }
}

// ---- grid synchronisation ----

constexpr int grid_threads = 64, grid_rounds = 3;

// Each round, every block sums its slice into partial[block]; after the
// grid's barrier every block adds all partials up (each block must see every
// other's), and after another the slices move on by one block.
ZIVIRAD_KERNEL void grid_sum_kf(const int* in, long long* partial, long long* totals, int* facts) {
  const cg::grid_group grid = cg::this_grid();
  const cg::thread_block block = cg::this_thread_block();
  __shared__ long long s[grid_threads];
  const unsigned nb = static_cast<unsigned>(grid.num_blocks()), b = static_cast<unsigned>(grid.block_rank());
  if (grid.thread_rank() == 0) {
    facts[0] = grid.is_valid();
    facts[1] = static_cast<int>(grid.num_threads());
    facts[2] = static_cast<int>(grid.dim_blocks().x);
  }
  for (int round = 0; round < grid_rounds; ++round) {
    const unsigned slice = (b + static_cast<unsigned>(round)) % nb;
    s[block.thread_rank()] = in[slice * grid_threads + block.thread_rank()];
    block.sync();
    if (block.thread_rank() == 0) {
      long long sum = 0;
      for (int k = 0; k < grid_threads; ++k) sum += s[k] * (k + 1);
      partial[b] = sum;
    }
    grid.sync();
    if (block.thread_rank() == 0) {
      long long all = 0;
      for (unsigned k = 0; k < nb; ++k) all += partial[k] * (k + 1);
      totals[round * nb + b] = all;
    }
    grid.sync();
  }
}

// The blocks a cooperative launch of 64-thread blocks may have; under
// ThreadSanitizer, which keeps a thread state for every fiber (8192 at most),
// no more than 32.
int grid_blocks_allowed() {
#if ZIVIRAD_BACKEND_HOST
  const int allowed = zivirad::hostrt::emulated_device.max_blocks_per_multiprocessor * zivirad::hostrt::worker_count();
#if defined(__SANITIZE_THREAD__)
  return std::min(allowed, 32);
#else   // !defined(__SANITIZE_THREAD__)
  return allowed;
#endif  // defined(__SANITIZE_THREAD__)
#else   // !ZIVIRAD_BACKEND_HOST
  return 32;
#endif  // ZIVIRAD_BACKEND_HOST
}

std::vector<long long> grid_sum_reference(const std::vector<int>& in, int nb) {
  std::vector<long long> totals(static_cast<std::size_t>(grid_rounds * nb));
  for (int round = 0; round < grid_rounds; ++round) {
    std::vector<long long> partial(nb);
    for (int b = 0; b < nb; ++b)
      for (int k = 0; k < grid_threads; ++k)
        partial[b] += static_cast<long long>(in[((b + round) % nb) * grid_threads + k]) * (k + 1);
    long long all = 0;
    for (int b = 0; b < nb; ++b) all += partial[b] * (b + 1);
    for (int b = 0; b < nb; ++b) totals[round * nb + b] = all;
  }
  return totals;
}

std::vector<long long> run_grid_sum(int nb) {
  const std::vector<int> in = test_ints(nb * grid_threads, 5);
  device_array<int> d_in(in), facts(3);
  device_array<long long> partial(nb), totals(grid_rounds * nb);
  const int* in_p = d_in.get();
  long long* partial_p = partial.get();
  long long* totals_p = totals.get();
  int* facts_p = facts.get();
  void* args[] = {&in_p, &partial_p, &totals_p, &facts_p};
  EXPECT_EQ(cudaLaunchCooperativeKernel(grid_sum_kf, dim3(nb), dim3(grid_threads), args), cudaSuccess);
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(facts.to_host(), (std::vector<int>{1, nb * grid_threads, nb}));
  return totals.to_host();
}

TEST(CooperativeGroupsGrid, EveryBlockSeesTheOthersAfterEachGridSync) {
  for (const int workers : {1, 4, hardware_workers()}) {
    set_workers(workers);
    const int nb = grid_blocks_allowed();
    SCOPED_TRACE(std::to_string(nb) + " blocks, " + std::to_string(workers) + " workers");
    const std::vector<int> in = test_ints(nb * grid_threads, 5);
    EXPECT_EQ(run_grid_sum(nb), grid_sum_reference(in, nb));
  }
}

#if ZIVIRAD_BACKEND_HOST

// Between grid barriers each block counts itself in while it runs and notes
// its place in the order of starts.
ZIVIRAD_KERNEL void grid_turns_kf(unsigned* running, unsigned* peak, unsigned* ticket, unsigned* place) {
  const cg::grid_group grid = cg::this_grid();
  const cg::thread_block block = cg::this_thread_block();
  for (int round = 0; round < grid_rounds; ++round) {
    if (block.thread_rank() == 0) {
      atomicMax(peak, atomicAdd(running, 1u) + 1);
      place[round * grid.num_blocks() + grid.block_rank()] = atomicAdd(&ticket[round], 1u);
    }
    block.sync();
    if (block.thread_rank() == 0) atomicSub(running, 1u);
    grid.sync();
  }
}

// Blocks hold a worker each while they run: no more run at once than there
// are workers, and one worker runs them one after another in the schedule's
// order, after every grid barrier too.
TEST(CooperativeGroupsGrid, NoMoreBlocksRunAtOnceThanWorkers) {
  for (const int workers : {1, 3}) {
    for (const char* schedule : {"default", "reverse"}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, schedule " + schedule);
      set_workers(workers);
      ASSERT_TRUE(zivirad::hostrt::set_schedule(schedule));
      const int nb = 2 * workers + 1;
      device_array<unsigned> running(std::vector<unsigned>{0}), peak(std::vector<unsigned>{0});
      device_array<unsigned> ticket(std::vector<unsigned>(grid_rounds, 0)), place(grid_rounds * nb);
      unsigned* p[] = {running.get(), peak.get(), ticket.get(), place.get()};
      void* args[] = {&p[0], &p[1], &p[2], &p[3]};
      EXPECT_EQ(cudaLaunchCooperativeKernel(grid_turns_kf, dim3(nb), dim3(grid_threads), args), cudaSuccess);
      EXPECT_TRUE(kernel_succeeded());
      const unsigned high = peak.to_host()[0];
      EXPECT_GE(high, 1u);
      EXPECT_LE(high, static_cast<unsigned>(workers));
      if (workers == 1) {
        std::vector<unsigned> expected;
        for (int round = 0; round < grid_rounds; ++round)
          for (int b = 0; b < nb; ++b) expected.push_back(std::string(schedule) == "reverse" ? nb - 1 - b : b);
        EXPECT_EQ(place.to_host(), expected);
      }
    }
  }
  zivirad::hostrt::set_schedule("default");
}

using zivirad::test::child_outcome;
using zivirad::test::describe;
using zivirad::test::exited_cleanly;
using zivirad::test::run_forked_capturing;

ZIVIRAD_KERNEL void mark_kf(int* flag) {
  atomicExch(&flag[(blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x], 1);  // every thread of the block
}

// The cooperative launch's checks: each refused launch runs nothing and is no
// failed kernel.
TEST(CooperativeGroupsLaunch, LimitsFollowOccupancyAndWorkers) {
  set_workers(4);
  struct row {
    const char* what;
    dim3 grid, block;
    std::size_t shared;
    cudaError_t error;
  };
  const row rows[] = {
      {"32 blocks of 64 threads on each of 4", dim3(128), dim3(64), 0, cudaSuccess},
      {"one block more", dim3(129), dim3(64), 0, cudaErrorCooperativeLaunchTooLarge},
      {"8 blocks of 256 threads on each", dim3(32), dim3(256), 0, cudaSuccess},
      {"one more of 256", dim3(33), dim3(256), 0, cudaErrorCooperativeLaunchTooLarge},
      {"2 of 1024 on each", dim3(4, 2), dim3(32, 32), 0, cudaSuccess},
      {"a 3-D grid too large", dim3(3, 3), dim3(32, 32), 0, cudaErrorCooperativeLaunchTooLarge},
      {"warps are whole: 33 threads count as 64", dim3(128), dim3(33), 0, cudaSuccess},
      {"and 65 as 96", dim3(85), dim3(65), 0, cudaErrorCooperativeLaunchTooLarge},
      {"40 KiB of shared memory: 4 blocks on each", dim3(16), dim3(32), 40 * 1024, cudaSuccess},
      {"one more with 40 KiB", dim3(17), dim3(32), 40 * 1024, cudaErrorCooperativeLaunchTooLarge},
      {"a bad shape", dim3(1), dim3(1025), 0, cudaErrorInvalidConfiguration},
      {"no blocks", dim3(0), dim3(32), 0, cudaErrorInvalidConfiguration},
  };
  device_array<int> flags(256);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(cudaMemset(flags.get(), 0, 256 * sizeof(int)), cudaSuccess);
    int* p = flags.get();
    void* args[] = {&p};
    EXPECT_EQ(cudaLaunchCooperativeKernel(mark_kf, r.grid, r.block, args, r.shared), r.error);
    EXPECT_EQ(cudaGetLastError(), r.error);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> f = flags.to_host();
    const int ran = static_cast<int>(std::count(f.begin(), f.end(), 1));
    EXPECT_EQ(ran, r.error == cudaSuccess ? static_cast<int>(r.grid.x * r.grid.y * r.grid.z) : 0);
  }
  // More workers hold more blocks.
  set_workers(5);
  int* p = flags.get();
  void* args[] = {&p};
  EXPECT_EQ(cudaLaunchCooperativeKernel(mark_kf, dim3(160), dim3(64), args), cudaSuccess);
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(cudaLaunchCooperativeKernel(mark_kf, dim3(161), dim3(64), args), cudaErrorCooperativeLaunchTooLarge);
  EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
  // Arguments missing.
  EXPECT_EQ(cudaLaunchCooperativeKernel(mark_kf, dim3(1), dim3(1), nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_STREQ(cudaGetErrorName(cudaErrorCooperativeLaunchTooLarge), "cudaErrorCooperativeLaunchTooLarge");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorCooperativeLaunchTooLarge), "too many blocks in cooperative launch");
}

// Every __global__ function of a .cu file is registered when the program
// starts; a function the runtime was never told of (one without __global__,
// as a .cpp file's kernels are) needs its launcher registered first.
void mark_unregistered(int* flag) { atomicExch(&flag[blockIdx.x], 1); }  // every thread of the block marks

TEST(CooperativeGroupsLaunch, AKernelByAddressNeedsItsLauncherRegistered) {
  set_workers(2);
  device_array<int> flags(4);
  ASSERT_EQ(cudaMemset(flags.get(), 0, 4 * sizeof(int)), cudaSuccess);
  int* p = flags.get();
  void* args[] = {&p};
  const child_outcome c = run_forked_capturing([&] {
    return cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(mark_unregistered), dim3(4), dim3(8), args) ==
                   cudaErrorInvalidDeviceFunction
               ? 0
               : 1;
  });
  ASSERT_TRUE(exited_cleanly(c)) << describe(c);
  EXPECT_NE(c.error_output.find("pass the kernel itself"), std::string::npos) << c.error_output;
  zivirad::hostrt::detail::register_cooperative_kernel(mark_unregistered);
  EXPECT_EQ(cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(mark_unregistered), dim3(4), dim3(8), args),
            cudaSuccess);
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(flags.to_host(), std::vector<int>(4, 1));
}

ZIVIRAD_KERNEL void mark_queried_kf(int* flag) {
  atomicExch(&flag[blockIdx.x], 1);  // every thread of the block
}

// Programs ask the occupancy of a kernel before launching it by its address
// alone, as the samples of grid synchronisation do: the query names the
// kernel with its type, and that is enough to launch it.
TEST(CooperativeGroupsLaunch, AKernelByAddressLaunchesOnceAnOccupancyQueryNamedIt) {
  set_workers(2);
  int per_multiprocessor = 0;
  ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, mark_queried_kf, 8, 0), cudaSuccess);
  ASSERT_GT(per_multiprocessor, 0);
  device_array<int> flags(4);
  ASSERT_EQ(cudaMemset(flags.get(), 0, 4 * sizeof(int)), cudaSuccess);
  int* p = flags.get();
  void* args[] = {&p};
  EXPECT_EQ(cudaLaunchCooperativeKernel(reinterpret_cast<const void*>(mark_queried_kf), dim3(4), dim3(8), args),
            cudaSuccess);
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(flags.to_host(), std::vector<int>(4, 1));
}

using zivirad::test::count_of;

// ---- what fails the launch, never hanging ----

ZIVIRAD_KERNEL void grid_valid_kf(int* out) {
  atomicExch(&out[blockIdx.x], cg::this_grid().is_valid() ? 2 : 1);  // every thread of the block
}

ZIVIRAD_KERNEL void grid_sync_kf(int* out) {
  cg::this_grid().sync();
  atomicExch(&out[blockIdx.x], 1);  // every thread of the block
}

// Thread 0 of block 0 leaves before a block barrier.
ZIVIRAD_KERNEL void grid_block_error_kf(int* out) {
  if (blockIdx.x == 0 && threadIdx.x == 0) return;
  __syncthreads();
  cg::this_grid().sync();
  atomicExch(&out[blockIdx.x], 1);  // every thread of the block
}

// Blocks from `leave` on end before the grid's barrier.
ZIVIRAD_KERNEL void grid_missed_kf(unsigned leave, int* out) {
  if (blockIdx.x >= leave) return;
  cg::this_grid().sync();
  atomicExch(&out[blockIdx.x], 1);  // every thread of the block
}

// One thread (`missing`) of the first tile leaves before a collective.
template <unsigned N>
ZIVIRAD_KERNEL void tile_missed_kf(unsigned missing, int* out) {
  __shared__ cg::block_tile_memory<> scratch;
  const cg::thread_block_tile<N> tile = cg::tiled_partition<N>(cg::this_thread_block(scratch));
  if (threadIdx.x == missing) return;
  out[threadIdx.x] = cg::reduce(tile, 1, cg::plus<int>());
}

// Thread `missing` leaves before its tile's sync, which the warp's
// __syncwarp would let the others pass.
ZIVIRAD_KERNEL void tile_sync_missed_kf(unsigned missing, int* out) {
  const cg::thread_block_tile<32> tile = cg::tiled_partition<32>(cg::this_thread_block());
  if (threadIdx.x == missing) return;
  tile.sync();
  out[threadIdx.x] = 1;
}

ZIVIRAD_KERNEL void coalesced_missed_kf(int* out) {
  if (threadIdx.x % 2 == 0) {
    const cg::coalesced_group c = cg::coalesced_threads();
    if (c.thread_rank() == 3) return;
    c.sync();
  }
  out[threadIdx.x] = 1;
}

TEST(CooperativeGroupsErrors, AMissedCollectiveOrGridSyncFailsTheLaunchWithOneLine) {
  struct row {
    const char* what;
    std::function<void(int*)> launch;
    const char* line;
  };
  const auto cooperative = [](void (*k)(int*), int blocks, int* out) {
    void* args[] = {&out};
    return cudaLaunchCooperativeKernel(k, dim3(blocks), dim3(32), args);
  };
  const row rows[] = {
      {"a tile of 32 with one thread gone", [](int* out) { launch_kernel(tile_missed_kf<32>, 1, 64, 5u, out); },
       "barrier error in block (0, 0, 0): 31 of 64 threads wait at a barrier or warp operation that the others (33 "
       "finished) can never reach; thread 0 waits at a warp operation of lanes 0xffffffff of warp 0\n"},
      {"a tile's sync with its first thread gone", [](int* out) { launch_kernel(tile_sync_missed_kf, 1, 32, 0u, out); },
       "31 of 32 threads wait at a barrier or warp operation that the others (1 finished) can never reach; thread 1 "
       "waits at a warp operation of lanes 0xffffffff of warp 0\n"},
      {"a tile of 8", [](int* out) { launch_kernel(tile_missed_kf<8>, 1, 32, 9u, out); },
       "thread 8 waits at a warp operation of lanes 0x0000ff00 of warp 0"},
      {"a tile of 128", [](int* out) { launch_kernel(tile_missed_kf<128>, 1, 256, 100u, out); },
       "127 of 256 threads wait at a barrier or warp operation that the others (129 finished) can never reach; "
       "thread 0 waits at a sync or exchange of threads 0 to 127\n"},
      {"a coalesced group", [](int* out) { launch_kernel(coalesced_missed_kf, 1, 32, out); },
       "thread 0 waits at a warp operation of lanes 0x55555555 of warp 0"},
      {"this_grid().sync() outside a cooperative launch", [](int* out) { launch_kernel(grid_sync_kf, 3, 32, out); },
       "this_grid().sync() in kernel "},
      {"blocks that end before the grid's barrier",
       [](int* out) {
         void* args[2];
         unsigned leave = 5;
         args[0] = &leave;
         args[1] = &out;
         cudaLaunchCooperativeKernel(grid_missed_kf, dim3(8), dim3(32), args);
       },
       "blocks wait there, which the others (3 finished) can never reach\n"},
      {"a block's barrier error while the others wait at the grid's",
       [&](int* out) { cooperative(grid_block_error_kf, 6, out); },
       "barrier error in block (0, 0, 0): 31 of 32 threads wait at a barrier or warp operation that the others (1 "
       "finished) can never reach; thread 1 waits at a barrier of the whole block\n"},
  };
  for (const row& r : rows) {
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(std::string(r.what) + ", " + std::to_string(workers) + " workers");
      const child_outcome c = run_forked_capturing([&] {
        zivirad::hostrt::set_worker_count(workers);
        int* out = nullptr;
        if (cudaMalloc(&out, 256 * sizeof(int)) != cudaSuccess) return 100;
        r.launch(out);
        int fails = 0;
        fails += cudaDeviceSynchronize() != cudaErrorLaunchFailure;
        fails += cudaGetLastError() != cudaErrorLaunchFailure;
        cudaDeviceReset();
        // Works again: a grid whose blocks all meet.
        if (cudaMalloc(&out, 256 * sizeof(int)) != cudaSuccess) return 100;
        fails += cooperative(grid_sync_kf, 4, out) != cudaSuccess;
        fails += cudaDeviceSynchronize() != cudaSuccess;
        return fails;
      });
      ASSERT_TRUE(exited_cleanly(c)) << describe(c);
      const std::string& err = c.error_output;
      EXPECT_EQ(count_of(err, "zivirad hostrt: "), 1) << err;
      EXPECT_EQ(count_of(err, "\n"), 1) << err;
      EXPECT_NE(err.find(r.line), std::string::npos) << err;
    }
  }
  // In an ordinary launch the grid is not valid, and nothing fails.
  device_array<int> out(3);
  launch_kernel(grid_valid_kf, 3, 32, out.get());
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(out.to_host(), std::vector<int>(3, 1));
}

ZIVIRAD_KERNEL void grid_assert_kf(int* out) {
  assert(!(blockIdx.x == 2 && threadIdx.x == 5));
  cg::this_grid().sync();
  atomicExch(&out[blockIdx.x], 1);  // every thread of the block
}

// An assert ends the launch with its line alone, while the other blocks wait
// at the grid's barrier.
TEST(CooperativeGroupsErrors, AnAssertEndsTheLaunchWhileOthersWaitAtTheGrid) {
  for (const int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const child_outcome c = run_forked_capturing([&] {
      zivirad::hostrt::set_worker_count(workers);
      int* out = nullptr;
      if (cudaMalloc(&out, 8 * sizeof(int)) != cudaSuccess) return 100;
      void* args[] = {&out};
      int fails = 0;
      fails += cudaLaunchCooperativeKernel(grid_assert_kf, dim3(6), dim3(32), args) != cudaErrorAssert;
      fails += cudaDeviceSynchronize() != cudaErrorAssert;
      return fails;
    });
    ASSERT_TRUE(exited_cleanly(c)) << describe(c);
    EXPECT_EQ(count_of(c.error_output, "\n"), 1) << c.error_output;
    EXPECT_NE(c.error_output.find("block: [2,0,0], thread: [5,0,0] Assertion `"), std::string::npos) << c.error_output;
  }
}

// ---- stacks ----

// Each frame fills a KiB.
ZIVIRAD_DEVICE int deep(volatile int* p, int depth) {
  volatile char pad[1024];
  for (int k = 0; k < 1024; ++k) pad[k] = static_cast<char>(depth + k);
  return depth == 0 ? *p : deep(p, depth - 1) + pad[depth % 1024];
}

// Thread 1 of block 0 recurses, depth frames of over 1 KiB, between grid
// barriers.
ZIVIRAD_KERNEL void grid_deep_kf(int depth, int* out) {
  cg::this_grid().sync();
  if (blockIdx.x == 0 && threadIdx.x == 1) out[0] = deep(out, depth);
  cg::this_grid().sync();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// (The sanitizers catch a stack overflow themselves.) The blocks' stacks lie
// in one mapping each: running off one into the next is found at the
// thread's next grid sync (when it wrote over the stack's floor), running past
// them all by the guard page.
TEST(CooperativeGroupsStack, AnOverflowStopsWithTheLineNamingTheThread) {
  struct row {
    const char* what;
    int depth, signal;
  };
  const row rows[] = {{"a little into the stack below", 80, SIGABRT}, {"past every stack", 1 << 20, SIGSEGV}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const child_outcome c = run_forked_capturing([&] {
      zivirad::hostrt::set_worker_count(2);
      int* out = nullptr;
      if (cudaMalloc(&out, sizeof(int)) != cudaSuccess) return 100;
      int depth = r.depth;
      void* args[] = {&depth, &out};
      cudaLaunchCooperativeKernel(grid_deep_kf, dim3(2), dim3(4), args);
      return 0;
    });
    ASSERT_TRUE(c.finished && WIFSIGNALED(c.status) && WTERMSIG(c.status) == r.signal) << describe(c);
    EXPECT_NE(c.error_output.find("zivirad hostrt: thread (1, 0, 0) of block (0, 0, 0) overflowed its stack of 64 KiB "
                                  "(ZIVIRAD_HOSTRT_STACK_KB sets the size)\n"),
              std::string::npos)
        << c.error_output;
  }
  // Within the stack, the same kernel runs.
  device_array<int> out(std::vector<int>{7});
  int depth = 40;
  int* p = out.get();
  void* args[] = {&depth, &p};
  EXPECT_EQ(cudaLaunchCooperativeKernel(grid_deep_kf, dim3(2), dim3(4), args), cudaSuccess);
  EXPECT_TRUE(kernel_succeeded());
}
#endif  // !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// ---- the race finder ----

struct schedule_guard {
  ~schedule_guard() { zivirad::hostrt::set_schedule("default"); }
};

TEST(CooperativeGroupsSchedule, EveryScheduleGivesTheSameResults) {
  const schedule_guard guard;
  set_workers(4);
  const int nb = grid_blocks_allowed();
  const std::vector<long long> in_order = run_grid_sum(nb);
  for (const char* s : {"reverse", "shuffle:1", "shuffle:9"}) {
    ASSERT_TRUE(zivirad::hostrt::set_schedule(s));
    EXPECT_EQ(run_grid_sum(nb), in_order) << s;
    for (const group_case& c : group_cases) {
      SCOPED_TRACE(std::string(c.name) + ", schedule " + s);
      c.check();
    }
  }
}

#endif  // ZIVIRAD_BACKEND_HOST

}  // namespace
