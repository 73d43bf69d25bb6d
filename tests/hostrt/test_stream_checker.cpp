// hostrt: the stream checker (work held until a call waits for it): what
// releases held work and what does not, copies of pageable memory, errors at
// enqueue, order across streams, a missing synchronisation caught in a child
// process, host functions that call the runtime, device reset, and held work
// shared by several host threads.
#include "support.hpp"

#include <cuda_runtime.h>

#include <csignal>
#include <functional>
#include <regex>
#include <string>

namespace hostrt_test {
namespace {

constexpr int n = 64;

void set_kf(int* out, int value) { out[threadIdx.x] = value; }
void add_kf(int* out, int value) { out[threadIdx.x] += value; }

void set_flag_fn(void* p) { *static_cast<bool*>(p) = true; }
void append_fn(void* p) {
  auto* log = static_cast<std::string*>(p);
  log->push_back(static_cast<char>('a' + log->size()));
}

cudaError_t launch_set(int* d, int value, cudaStream_t s) {
  void* args[] = {&d, &value};
  return cudaLaunchKernel(set_kf, dim3(1), dim3(n), args, 0, s);
}

// Work held on streams for the length of a test.
class HostrtStreamChecker : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(hostrt::set_streams("deferred")); }
  void TearDown() override {
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    hostrt::set_streams("immediate");
  }
};

TEST(HostrtStreamMode, SetStreamsTakesTheTwoModesOnly) {
  for (const char* bad : {"", "Deferred", "deferred ", "lazy"}) EXPECT_FALSE(hostrt::set_streams(bad)) << bad;
  EXPECT_FALSE(hostrt::set_streams(nullptr));
  ASSERT_TRUE(hostrt::set_streams("deferred"));
  bool ran = false;
  ASSERT_EQ(cudaLaunchHostFunc(0, set_flag_fn, &ran), cudaSuccess);
  EXPECT_FALSE(ran);
  ASSERT_TRUE(hostrt::set_streams("immediate"));  // runs what is held
  EXPECT_TRUE(ran);
  ran = false;
  ASSERT_EQ(cudaLaunchHostFunc(0, set_flag_fn, &ran), cudaSuccess);
  EXPECT_TRUE(ran);
}

