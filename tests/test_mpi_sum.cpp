// The MPI example examples/mpi_sum.cu under mpiexec with 1, 2 and 4 ranks:
// its totals and shard files against every shard computed here, in rank order,
// in this one process.
#include "zivirad/riduririru_didi.hpp"

#include "device.hpp"
#include "process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zivirad::test::device_array;
using zivirad::test::quote;
using zivirad::test::run_shell;

struct ranks_case {
  int ranks;
  int elements;
};

void PrintTo(const ranks_case& c, std::ostream* os) { *os << c.ranks << " ranks, " << c.elements << " elements"; }

class MpiSum : public testing::TestWithParam<ranks_case> {};

// Rank r of R: the elements [N*r/R, N*(r+1)/R), uniform draws from seed 2026 + r.
std::vector<float> reference_shard(int rank, int ranks, int n) {
  const long long begin = static_cast<long long>(n) * rank / ranks;
  const long long end = static_cast<long long>(n) * (rank + 1) / ranks;
  const int count = static_cast<int>(end - begin);
  if (count == 0) return {};
  device_array<float> d(static_cast<std::size_t>(count));
  int seed = 2026 + rank;
  zivirad::dbuff_rand_dpr32(d.get(), count, &seed, 256, 512);
  return d.to_host();
}

std::string totals_line(int ranks, int n, double sum, float min, float max) {
  char line[256];
  std::snprintf(line, sizeof line, "mpi_sum: %d ranks, %d elements, sum %.17g, min %.9g, max %.9g\n", ranks, n, sum,
                min, max);
  return line;
}

TEST_P(MpiSum, TotalsAndShardsMatchOneProcessInRankOrder) {
#ifndef ZIVIRAD_MPI_SUM_EXE
  GTEST_SKIP() << "MPI was not found when this build was configured: the mpi_sum example is not built "
                  "(scripts/install-deps.sh installs libopenmpi-dev and openmpi-bin)";
#else
  const auto [ranks, n] = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("zivirad_mpi_sum_" + std::to_string(::getpid()) + "_" +
                                                    std::to_string(ranks) + "_" + std::to_string(n));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // The ranks share the machine's cores: each one's worker pool gets its part.
  // Open MPI keeps some of its start-up allocations to the end, which
  // LeakSanitizer would report in the ranks of a sanitizer build.
  const unsigned hw = std::thread::hardware_concurrency();
  const unsigned workers = hw / ranks > 0 ? hw / ranks : 1;
  const std::string command = "cd " + quote(dir.string()) +
                              " && OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"
                              " ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ZIVIRAD_HOSTRT_WORKERS=" +
                              std::to_string(workers) + " " + quote(ZIVIRAD_MPIEXEC) + " -n " + std::to_string(ranks) +
                              " --oversubscribe " + quote(ZIVIRAD_MPI_SUM_EXE) + " " + std::to_string(n);
  const auto run = run_shell(command, dir / "stderr.txt");
  ASSERT_EQ(run.status, 0) << command << "\n" << run.out << run.err;

  double sum = 0;
  float min = zivirad::finf, max = -zivirad::finf;
  for (int rank = 0; rank < ranks; ++rank) {
    SCOPED_TRACE("rank " + std::to_string(rank));
    std::vector<float> shard = reference_shard(rank, ranks, n);
    const int count = static_cast<int>(shard.size());
    if (count > 0) {
      device_array<float> d(shard);
      sum += zivirad::dbuff_sum(d.get(), count);
      float lo = 0, hi = 0;
      zivirad::dbuff_minmax(d.get(), count, &lo, &hi);
      min = lo < min ? lo : min;
      max = hi > max ? hi : max;
    }

    // The record: shape (count), then the elements, bit for bit.
    std::vector<char> expected(8 + shard.size() * sizeof(float));
    const int header[2] = {1, count};
    std::memcpy(expected.data(), header, sizeof header);
    if (count > 0) std::memcpy(expected.data() + 8, shard.data(), shard.size() * sizeof(float));
    const std::string file = zivirad::test::slurp(dir / ("shard." + std::to_string(rank) + ".bin"));
    EXPECT_TRUE(file.size() == expected.size() && std::memcmp(file.data(), expected.data(), file.size()) == 0)
        << "shard." << rank << ".bin: " << file.size() << " bytes, " << expected.size() << " expected";
  }
  EXPECT_FALSE(fs::exists(dir / ("shard." + std::to_string(ranks) + ".bin")));
  EXPECT_EQ(run.out, totals_line(ranks, n, sum, min, max));
  fs::remove_all(dir);
#endif  // ZIVIRAD_MPI_SUM_EXE
}

// Uneven shards, and more ranks than elements (empty shards take no part in
// the minimum and maximum).
INSTANTIATE_TEST_SUITE_P(Ranks, MpiSum,
                         testing::Values(ranks_case{1, 1000003}, ranks_case{2, 1000003}, ranks_case{4, 1000003},
                                         ranks_case{4, 3}),
                         [](const testing::TestParamInfo<ranks_case>& info) {
                           return std::to_string(info.param.ranks) + "ranks_" + std::to_string(info.param.elements);
                         });

}  // namespace
