// hostrt: launch shapes, index objects, kernel faults and launches from several threads.
#include "support.hpp"

namespace {

using namespace hostrt_test;

// ---- launches ----

TEST(HostrtLaunch, InvalidShapesRunNothing) {
  struct shape {
    int nblocks, nthreads;
  };
  // Each shape breaks one bound: a count of zero, a negative count, or 1025 threads per block, one
  // more than the 1024 accepted below.
  for (const shape s : {shape{0, 1}, shape{1, 0}, shape{-1, 32}, shape{4, -5}, shape{1, 1025}}) {
    body_runs = 0;
    zivirad::launch_kernel(count_kf, s.nblocks, s.nthreads, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration) << s.nblocks << " x " << s.nthreads;
    EXPECT_EQ(body_runs.load(), 0);
  }
  // 1024 threads per block is still allowed, so 2 x 1024 must run the body 2048 times. The earlier
  // refusals were consumed by cudaGetLastError and may not show up here.
  body_runs = 0;
  zivirad::launch_kernel(count_kf, 2, 1024, nullptr);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(body_runs.load(), 2048);
}

// One record per global thread index. visits has to start from zero, so the test clears the array
// before the launch.
struct grid_record {
  int visits;
  unsigned block, thread, block_dim, grid_dim;
};

void record_kf(grid_record* out, int n) {
  // Flattens block and thread into one index: in the 37 x 19 shape, block 2, thread 3 gives 2 * 19
  // + 3 = 41. The host check inverts it with 41 / 19 = 2 and 41 % 19 = 3.
  const int g = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (g >= n) return;
  out[g].visits += 1;  // not atomic: a second visit of g would be a fault anyway
  out[g].block = blockIdx.x;
  out[g].thread = threadIdx.x;
  out[g].block_dim = blockDim.x;
  out[g].grid_dim = gridDim.x;
}

// The parameter is the worker count, so the same shapes run on pools of different sizes.
class HostrtGrid : public testing::TestWithParam<int> {};

TEST_P(HostrtGrid, EveryThreadRunsExactlyOnceWithItsIndices) {
  hostrt::set_worker_count(GetParam());
  EXPECT_EQ(hostrt::worker_count(), GetParam());
  struct shape {
    int nblocks, nthreads;
  };
  for (const shape s : {shape{1, 1}, shape{1, 1024}, shape{37, 19}, shape{256, 512}}) {
    const int n = s.nblocks * s.nthreads;
    grid_record* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(grid_record)), cudaSuccess);
    // Fresh device memory is filled with 0xFF bytes, which would make visits start at -1, so this
    // clear is needed for the count to come out as 1.
    ASSERT_EQ(cudaMemset(d, 0, n * sizeof(grid_record)), cudaSuccess);
    zivirad::launch_kernel(record_kf, s.nblocks, s.nthreads, d, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<grid_record> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(grid_record), cudaMemcpyDeviceToHost), cudaSuccess);
    cudaFree(d);
    // Bad records are summed and checked once, so a broken launch gives one message per shape
    // rather than up to 131072 of them.
    int wrong = 0;
    for (int g = 0; g < n; ++g) {
      const grid_record& r = h[g];
      wrong += r.visits != 1 || r.block != unsigned(g / s.nthreads) || r.thread != unsigned(g % s.nthreads) ||
               r.block_dim != unsigned(s.nthreads) || r.grid_dim != unsigned(s.nblocks);
    }
    EXPECT_EQ(wrong, 0) << s.nblocks << " x " << s.nthreads << " with " << GetParam() << " workers";
  }
  // The launching thread's index objects are back at rest.
  EXPECT_EQ(threadIdx.x, 0u);
  EXPECT_EQ(blockIdx.x, 0u);
  EXPECT_EQ(blockDim.x, 1u);
  EXPECT_EQ(gridDim.x, 1u);
}

// 16 workers is more than the single block of the first two shapes, which covers workers left
// without a block.
INSTANTIATE_TEST_SUITE_P(Workers, HostrtGrid, testing::Values(1, 2, 3, 16));

TEST(HostrtLaunch, WorkerCountCanChangeBetweenLaunches) {
  // The sequence both shrinks and grows the pool. Each launch must still run 40 * 3 = 120 bodies,
  // none lost or repeated by the change.
  for (int workers : {4, 1, 4, 2, 6}) {
    hostrt::set_worker_count(workers);
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 40, 3, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(body_runs.load(), 120) << workers << " workers";
  }
}

TEST(HostrtLaunch, AnExceptionBecomesALaunchFailure) {
  for (int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    zivirad::launch_kernel(throw_kf, 64, 8, 5);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure) << workers << " workers";
    // The failure stays on record until a reset, so it is cleared here before the pool is tried
    // again with a good kernel.
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 8, 8, nullptr);  // the pool still works
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(body_runs.load(), 64);
  }
}

// Launched with one thread per block, so blockIdx.x alone gives every writer its own element.
void reconfigure_kf(int* seen) {
  zivirad::hostrt::set_worker_count(1);  // no effect while the pool runs this kernel
  seen[blockIdx.x] = zivirad::hostrt::worker_count();
}

TEST(HostrtLaunch, TestControlsInsideAKernelNeitherBlockNorResizeThePool) {
  hostrt::set_worker_count(4);
  device_array<int> seen(std::vector<int>(16, 0));
  zivirad::launch_kernel(reconfigure_kf, 16, 1, seen.get());
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  // All 16 blocks must read 4: the request for one worker was ignored, and the query answered from
  // inside a running kernel.
  EXPECT_EQ(seen.to_host(), std::vector<int>(16, 4));
  EXPECT_EQ(hostrt::worker_count(), 4);
}