// A kernel and a copy into page-locked memory held on a stream, then one
// call: whether it ran them. A host function after them tells, since
// strict mode keeps the copy's target closed until then.
TEST_F(HostrtStreamChecker, WhatReleasesHeldWork) {
  struct context {
    cudaStream_t s, other;
    cudaEvent_t after;
    int* d;
  };
  struct row {
    const char* what;
    bool non_blocking;
    std::function<void(context&)> call;
    bool releases;
  };
  const row rows[] = {
      {"cudaStreamSynchronize", false, [](context& c) { EXPECT_EQ(cudaStreamSynchronize(c.s), cudaSuccess); }, true},
      {"cudaDeviceSynchronize", true, [](context&) { EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess); }, true},
      {"cudaEventSynchronize of a later record", true,
       [](context& c) {
         ASSERT_EQ(cudaEventRecord(c.after, c.s), cudaSuccess);
         EXPECT_EQ(cudaEventSynchronize(c.after), cudaSuccess);
       },
       true},
      {"cudaStreamQuery: not ready once, then done", true,
       [](context& c) {
         EXPECT_EQ(cudaStreamQuery(c.s), cudaErrorNotReady);
         EXPECT_EQ(cudaStreamQuery(c.s), cudaSuccess);
       },
       true},
      {"cudaEventQuery: not ready once, then done", true,
       [](context& c) {
         ASSERT_EQ(cudaEventRecord(c.after, c.s), cudaSuccess);
         EXPECT_EQ(cudaEventQuery(c.after), cudaErrorNotReady);
         EXPECT_EQ(cudaEventQuery(c.after), cudaSuccess);
       },
       true},
      {"a wait for its event, and the waiting stream synchronized", true,
       [](context& c) {
         ASSERT_EQ(cudaEventRecord(c.after, c.s), cudaSuccess);
         ASSERT_EQ(cudaStreamWaitEvent(c.other, c.after, 0), cudaSuccess);
         EXPECT_EQ(cudaStreamSynchronize(c.other), cudaSuccess);
       },
       true},
      {"cudaMemcpy, after a blocking stream", false,
       [](context& c) {
         int x = 0;
         EXPECT_EQ(cudaMemcpy(&x, c.d, sizeof x, cudaMemcpyDeviceToHost), cudaSuccess);
       },
       true},
      {"cudaMemcpy, after a non-blocking stream", true,
       [](context& c) {
         int x = 0;
         EXPECT_EQ(cudaMemcpy(&x, c.d, sizeof x, cudaMemcpyDeviceToHost), cudaSuccess);
       },
       false},
      {"work on the legacy stream, synchronized", false,
       [](context&) {
         ASSERT_EQ(cudaLaunchHostFunc(
                       0, [](void*) {}, nullptr),
                   cudaSuccess);
         EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
       },
       true},
      {"cudaMalloc and cudaFree", true,
       [](context&) {
         void* p = nullptr;
         ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);
         EXPECT_EQ(cudaFree(p), cudaSuccess);
       },
       true},
      {"cudaStreamSynchronize of another stream", false,
       [](context& c) { EXPECT_EQ(cudaStreamSynchronize(c.other), cudaSuccess); }, false},
      {"cudaEventRecord alone", false, [](context& c) { EXPECT_EQ(cudaEventRecord(c.after, c.s), cudaSuccess); },
       false},
  };
  int* host = nullptr;
  ASSERT_EQ(cudaMallocHost(&host, n * sizeof(int)), cudaSuccess);
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    context c{};
    ASSERT_EQ(cudaStreamCreateWithFlags(&c.s, r.non_blocking ? cudaStreamNonBlocking : cudaStreamDefault), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&c.other, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&c.after), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&c.d, n * sizeof(int)), cudaSuccess);
    std::fill(host, host + n, -1);
    bool ran = false;
    ASSERT_EQ(launch_set(c.d, 7, c.s), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(host, c.d, n * sizeof(int), cudaMemcpyDeviceToHost, c.s), cudaSuccess);
    ASSERT_EQ(cudaLaunchHostFunc(c.s, set_flag_fn, &ran), cudaSuccess);
    EXPECT_FALSE(ran);
    r.call(c);
    EXPECT_EQ(ran, r.releases);
    ASSERT_EQ(cudaStreamSynchronize(c.s), cudaSuccess);
    EXPECT_TRUE(ran);
    EXPECT_EQ(std::vector<int>(host, host + n), std::vector<int>(n, 7));
    EXPECT_EQ(cudaFree(c.d), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(c.after), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(c.other), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(c.s), cudaSuccess);
  }
  EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
}

