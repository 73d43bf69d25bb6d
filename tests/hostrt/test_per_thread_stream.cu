// The per-thread default stream: in this program (built with
// CUDA_API_PER_THREAD_DEFAULT_STREAM) stream 0 is the calling host thread's
// own stream, for launches, stream calls and the synchronous copies, and
// the legacy stream is still cudaStreamLegacy.
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace hostrt = zivirad::hostrt;

constexpr int n = 32;

__global__ void set_kf(int* out, int value) { out[threadIdx.x] = value; }

void set_flag_fn(void* p) { *static_cast<bool*>(p) = true; }

// Work held until a call waits for it, for the length of a test.
class PerThreadStream : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hostrt::set_streams("deferred"));
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(d, 0, n * sizeof(int)), cudaSuccess);
  }
  void TearDown() override {
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    hostrt::set_streams("immediate");
  }
  // d as a copy on a non-blocking stream reads it: that copy waits for no
  // other stream.
  std::vector<int> read_aside() {
    cudaStream_t aside = nullptr;
    std::vector<int> out(n, -1);
    EXPECT_EQ(cudaStreamCreateWithFlags(&aside, cudaStreamNonBlocking), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(out.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost, aside), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(aside), cudaSuccess);
    return out;
  }
  int* d = nullptr;
};

TEST_F(PerThreadStream, StreamZeroIsTheCallingThreadsOwn) {
  set_kf<<<1, n>>>(d, 7);
  bool ran = false;
  ASSERT_EQ(cudaLaunchHostFunc(0, set_flag_fn, &ran), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamLegacy), cudaSuccess);  // none of it is there
  EXPECT_FALSE(ran);
  EXPECT_EQ(read_aside(), std::vector<int>(n, 0));
  std::thread other([] { EXPECT_EQ(cudaStreamQuery(0), cudaSuccess); });  // its own stream is idle
  other.join();
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(e), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(e), cudaErrorNotReady);  // runs the held work
  EXPECT_EQ(cudaEventQuery(e), cudaSuccess);
  EXPECT_TRUE(ran);
  EXPECT_EQ(read_aside(), std::vector<int>(n, 7));
  int* p = d;
  int value = 9;
  void* args[] = {&p, &value};
  ASSERT_EQ(cudaLaunchKernel(set_kf, dim3(1), dim3(n), args), cudaSuccess);
  ASSERT_EQ(cudaStreamQuery(cudaStreamPerThread), cudaErrorNotReady);
  ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  EXPECT_EQ(read_aside(), std::vector<int>(n, 9));
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST_F(PerThreadStream, SynchronousCopiesRunOnIt) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  bool ran = false;
  ASSERT_EQ(cudaLaunchHostFunc(s, set_flag_fn, &ran), cudaSuccess);
  set_kf<<<1, n>>>(d, 5);
  std::vector<int> back(n, -1);
  ASSERT_EQ(cudaMemcpy(back.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, std::vector<int>(n, 5));  // after the launch on the same stream
  EXPECT_FALSE(ran);                        // and not after another blocking stream
  const std::vector<int> ones(n, 1);
  ASSERT_EQ(cudaMemcpy(d, ones.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
  EXPECT_EQ(read_aside()[0], 0);
  EXPECT_EQ(read_aside()[1], 1);
  EXPECT_FALSE(ran);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_TRUE(ran);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// Run when enqueued: another thread's work on its stream 0 does not hold up
// this thread's.
TEST(PerThreadStreamImmediate, ThreadsDoNotWaitForEachOther) {
  ASSERT_TRUE(hostrt::set_streams("immediate"));
  struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
  } g;
  std::thread busy([&g] {
    auto wait_fn = [](void* p) {
      auto* g = static_cast<gate*>(p);
      std::unique_lock<std::mutex> lock(g->m);
      g->entered = true;
      g->cv.notify_all();
      g->cv.wait(lock, [g] { return g->open; });
    };
    EXPECT_EQ(cudaLaunchHostFunc(0, wait_fn, &g), cudaSuccess);
  });
  {
    std::unique_lock<std::mutex> lock(g.m);
    g.cv.wait(lock, [&g] { return g.entered; });
  }
  std::atomic<bool> opened{false};
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    opened = true;
    std::lock_guard<std::mutex> lock(g.m);
    g.open = true;
    g.cv.notify_all();
  });
  bool ran = false;
  EXPECT_EQ(cudaLaunchHostFunc(0, set_flag_fn, &ran), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(opened.load());  // nothing waited for the other thread's stream
  opener.join();
  busy.join();
}

}  // namespace