// The code is read inside the kernel and passed out through device memory, because an error raised
// there does not reach the launching thread.
void nested_kf(cudaError_t* result) {
  zivirad::launch_kernel(count_kf, 1, 1, nullptr);
  *result = cudaGetLastError();
}

TEST(HostrtLaunch, LaunchFromInsideAKernelIsRefused) {
  device_array<cudaError_t> result(std::vector<cudaError_t>{cudaSuccess});
  body_runs = 0;
  zivirad::launch_kernel(nested_kf, 1, 1, result.get());
  EXPECT_EQ(result.to_host(), std::vector<cudaError_t>{cudaErrorNotSupported});
  // The inner launch must be refused before its kernel body starts, so the counter stays at zero.
  EXPECT_EQ(body_runs.load(), 0);
}

// A runtime call that fails inside a kernel leaves its error there: the host
// sees none after the launch, whichever host thread ran the block.
void failing_call_kf(int*) { zivirad::launch_kernel(count_kf, 1, 1, nullptr); }

TEST(HostrtLaunch, ErrorsInsideAKernelStayThere) {
  for (int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    // All 128 emulated threads make a refused launch. One worker and four are both tried because
    // the result may not depend on which host thread ran a block.
    zivirad::launch_kernel(failing_call_kf, 16, 8, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << workers << " workers";
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);  // and a pending one survives a launch
    zivirad::launch_kernel(failing_call_kf, 16, 8, nullptr);
    // The pending code must be neither replaced by the errors raised in the kernel nor cleared by
    // the launch. Reading it also empties it for the next pass.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice) << workers << " workers";
  }
}

TEST(HostrtLaunch, LaunchesFromSeveralHostThreadsDoNotMix) {
  hostrt::set_worker_count(4);
  constexpr int n = 100000;
  std::vector<std::vector<int>> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread writes only
    // results[t], and the outer vector already has its four elements, so it is never resized while
    // they run.
    threads.emplace_back([&, t] {
      int* d = nullptr;
      std::vector<int> zeros(n, 0);
      cudaMalloc(&d, n * sizeof(int));
      cudaMemcpy(d, zeros.data(), n * sizeof(int), cudaMemcpyHostToDevice);
      for (int k = 0; k < 20; ++k) zivirad::launch_kernel(add_kf, 7, 64, d, n, t + 1);
      results[t].resize(n);
      cudaMemcpy(results[t].data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
      cudaFree(d);
    });
  }
  for (auto& th : threads) th.join();
  // Each host thread launches 20 times with its own addend, so thread 2 must find 20 * 3 = 60 in
  // every element. A launch that used another thread's arguments would break the sum.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(results[t], std::vector<int>(n, 20 * (t + 1))) << "host thread " << t;
}

// Kernel argument types live at namespace scope, as nvcc requires.
struct counter {
  int value;
};

TEST(HostrtLaunch, ArgumentsAreCopiedPerThread) {
  // Each emulated thread gets its own copy of a by-value argument.
  static std::atomic<int> sum{0};
  // The static keeps its value if the test is repeated in one process, so it is cleared on each
  // run.
  sum = 0;
  // The lambda must capture nothing, or it could not be converted to the function pointer passed
  // below. It can still reach sum because that is static.
  auto kernel = [](counter c) {
    c.value += 1;
    sum.fetch_add(c.value);
  };
  zivirad::launch_kernel(static_cast<void (*)(counter)>(kernel), 3, 5, counter{10});
  // 3 * 5 = 15 threads each add 10 + 1. With one shared argument the increments would pile up as
  // 11, 12, 13 and so on, and the sum would exceed 165.
  EXPECT_EQ(sum.load(), 15 * 11);
}

// ---- a failed kernel is sticky ----

TEST(HostrtLaunch, AFailedKernelIsReportedOnEveryThreadUntilReset) {
  // Asks from a new host thread that has made no failing call itself, so a failure it sees must
  // come from the shared record. The join makes seen and left ready to read, and both must hold
  // the same code.
  auto sync_elsewhere = [] {
    cudaError_t seen = cudaSuccess, left = cudaSuccess;
    std::thread([&] {
      seen = cudaDeviceSynchronize();
      left = cudaGetLastError();
    }).join();
    EXPECT_EQ(seen, left);
    return seen;
  };
  for (const int workers : {1, 4}) {
    hostrt::set_worker_count(workers);
    zivirad::launch_kernel(throw_kf, 64, 8, 5);
    int host_value = 0;
    EXPECT_EQ(cudaFree(&host_value), cudaErrorInvalidValue);  // replaces the last error
    // The failed free has just overwritten the last error, so this code can only come from the
    // kept record, and synchronizing makes it the last error again.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure) << workers << " workers";
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
    EXPECT_EQ(sync_elsewhere(), cudaErrorLaunchFailure) << workers << " workers";
    body_runs = 0;
    zivirad::launch_kernel(count_kf, 8, 8, nullptr);  // launches still run, the record stays
    EXPECT_EQ(body_runs.load(), 64);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    // Ordinary heap memory, not a device allocation, so passing its address to a launch is refused
    // with cudaErrorIllegalAddress.
    std::vector<int> host(4);
    zivirad::launch_kernel(count_kf, 1, 1, host.data());  // a second failure: the first one stays
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);

    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(sync_elsewhere(), cudaSuccess);

    // After the reset the record is empty, so this failure becomes the first one and is now the
    // code that other threads see.
    zivirad::launch_kernel(count_kf, 1, 1, host.data());
    EXPECT_EQ(sync_elsewhere(), cudaErrorIllegalAddress);
    hostrt::reset();  // the test control clears it too
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Leaves no error pending for the next pass.
    cudaGetLastError();
  }
}

}  // namespace
