// hostrt: the grid-stride executor's split of a launch into slabs, and the choice of streaming stores.
#include "support.hpp"

#include "zivirad/hostrt/internal.hpp"

namespace {

using namespace hostrt_test;
namespace hd = zivirad::hostrt::detail;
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
  // The expected values are width, ranges and chunk: threads per slab, number of slabs, and
  // threads per chunk within a slab. For a million threads on one worker, 262144 states of 4 bytes
  // make 1 MiB per slab. In the last row a width of 1024 would need 2^31 slabs, one more than an
  // int holds, so the width is 1025.
  const row rows[] = {
      {"one thread", 1, 4, 1, {16, 1, 16}},
      {"10 x 512 on 8 workers: one slab each", 5120, 4, 8, {640, 8, 640}},
      {"10 x 512 on 1 worker: one slab, one chunk", 5120, 4, 1, {5120, 1, 5120}},
      {"25 x 512 pairs on 1 worker: one slab in two chunks", 12800, 8, 1, {12800, 1, 6400}},
      {"a million threads on 8 workers: four wide slabs each", 1 << 20, 4, 8, {32768, 32, 16384}},
      {"a million threads on 1 worker: slabs within the L2 budget", 1 << 20, 4, 1, {262144, 4, 16384}},
      {"a multiple of 15 workers", 300 * 1024, 8, 15, {5120, 60, 5120}},
      {"too few threads for a multiple of the workers", 100, 32768, 3, {32, 4, 16}},
      {"a huge grid of huge states: the slab count fits an int", 1LL << 41, 1 << 20, 1, {1025, 2145388543, 16}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const grid_stride_split s = split_grid_stride(r.threads, r.state_size, r.workers);
    EXPECT_EQ(s.width, r.expected.width);
    EXPECT_EQ(s.ranges, r.expected.ranges);
    EXPECT_EQ(s.chunk, r.expected.chunk);
    // Every thread in exactly one slab, the last one not empty; chunks within it.
    EXPECT_GE(s.width * s.ranges, r.threads);
    // All slabs but the last together fall short of the thread count. For 100 threads in slabs of
    // 32, three slabs cover 96, and the fourth holds the remaining 4.
    EXPECT_LT(s.width * (s.ranges - 1), r.threads);
    EXPECT_LE(s.chunk, s.width);
  }
}

// ---- plain or streaming stores ----

TEST(HostrtStreaming, ThresholdFollowsTheCachesTheWorkersHold) {
  constexpr std::size_t mib = std::size_t(1) << 20;
  struct row {
    const char* what;
    hd::cache_sizes caches;
    int workers;
    std::size_t expected;  // three quarters of what the workers' caches hold
  };
  // The caches are one core's L2, the L3 that core reaches, and the L3 of the whole processor. The
  // sum is the workers' L2 plus their L3, capped at the processor's: 15 cores give 15 + min(15 *
  // 32, 384) = 399 MiB, and 4 cores give 4 + 128 = 132 MiB. Unknown sizes give 4 * (1 + 8) = 36
  // MiB.
  const row rows[] = {
      {"one core: its L2 and the L3 it reaches", {mib, 32 * mib, 384 * mib}, 1, 33 * mib / 4 * 3},
      {"15 cores: at most the processor's L3", {mib, 32 * mib, 384 * mib}, 15, 399 * mib / 4 * 3},
      {"4 cores, each its own L3", {mib, 32 * mib, 384 * mib}, 4, 132 * mib / 4 * 3},
      {"15 cores sharing one L3", {mib, 32 * mib, 32 * mib}, 15, 47 * mib / 4 * 3},
      {"nothing known: 1 MiB of L2 and 8 MiB of L3 per core", {0, 0, 0}, 4, 36 * mib / 4 * 3},
      {"no worker count counts as one", {mib, 32 * mib, 384 * mib}, 0, 33 * mib / 4 * 3},
  };
  for (const row& r : rows) EXPECT_EQ(hd::streaming_threshold_for(r.caches, r.workers), r.expected) << r.what;
}

// The parser takes digits only, from 0 up to and including 2^50, and returns -1 for the rest.
// Signs, spaces and suffixes are refused, though strtoull would accept several of them, and a
// number too large for 64 bits must not wrap into the range.
TEST(HostrtStreaming, ThresholdParserTable) {
  struct row {
    const char* text;
    long long expected;
  };
  for (const row& r : {row{"0", 0}, row{"100000000", 100000000}, row{"007", 7}, row{"1125899906842624", 1LL << 50},
                       row{"1125899906842625", -1}, row{"99999999999999999999", -1}, row{"", -1}, row{"-1", -1},
                       row{"+2", -1}, row{" 1", -1}, row{"1 ", -1}, row{"1e9", -1}, row{"100MB", -1}})
    EXPECT_EQ(hd::parse_streaming_threshold(r.text), r.expected) << "'" << r.text << "'";
}

// A threshold set by hand is not scaled by the worker count, and it is exclusive: 1000 bytes still
// use plain stores, 1001 stream.
TEST(HostrtStreaming, ATestThresholdHoldsForEveryWorkerCount) {
  hostrt::set_streaming_threshold(1000);
  for (const int workers : {1, 15}) {
    EXPECT_FALSE(hd::streams(1000, workers));
    EXPECT_TRUE(hd::streams(1001, workers));
  }
  hostrt::set_streaming_threshold(-1);  // back to the caches'
  const std::size_t machine = hd::streaming_threshold_for(hd::machine_cache_sizes(), 1);
  EXPECT_FALSE(hd::streams(machine, 1));
  EXPECT_TRUE(hd::streams(machine + 1, 1));
}

ZIVIRAD_CHILD_BODY(StreamingThresholdFromEnvironment) {
  const char* expected = std::getenv("ZIVIRAD_TEST_EXPECTED_THRESHOLD");
  ASSERT_NE(expected, nullptr);
  const std::size_t t = std::strtoull(expected, nullptr, 10);
  EXPECT_FALSE(hd::streams(t, 1));
  EXPECT_TRUE(hd::streams(t + 1, 1));
}

TEST(HostrtEnvironment, VariableSetsTheStreamingThresholdOrIsIgnoredAloud) {
  const std::string machine = std::to_string(hd::streaming_threshold_for(hd::machine_cache_sizes(), 1));
  struct row {
    const char* value;
    std::string expected;
    bool warns;
  };
  for (const row& r : {row{"5000", "5000", false}, row{"0", "0", false}, row{"", machine, false},
                       row{"abc", machine, true}, row{"-5", machine, true}, row{"1125899906842625", machine, true}}) {
    const child_outcome c = run_child_body(
        "StreamingThresholdFromEnvironment",
        {std::string("ZIVIRAD_HOSTRT_NT_THRESHOLD=") + r.value, "ZIVIRAD_TEST_EXPECTED_THRESHOLD=" + r.expected});
    EXPECT_TRUE(exited_cleanly(c)) << "ZIVIRAD_HOSTRT_NT_THRESHOLD='" << r.value << "': " << describe(c);
    const std::string warning = std::string("zivirad hostrt: ignoring ZIVIRAD_HOSTRT_NT_THRESHOLD=\"") + r.value +
                                "\" (not a whole number of bytes from 0 to 1125899906842624); the threshold follows "
                                "the cache sizes\n";
    if (r.warns)
      EXPECT_NE(c.error_output.find(warning), std::string::npos) << c.error_output;
    else
      EXPECT_EQ(c.error_output.find("ZIVIRAD_HOSTRT_NT_THRESHOLD"), std::string::npos) << c.error_output;
  }
}

}  // namespace
