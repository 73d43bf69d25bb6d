// hostrt: the grid-stride executor's split of a launch into ranges.
#include "support.hpp"

#include "zivirad/hostrt/internal.hpp"

namespace {

using zivirad::hostrt::detail::grid_stride_split;
using zivirad::hostrt::detail::split_grid_stride;

TEST(HostrtExecutor, SplitGridStrideTable) {
  struct row {
    const char* what;
    long long threads;
    std::size_t state_size;
    int workers;
    grid_stride_split expected;
  };
  const row rows[] = {
      {"one thread", 1, 4, 1, {16, 1, false}},
      {"10 x 512 on 8 workers: one range each", 5120, 4, 8, {640, 8, true}},
      {"10 x 512 on 1 worker: four ranges, each still wide", 5120, 4, 1, {1280, 4, false}},
      {"a million threads: the state budget sets the width", 1 << 20, 4, 8, {4096, 256, true}},
      {"a multiple of 15 workers", 300 * 1024, 8, 15, {2048, 150, true}},
      {"too few threads for a multiple of the workers", 100, 32768, 3, {16, 7, true}},
      {"a huge grid of huge states: the range count fits an int", 1LL << 41, 1 << 20, 1, {1025, 2145388543, false}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const grid_stride_split s = split_grid_stride(r.threads, r.state_size, r.workers);
    EXPECT_EQ(s.width, r.expected.width);
    EXPECT_EQ(s.ranges, r.expected.ranges);
    EXPECT_EQ(s.streaming, r.expected.streaming);
    // Every thread in exactly one range, the last one not empty.
    EXPECT_GE(s.width * s.ranges, r.threads);
    EXPECT_LT(s.width * (s.ranges - 1), r.threads);
  }
}

}  // namespace