// As CUDA makes them: a copy to pageable memory is synchronous, one from it
// reads the source when called.
TEST_F(HostrtStreamChecker, CopiesOfPageableMemory) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  device_array<int> d(std::vector<int>(n, 0));
  ASSERT_EQ(launch_set(d.get(), 7, s), cudaSuccess);
  std::vector<int> back(n, -1);
  ASSERT_EQ(cudaMemcpyAsync(back.data(), d.get(), n * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
  EXPECT_EQ(back, std::vector<int>(n, 7));  // the kernel before it ran first
  std::vector<int> src(n, 3);
  ASSERT_EQ(cudaMemcpyAsync(d.get(), src.data(), n * sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
  std::fill(src.begin(), src.end(), 9);
  ASSERT_EQ(
      cudaMemcpy2DAsync(back.data(), sizeof(int), d.get(), sizeof(int), sizeof(int), n, cudaMemcpyDeviceToHost, s),
      cudaSuccess);
  EXPECT_EQ(back, std::vector<int>(n, 3));
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// A held call is checked when enqueued, and its error is returned then.
TEST_F(HostrtStreamChecker, ErrorsAreReturnedWhenEnqueued) {
  cudaStream_t s = nullptr, dead = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
  device_array<int> d(std::vector<int>(n, 0));
  int* p = d.get();
  std::vector<int> host(n);
  int* bad = host.data();
  int value = 1;
  void* args[] = {&p, &value};
  void* bad_args[] = {&bad, &value};
  void* freed = nullptr;
  ASSERT_EQ(cudaMalloc(&freed, 16), cudaSuccess);
  ASSERT_EQ(cudaFreeAsync(freed, s), cudaSuccess);
  const struct {
    const char* what;
    cudaError_t got, expected;
  } cases[] = {
      {"launch, destroyed stream", cudaLaunchKernel(add_kf, dim3(1), dim3(n), args, 0, dead),
       cudaErrorInvalidResourceHandle},
      {"launch, empty grid", cudaLaunchKernel(add_kf, dim3(0), dim3(n), args, 0, s), cudaErrorInvalidConfiguration},
      {"launch, host pointer", cudaLaunchKernel(add_kf, dim3(1), dim3(n), bad_args, 0, s), cudaErrorIllegalAddress},
      {"copy, past the end", cudaMemcpyAsync(p, host.data(), (n + 1) * sizeof(int), cudaMemcpyHostToDevice, s),
       cudaErrorInvalidValue},
      {"copy, direction", cudaMemcpyAsync(p, p, 4, static_cast<cudaMemcpyKind>(7), s), cudaErrorInvalidMemcpyDirection},
      {"fill, past the end", cudaMemsetAsync(p, 0, (n + 1) * sizeof(int), s), cudaErrorInvalidValue},
      {"2D copy, pitch", cudaMemcpy2DAsync(p, 4, p, 8, 8, 2, cudaMemcpyDeviceToDevice, s), cudaErrorInvalidPitchValue},
      {"free, twice before it ran", cudaFreeAsync(freed, s), cudaErrorInvalidValue},
      {"host function, destroyed stream", cudaLaunchHostFunc(dead, set_flag_fn, nullptr),
       cudaErrorInvalidResourceHandle},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorIllegalAddress);  // the host pointer made a failed kernel
  EXPECT_EQ(d.to_host(), std::vector<int>(n, 0));                // and nothing else ran on d
  cudaGetLastError();
  hostrt::reset();
  ASSERT_TRUE(hostrt::set_streams("deferred"));
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// The legacy stream's work comes after the blocking streams' work, not after
// a non-blocking stream's.
TEST_F(HostrtStreamChecker, TheLegacyStreamWaitsForBlockingStreams) {
  cudaStream_t blocking = nullptr, non_blocking = nullptr;
  ASSERT_EQ(cudaStreamCreate(&blocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&non_blocking, cudaStreamNonBlocking), cudaSuccess);
  std::string log, free_log;
  ASSERT_EQ(cudaLaunchHostFunc(blocking, append_fn, &log), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(non_blocking, append_fn, &free_log), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(0, append_fn, &log), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(blocking, append_fn, &log), cudaSuccess);  // after the legacy stream's
  EXPECT_EQ(log, "");
  ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  EXPECT_EQ(log, "ab");
  EXPECT_EQ(free_log, "");
  ASSERT_EQ(cudaStreamSynchronize(blocking), cudaSuccess);
  EXPECT_EQ(log, "abc");
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(free_log, "a");
  // A destroyed stream's held work still runs when the device is synchronized.
  ASSERT_EQ(cudaLaunchHostFunc(non_blocking, append_fn, &free_log), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(non_blocking), cudaSuccess);
  EXPECT_EQ(free_log, "a");
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(free_log, "ab");
  EXPECT_EQ(cudaStreamDestroy(blocking), cudaSuccess);
}

// ---- a missing synchronisation, in a process of its own ----

// A result copied into page-locked memory, read with or without
// synchronizing first.
void read_result(bool synchronize) {
  cudaStream_t s = nullptr;
  int* d = nullptr;
  int* host = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&host, n * sizeof(int)), cudaSuccess);
  std::fill(host, host + n, -1);
  ASSERT_EQ(launch_set(d, 7, s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host, d, n * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
  if (synchronize) {
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  }
  std::fprintf(stderr, "read %d\n", *static_cast<volatile int*>(host + 5));
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  cudaFreeHost(host);
  cudaFree(d);
  cudaStreamDestroy(s);
}

ZIVIRAD_CHILD_BODY(ReadsAResultWithoutSynchronizing) { read_result(false); }
ZIVIRAD_CHILD_BODY(ReadsAResultAfterSynchronizing) { read_result(true); }

testing::AssertionResult died_of_segv(const child_outcome& c) {
#ifdef HOSTRT_TEST_SANITIZED  // the sanitizer's handler ends the process its way
  const bool died = c.finished && (WIFSIGNALED(c.status) || (WIFEXITED(c.status) && WEXITSTATUS(c.status) != 0));
#else   // !HOSTRT_TEST_SANITIZED
  const bool died = c.finished && WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV;
#endif  // HOSTRT_TEST_SANITIZED
  return died ? testing::AssertionSuccess() : testing::AssertionFailure() << describe(c);
}

TEST(HostrtStreamCheckerRuns, AMissingSynchronizeIsCaughtEveryRun) {
  struct row {
    const char* body;
    std::vector<std::string> env;
    const char* output;  // what it prints when it ends cleanly; null: it faults
  };
  const std::string deferred = "ZIVIRAD_HOSTRT_STREAMS=deferred", immediate = "ZIVIRAD_HOSTRT_STREAMS=immediate";
  const std::string strict = "ZIVIRAD_HOSTRT_STRICT=1", lenient = "ZIVIRAD_HOSTRT_STRICT=0";
  const row rows[] = {
      {"ReadsAResultWithoutSynchronizing", {immediate, lenient}, "read 7\n"},  // the fault hidden
      {"ReadsAResultWithoutSynchronizing", {deferred, lenient}, "read -1\n"},  // the old data
      {"ReadsAResultWithoutSynchronizing", {deferred, strict}, nullptr},
      {"ReadsAResultAfterSynchronizing", {deferred, lenient}, "read 7\n"},
      {"ReadsAResultAfterSynchronizing", {deferred, strict}, "read 7\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.body) + " " + r.env[0] + " " + r.env[1]);
    for (int run = 0; run < 3; ++run) {
      const child_outcome c = run_child_body(r.body, r.env);
      if (r.output != nullptr) {
        EXPECT_TRUE(exited_cleanly(c)) << describe(c);
        EXPECT_EQ(c.error_output, r.output);
        continue;
      }
      EXPECT_TRUE(died_of_segv(c));
      EXPECT_EQ(zivirad::test::count_of(c.error_output, "zivirad hostrt: "), 1) << c.error_output;
      const std::regex line(
          "zivirad hostrt: host code touched page-locked memory at 0x[0-9a-f]+ that a pending cudaMemcpyAsync of 256 "
          "bytes to 0x[0-9a-f]+ on stream 0x[0-9a-f]+ has not written yet: synchronize first\n");
      EXPECT_TRUE(std::regex_search(c.error_output, line)) << c.error_output;
      EXPECT_EQ(c.error_output.find("read "), std::string::npos) << c.error_output;
    }
  }
}

// ---- host functions that call the runtime, in both modes ----

struct inside_calls {
  cudaStream_t stream, other;
  cudaEvent_t event;
  int* d;
  std::vector<std::pair<const char*, cudaError_t>> got;
};

void calls_runtime_fn(void* p) {
  auto* c = static_cast<inside_calls*>(p);
  int x = 0;
  void* q = nullptr;
  cudaPointerAttributes attributes;
  c->got = {
      {"cudaLaunchHostFunc", cudaLaunchHostFunc(c->other, set_flag_fn, nullptr)},
      {"cudaMemcpyAsync", cudaMemcpyAsync(&x, c->d, sizeof x, cudaMemcpyDeviceToHost, c->other)},
      {"cudaStreamSynchronize", cudaStreamSynchronize(c->other)},
      {"cudaEventRecord", cudaEventRecord(c->event, c->other)},
      {"cudaEventSynchronize", cudaEventSynchronize(c->event)},
      {"cudaDeviceSynchronize", cudaDeviceSynchronize()},
      {"cudaMemcpy", cudaMemcpy(&x, c->d, sizeof x, cudaMemcpyDeviceToHost)},
      {"cudaMemset", cudaMemset(c->d, 0, sizeof x)},
      {"cudaMalloc", cudaMalloc(&q, 16)},
      {"cudaFree", cudaFree(c->d)},
      {"cudaMallocHost", cudaMallocHost(&q, 16)},
      {"cudaDeviceReset", cudaDeviceReset()},
      // What CUDA does not forbid: queries of other work, no enqueueing.
      {"cudaEventQuery", cudaEventQuery(c->event)},
      {"cudaStreamQuery of its own stream", cudaStreamQuery(c->stream)},
      {"cudaPointerGetAttributes", cudaPointerGetAttributes(&attributes, c->d)},
  };
}

TEST(HostrtStreamCallbacks, HostFunctionsMayQueryButNotEnqueueOrWait) {
  for (const char* mode : {"immediate", "deferred"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(hostrt::set_streams(mode));
    inside_calls c{};
    ASSERT_EQ(cudaStreamCreate(&c.stream), cudaSuccess);
    ASSERT_EQ(cudaStreamCreate(&c.other), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&c.event), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&c.d, 16), cudaSuccess);
    ASSERT_EQ(cudaLaunchHostFunc(c.stream, calls_runtime_fn, &c), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(c.stream), cudaSuccess);
    ASSERT_EQ(c.got.size(), 15u);
    for (std::size_t k = 0; k < c.got.size(); ++k) {
      const cudaError_t expected = k < 12 ? cudaErrorNotPermitted : k == 13 ? cudaErrorNotReady : cudaSuccess;
      EXPECT_EQ(c.got[k].second, expected) << c.got[k].first;
    }
    EXPECT_EQ(hostrt::live_allocations(), 1u);  // nothing allocated or freed inside
    EXPECT_EQ(cudaFree(c.d), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(c.event), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(c.other), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(c.stream), cudaSuccess);
    cudaGetLastError();
  }
  hostrt::set_streams("immediate");
}

// ---- device reset ----

TEST(HostrtStreamReset, DeviceResetEndsStreamsAndEventsAndDropsHeldWork) {
  for (const char* mode : {"immediate", "deferred"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(hostrt::set_streams(mode));
    cudaStream_t s = nullptr;
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    bool ran = false, per_thread_ran = false;
    ASSERT_EQ(cudaLaunchHostFunc(s, set_flag_fn, &ran), cudaSuccess);
    ASSERT_EQ(cudaLaunchHostFunc(cudaStreamPerThread, set_flag_fn, &per_thread_ran), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
    const bool held = std::string(mode) == "deferred";
    EXPECT_EQ(ran, !held);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    int priority = 0;
    const struct {
      const char* what;
      cudaError_t got;
    } cases[] = {
        {"cudaStreamSynchronize", cudaStreamSynchronize(s)},
        {"cudaStreamQuery", cudaStreamQuery(s)},
        {"cudaLaunchHostFunc", cudaLaunchHostFunc(s, set_flag_fn, &ran)},
        {"cudaStreamWaitEvent, stream", cudaStreamWaitEvent(s, nullptr, 0)},
        {"cudaStreamGetPriority", cudaStreamGetPriority(s, &priority)},
        {"cudaEventQuery", cudaEventQuery(e)},
        {"cudaEventSynchronize", cudaEventSynchronize(e)},
        {"cudaEventRecord", cudaEventRecord(e, 0)},
        {"cudaStreamWaitEvent, event", cudaStreamWaitEvent(0, e, 0)},
        {"cudaEventDestroy", cudaEventDestroy(e)},
        {"cudaStreamDestroy", cudaStreamDestroy(s)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, cudaErrorInvalidResourceHandle) << c.what;
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(ran, !held);  // dropped, never run
    EXPECT_EQ(per_thread_ran, !held);
    // The default streams take work again.
    for (cudaStream_t special : {cudaStream_t{}, cudaStreamPerThread}) {
      ran = false;
      ASSERT_EQ(cudaLaunchHostFunc(special, set_flag_fn, &ran), cudaSuccess);
      ASSERT_EQ(cudaStreamSynchronize(special), cudaSuccess);
      EXPECT_TRUE(ran);
    }
    cudaGetLastError();
  }
  hostrt::set_streams("immediate");
}

// ---- held work shared by several host threads ----

void bump_fn(void* p) { ++*static_cast<int*>(p); }

TEST_F(HostrtStreamChecker, SeveralHostThreadsShareHeldWork) {
  constexpr int threads = 4, rounds = 40;
  cudaStream_t shared = nullptr;
  ASSERT_EQ(cudaStreamCreate(&shared), cudaSuccess);
  int counter = 0;
  device_array<int> d(std::vector<int>(threads * n, 0));
  std::atomic<bool> done{false};
  // A thread that polls the shared stream, as a program waiting for it
  // would: every poll ends, and held work runs meanwhile.
  std::thread poller([&] {
    while (!done.load()) {
      const cudaError_t q = cudaStreamQuery(shared);
      EXPECT_TRUE(q == cudaSuccess || q == cudaErrorNotReady) << q;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) {
    pool.emplace_back([&, k] {
      cudaStream_t own = nullptr;
      cudaEvent_t e = nullptr;
      ASSERT_EQ(cudaStreamCreateWithFlags(&own, cudaStreamNonBlocking), cudaSuccess);
      ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
      int* mine = d.get() + n * k;
      int one = 1;
      void* args[] = {&mine, &one};
      for (int r = 0; r < rounds; ++r) {
        EXPECT_EQ(cudaLaunchHostFunc(shared, bump_fn, &counter), cudaSuccess);
        EXPECT_EQ(cudaEventRecord(e, shared), cudaSuccess);
        EXPECT_EQ(cudaStreamWaitEvent(own, e, 0), cudaSuccess);
        EXPECT_EQ(cudaLaunchKernel(add_kf, dim3(1), dim3(n), args, 0, own), cudaSuccess);
        EXPECT_EQ(cudaStreamAddCallback(
                      own, [](cudaStream_t, cudaError_t status, void*) { EXPECT_EQ(status, cudaSuccess); }, nullptr, 0),
                  cudaSuccess);
        if (r % 8 == 7) {
          EXPECT_EQ(cudaStreamSynchronize(own), cudaSuccess);
        }
        if (r % 16 == 15) {
          EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        }
      }
      EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
      EXPECT_EQ(cudaStreamSynchronize(own), cudaSuccess);
      EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
      EXPECT_EQ(cudaStreamDestroy(own), cudaSuccess);
    });
  }
  for (auto& t : pool) t.join();
  done = true;
  poller.join();
  EXPECT_EQ(cudaStreamSynchronize(shared), cudaSuccess);
  EXPECT_EQ(counter, threads * rounds);
  EXPECT_EQ(d.to_host(), std::vector<int>(threads * n, rounds));
  EXPECT_EQ(cudaStreamDestroy(shared), cudaSuccess);
}

}  // namespace
}  // namespace hostrt_test
