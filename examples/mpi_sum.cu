// One process per GPU under MPI. Each rank takes its shard of a global buffer
// of N floats, fills it with uniform draws on its own device, sums it and finds
// its minimum and maximum there; MPI combines the ranks' results and rank 0
// prints the totals. Each rank writes its shard as an array record to
// shard.RANK.bin in the working directory.
//
//   mpirun -n 4 ./mpi_sum [N]               N defaults to 4194304
//   ./mpi_sum --one-process 4 [N]           the same four shards, one after
//                                           another in this process, without MPI
//
// Rank r of R holds the elements [N*r/R, N*(r+1)/R), filled by
// dbuff_rand_dpr32 from the seed 2026 + r with 256 blocks of 512 threads. Both
// forms print the same line and write the same files: each shard's sum is the
// library's, in single precision; across ranks the sums are added in double,
// where a few floats of like size add exactly, so the order in which MPI
// combines them does not change the total.
#include <zivirad/zivirad.hpp>

#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct shard_result {
  double sum = 0;                                   // the library's float sum of the shard
  float min = zivirad::finf, max = -zivirad::finf;  // unchanged for an empty shard
  long long count = 0;
  bool ok = false;
};

// Fills, reduces and writes the shard of `rank` on the calling thread's
// current device. Messages name the rank.
shard_result run_shard(int rank, int ranks, int n) {
  shard_result r;
  const long long begin = static_cast<long long>(n) * rank / ranks;
  const long long end = static_cast<long long>(n) * (rank + 1) / ranks;
  const int count = static_cast<int>(end - begin);
  r.count = count;

  float* d_shard = nullptr;
  zivirad::cuarray<float> host;
  if (count > 0) {
    if (cudaMalloc(&d_shard, count * sizeof(float)) != cudaSuccess) {
      zivirad::cuda_errortrap("mpi_sum: cudaMalloc");
      return r;
    }
    int seed = 2026 + rank;
    zivirad::dbuff_rand_dpr32(d_shard, count, &seed, zivirad::davad_defnblocks, zivirad::davad_defnthreads);
    r.sum = zivirad::dbuff_sum(d_shard, count);
    zivirad::dbuff_minmax(d_shard, count, &r.min, &r.max);
    host.resize(count);
    const cudaError_t err = cudaMemcpy(host.data, d_shard, count * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(d_shard);
    if (err != cudaSuccess) {
      std::fprintf(stderr, "mpi_sum: rank %d: copy to host: %s\n", rank, cudaGetErrorString(err));
      return r;
    }
  }

  char name[32];
  std::snprintf(name, sizeof name, "shard.%d.bin", rank);
  FILE* fp = std::fopen(name, "wb");
  if (fp == nullptr) {
    std::fprintf(stderr, "mpi_sum: rank %d: cannot open %s: %s\n", rank, name, std::strerror(errno));
    return r;
  }
  zivirad::cuarray<int> shape;
  shape.resize(1);
  shape.data[0] = count;
  const int written = zivirad::fwrite_ndarray(fp, &shape, &host);
  if (std::fclose(fp) != 0 || written != zivirad::ndarray_ok) {
    std::fprintf(stderr, "mpi_sum: rank %d: cannot write %s\n", rank, name);
    return r;
  }
  r.ok = true;
  return r;
}

// The rank's device: ranks on one node take the devices in turn.
bool choose_device(int local_rank) {
  int devices = 0;
  if (cudaGetDeviceCount(&devices) != cudaSuccess || devices < 1 ||
      cudaSetDevice(local_rank % devices) != cudaSuccess) {
    zivirad::cuda_errortrap("mpi_sum: no device");
    return false;
  }
  return true;
}

void print_totals(int ranks, int n, double sum, float min, float max) {
  std::printf("mpi_sum: %d ranks, %d elements, sum %.17g, min %.9g, max %.9g\n", ranks, n, sum, min, max);
}

// A whole number in [lo, hi], in digits alone.
bool parse_int(const char* s, long lo, long hi, int* out) {
  if (*s < '0' || *s > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (*end != '\0' || errno != 0 || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

constexpr const char* usage = "usage: mpirun -n RANKS mpi_sum [N]\n       mpi_sum --one-process RANKS [N]\n";

// Every shard in rank order in this process, combined as MPI would.
int one_process(int argc, char** argv) {
  int ranks = 0, n = 4194304;
  if (argc < 3 || argc > 4 || !parse_int(argv[2], 1, 4096, &ranks) ||
      (argc == 4 && !parse_int(argv[3], 0, 2147483647, &n))) {
    std::fputs(usage, stderr);
    return 2;
  }
  double sum = 0;
  float min = zivirad::finf, max = -zivirad::finf;
  for (int rank = 0; rank < ranks; ++rank) {
    if (!choose_device(rank)) return 1;
    const shard_result r = run_shard(rank, ranks, n);
    if (!r.ok) return 1;
    sum += r.sum;
    min = r.min < min ? r.min : min;
    max = r.max > max ? r.max : max;
  }
  print_totals(ranks, n, sum, min, max);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--one-process") == 0) return one_process(argc, argv);

  MPI_Init(&argc, &argv);
  int rank = 0, ranks = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  int n = 4194304;
  if (argc > 2 || (argc == 2 && !parse_int(argv[1], 0, 2147483647, &n))) {
    if (rank == 0) std::fputs(usage, stderr);
    MPI_Finalize();
    return 2;
  }

  // The rank among the processes of its node picks the device there.
  MPI_Comm node;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank, MPI_INFO_NULL, &node);
  int local_rank = 0;
  MPI_Comm_rank(node, &local_rank);
  MPI_Comm_free(&node);

  shard_result r;
  if (choose_device(local_rank)) r = run_shard(rank, ranks, n);

  // Every rank learns whether all succeeded, and the total sum.
  int ok = r.ok ? 1 : 0, all_ok = 0;
  double sum = 0;
  long long count = 0;
  float min = 0, max = 0;
  MPI_Allreduce(&ok, &all_ok, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  MPI_Allreduce(&r.sum, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Reduce(&r.count, &count, 1, MPI_LONG_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  MPI_Reduce(&r.min, &min, 1, MPI_FLOAT, MPI_MIN, 0, MPI_COMM_WORLD);
  MPI_Reduce(&r.max, &max, 1, MPI_FLOAT, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0 && all_ok) {
    if (count != n) {
      std::fprintf(stderr, "mpi_sum: the shards hold %lld elements, not %d\n", count, n);
      all_ok = 0;
    } else {
      print_totals(ranks, n, sum, min, max);
    }
  }
  MPI_Finalize();
  return all_ok ? 0 : 1;
}
