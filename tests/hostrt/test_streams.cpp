// hostrt: streams and events: handles and their errors, order, queries,
// elapsed time, host functions, and use from several host threads.
#include "support.hpp"

#include <cuda_runtime.h>

#include <condition_variable>
#include <mutex>

namespace {

using namespace hostrt_test;

// A gate a host function waits at until the test opens it.
struct gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;

  static void wait_fn(void* p) {
    auto* g = static_cast<gate*>(p);
    std::unique_lock<std::mutex> lock(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lock, [g] { return g->open; });
  }
  void wait_entered() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [this] { return entered; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

void append_fn(void* p) {
  auto* log = static_cast<std::vector<int>*>(p);
  log->push_back(static_cast<int>(log->size()));
}

void inc_kf(int* out, int value) { out[threadIdx.x] += value; }

TEST(HostrtStreams, ErrorsOfHandlesAndFlags) {
  cudaStream_t s = nullptr, dead = nullptr;
  cudaEvent_t e = nullptr, dead_event = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&dead), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(dead), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&dead_event), cudaSuccess);
  ASSERT_EQ(cudaEventDestroy(dead_event), cudaSuccess);
  auto* invented = reinterpret_cast<cudaStream_t>(0x12345678);
  auto* invented_event = reinterpret_cast<cudaEvent_t>(0x12345678);
  int v = 0;
  unsigned flags = 0;
  float ms = 0;
  const struct {
    const char* what;
    cudaError_t got, expected;
  } cases[] = {
      {"create, null", cudaStreamCreate(nullptr), cudaErrorInvalidValue},
      {"create, bad flags", cudaStreamCreateWithFlags(&s, 4), cudaErrorInvalidValue},
      {"destroy, twice", cudaStreamDestroy(dead), cudaErrorInvalidResourceHandle},
      {"destroy, invented", cudaStreamDestroy(invented), cudaErrorInvalidResourceHandle},
      {"destroy, default stream", cudaStreamDestroy(nullptr), cudaErrorInvalidResourceHandle},
      {"destroy, per-thread stream", cudaStreamDestroy(cudaStreamPerThread), cudaErrorInvalidResourceHandle},
      {"synchronize, destroyed", cudaStreamSynchronize(dead), cudaErrorInvalidResourceHandle},
      {"query, invented", cudaStreamQuery(invented), cudaErrorInvalidResourceHandle},
      {"host func, destroyed", cudaLaunchHostFunc(dead, append_fn, nullptr), cudaErrorInvalidResourceHandle},
      {"host func, null", cudaLaunchHostFunc(s, nullptr, nullptr), cudaErrorInvalidValue},
      {"callback, flags",
       cudaStreamAddCallback(
           s, [](cudaStream_t, cudaError_t, void*) {}, nullptr, 1),
       cudaErrorInvalidValue},
      {"priority, null", cudaStreamGetPriority(s, nullptr), cudaErrorInvalidValue},
      {"flags, destroyed", cudaStreamGetFlags(dead, &flags), cudaErrorInvalidResourceHandle},
      {"device, invented", cudaStreamGetDevice(invented, &v), cudaErrorInvalidResourceHandle},
      {"wait, destroyed event", cudaStreamWaitEvent(s, dead_event, 0), cudaErrorInvalidResourceHandle},
      {"wait, destroyed stream", cudaStreamWaitEvent(dead, e, 0), cudaErrorInvalidResourceHandle},
      {"wait, flags", cudaStreamWaitEvent(s, e, 2), cudaErrorInvalidValue},
      {"event, null", cudaEventCreate(nullptr), cudaErrorInvalidValue},
      {"event, bad flags", cudaEventCreateWithFlags(&e, 8), cudaErrorInvalidValue},
      {"event, interprocess with timing", cudaEventCreateWithFlags(&e, cudaEventInterprocess), cudaErrorInvalidValue},
      {"event, interprocess", cudaEventCreateWithFlags(&e, cudaEventInterprocess | cudaEventDisableTiming),
       cudaErrorNotSupported},
      {"record, destroyed event", cudaEventRecord(dead_event, s), cudaErrorInvalidResourceHandle},
      {"record, destroyed stream", cudaEventRecord(e, dead), cudaErrorInvalidResourceHandle},
      {"record, flags", cudaEventRecordWithFlags(e, s, 4), cudaErrorInvalidValue},
      {"query, destroyed event", cudaEventQuery(dead_event), cudaErrorInvalidResourceHandle},
      {"synchronize, invented event", cudaEventSynchronize(invented_event), cudaErrorInvalidResourceHandle},
      {"elapsed, null", cudaEventElapsedTime(nullptr, e, e), cudaErrorInvalidValue},
      {"elapsed, never recorded", cudaEventElapsedTime(&ms, e, e), cudaErrorInvalidResourceHandle},
      {"elapsed, destroyed", cudaEventElapsedTime(&ms, e, dead_event), cudaErrorInvalidResourceHandle},
      {"destroy event, twice", cudaEventDestroy(dead_event), cudaErrorInvalidResourceHandle},
      {"async copy, destroyed", cudaMemcpyAsync(&v, &v, 4, cudaMemcpyHostToHost, dead), cudaErrorInvalidResourceHandle},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  // An event never recorded is complete.
  EXPECT_EQ(cudaEventQuery(e), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST(HostrtStreams, FlagsPrioritiesAndSpecialStreams) {
  int least = 1, greatest = 1;
  ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
  EXPECT_EQ(least, hostrt::emulated_device.stream_priority_least);
  EXPECT_LT(greatest, least);
  cudaStream_t a = nullptr, b = nullptr;
  ASSERT_EQ(cudaStreamCreateWithPriority(&a, cudaStreamNonBlocking, greatest - 10), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamDefault), cudaSuccess);
  EXPECT_NE(a, b);
  int priority = 0;
  unsigned flags = 9;
  ASSERT_EQ(cudaStreamGetPriority(a, &priority), cudaSuccess);
  EXPECT_EQ(priority, greatest);  // clamped
  ASSERT_EQ(cudaStreamGetFlags(a, &flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned(cudaStreamNonBlocking));
  ASSERT_EQ(cudaStreamGetFlags(b, &flags), cudaSuccess);
  EXPECT_EQ(flags, unsigned(cudaStreamDefault));
  for (cudaStream_t special : {cudaStream_t{}, cudaStreamLegacy, cudaStreamPerThread}) {
    EXPECT_EQ(cudaStreamQuery(special), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(special), cudaSuccess);
    EXPECT_EQ(cudaStreamGetPriority(special, &priority), cudaSuccess);
  }
  cudaStreamDestroy(a);
  cudaStreamDestroy(b);
}

TEST(HostrtStreams, WorkRunsInOrderAndStreamsBelongToADevice) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  device_array<int> d(std::vector<int>(8, 0));
  std::vector<int> log;
  std::vector<int> host(8, -1);
  void* args[] = {nullptr, nullptr};
  int* p = d.get();
  int value = 5;
  args[0] = &p;
  args[1] = &value;
  ASSERT_EQ(cudaLaunchHostFunc(s, append_fn, &log), cudaSuccess);
  ASSERT_EQ(cudaLaunchKernel(inc_kf, dim3(1), dim3(8), args, 0, s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host.data(), d.get(), 8 * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(s, append_fn, &log), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(log, (std::vector<int>{0, 1}));
  EXPECT_EQ(host, std::vector<int>(8, 5));

  // A stream of device 1 takes no work while device 0 is current.
  hostrt::set_device_count(2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  cudaStream_t other = nullptr;
  cudaEvent_t other_event = nullptr;
  ASSERT_EQ(cudaStreamCreate(&other), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&other_event), cudaSuccess);
  int device = -1;
  ASSERT_EQ(cudaStreamGetDevice(other, &device), cudaSuccess);
  EXPECT_EQ(device, 1);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaLaunchHostFunc(other, append_fn, &log), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaLaunchKernel(inc_kf, dim3(1), dim3(8), args, 0, other), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventRecord(other_event, s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamQuery(other), cudaSuccess);  // queries are not work
  EXPECT_EQ(log.size(), 2u);
  cudaGetLastError();
  EXPECT_EQ(cudaStreamDestroy(other), cudaSuccess);
  EXPECT_EQ(cudaEventDestroy(other_event), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST(HostrtStreams, ElapsedTimeBetweenRecords) {
  cudaEvent_t start = nullptr, stop = nullptr, untimed = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&stop, cudaEventBlockingSync), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(untimed), cudaSuccess);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(cudaEventRecord(stop, cudaStreamPerThread), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  float ms = -1;
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  EXPECT_GE(ms, 1.0f);  // at least part of the sleep; no upper bound
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, start), cudaSuccess);
  EXPECT_EQ(ms, 0.0f);
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
  cudaGetLastError();
  for (cudaEvent_t e : {start, stop, untimed}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

// What a host function may call: queries, but no work and no waits.
struct inside_results {
  cudaStream_t stream;
  cudaEvent_t event;
  cudaError_t enqueue, wait, record, sync, query, device_sync;
};

void calls_back_fn(void* p) {
  auto* r = static_cast<inside_results*>(p);
  r->enqueue = cudaLaunchHostFunc(r->stream, append_fn, nullptr);
  r->wait = cudaStreamSynchronize(r->stream);
  r->record = cudaEventRecord(r->event, r->stream);
  r->sync = cudaEventSynchronize(r->event);
  r->query = cudaEventQuery(r->event);
  r->device_sync = cudaDeviceSynchronize();
}

TEST(HostrtStreams, HostFunctionsMayNotEnqueueOrWait) {
  ASSERT_TRUE(hostrt::set_streams("immediate"));  // the host function runs when enqueued
  inside_results r{};
  ASSERT_EQ(cudaStreamCreate(&r.stream), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&r.event), cudaSuccess);
  ASSERT_EQ(cudaLaunchHostFunc(r.stream, calls_back_fn, &r), cudaSuccess);
  EXPECT_EQ(r.enqueue, cudaErrorNotPermitted);
  EXPECT_EQ(r.wait, cudaErrorNotPermitted);
  EXPECT_EQ(r.record, cudaErrorNotPermitted);
  EXPECT_EQ(r.sync, cudaErrorNotPermitted);
  EXPECT_EQ(r.query, cudaSuccess);
  EXPECT_EQ(r.device_sync, cudaErrorNotPermitted);
  // A callback gets its stream and the status.
  struct seen {
    cudaStream_t stream = nullptr;
    cudaError_t status = cudaErrorUnknown;
  } got;
  ASSERT_EQ(cudaStreamAddCallback(
                r.stream,
                [](cudaStream_t s, cudaError_t status, void* p) {
                  static_cast<seen*>(p)->stream = s;
                  static_cast<seen*>(p)->status = status;
                },
                &got, 0),
            cudaSuccess);
  EXPECT_EQ(got.stream, r.stream);
  EXPECT_EQ(got.status, cudaSuccess);
  // And after it, the stream takes work again.
  std::vector<int> log;
  EXPECT_EQ(cudaLaunchHostFunc(r.stream, append_fn, &log), cudaSuccess);
  EXPECT_EQ(log.size(), 1u);
  cudaGetLastError();
  cudaStreamDestroy(r.stream);
  cudaEventDestroy(r.event);
}

TEST(HostrtStreams, QueriesSeeWorkAnotherThreadRuns) {
  ASSERT_TRUE(hostrt::set_streams("immediate"));  // work runs on the thread that enqueues it
  cudaStream_t s = nullptr, t = nullptr;
  cudaEvent_t before = nullptr, after = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaStreamCreate(&t), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&before), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&after), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(before, s), cudaSuccess);
  gate g;
  std::thread runner([&] { EXPECT_EQ(cudaLaunchHostFunc(s, gate::wait_fn, &g), cudaSuccess); });
  g.wait_entered();
  EXPECT_EQ(cudaStreamQuery(s), cudaErrorNotReady);
  EXPECT_EQ(cudaStreamQuery(t), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(after, s), cudaSuccess);  // returns at once: the event is pending
  EXPECT_EQ(cudaEventQuery(before), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(after), cudaErrorNotReady);
  float ms = 0;
  EXPECT_EQ(cudaEventElapsedTime(&ms, before, after), cudaErrorNotReady);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // not ready is no error
  // Work on t after a wait for `after`, and more work on s, run once the gate opens.
  std::atomic<bool> waited{false}, queued_ran{false};
  std::thread waiter([&] {
    EXPECT_EQ(cudaStreamWaitEvent(t, after, 0), cudaSuccess);
    waited = true;
  });
  std::thread queued([&] {
    EXPECT_EQ(cudaLaunchHostFunc(
                  s, [](void* p) { static_cast<std::atomic<bool>*>(p)->store(true); }, &queued_ran),
              cudaSuccess);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waited.load());
  EXPECT_FALSE(queued_ran.load());
  g.release();
  runner.join();
  waiter.join();
  queued.join();
  EXPECT_TRUE(waited.load());
  EXPECT_TRUE(queued_ran.load());
  EXPECT_EQ(cudaEventSynchronize(after), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
  ASSERT_EQ(cudaEventElapsedTime(&ms, before, after), cudaSuccess);
  EXPECT_GE(ms, 0.0f);
  // cudaDeviceSynchronize waits for another thread's work too.
  gate g3;
  std::atomic<bool> released{false};
  std::thread busy([&] { EXPECT_EQ(cudaLaunchHostFunc(t, gate::wait_fn, &g3), cudaSuccess); });
  g3.wait_entered();
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    g3.release();
  });
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_TRUE(released.load());
  EXPECT_EQ(cudaStreamQuery(t), cudaSuccess);
  busy.join();
  opener.join();
  // Destroyed while another thread's work runs on it: the work finishes.
  gate g2;
  std::thread late([&] { EXPECT_EQ(cudaLaunchHostFunc(s, gate::wait_fn, &g2), cudaSuccess); });
  g2.wait_entered();
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s), cudaErrorInvalidResourceHandle);
  g2.release();
  late.join();
  cudaGetLastError();
  cudaStreamDestroy(t);
  cudaEventDestroy(before);
  cudaEventDestroy(after);
}

void bump_fn(void* p) {
  auto* v = static_cast<int*>(p);
  const int seen = *v;  // a race here if two host functions of one stream overlapped
  std::this_thread::yield();
  *v = seen + 1;
}

TEST(HostrtStreams, SeveralHostThreadsShareStreamsAndEvents) {
  constexpr int threads = 4, rounds = 50;
  cudaStream_t shared = nullptr;
  ASSERT_EQ(cudaStreamCreate(&shared), cudaSuccess);
  int counter = 0;
  device_array<int> d(std::vector<int>(threads * 32, 0));
  std::vector<std::thread> pool;
  for (int k = 0; k < threads; ++k) {
    pool.emplace_back([&, k] {
      cudaStream_t own = nullptr;
      cudaEvent_t e = nullptr;
      ASSERT_EQ(cudaStreamCreateWithFlags(&own, cudaStreamNonBlocking), cudaSuccess);
      ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
      int* mine = d.get() + 32 * k;
      int one = 1;
      void* args[] = {&mine, &one};
      for (int r = 0; r < rounds; ++r) {
        EXPECT_EQ(cudaLaunchHostFunc(shared, bump_fn, &counter), cudaSuccess);
        EXPECT_EQ(cudaLaunchKernel(inc_kf, dim3(1), dim3(32), args, 0, own), cudaSuccess);
        EXPECT_EQ(cudaEventRecord(e, shared), cudaSuccess);
        EXPECT_EQ(cudaStreamWaitEvent(own, e, 0), cudaSuccess);
        const cudaError_t q = cudaEventQuery(e);
        EXPECT_TRUE(q == cudaSuccess || q == cudaErrorNotReady) << q;
      }
      EXPECT_EQ(cudaStreamSynchronize(own), cudaSuccess);
      EXPECT_EQ(cudaEventSynchronize(e), cudaSuccess);
      EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
      EXPECT_EQ(cudaStreamDestroy(own), cudaSuccess);
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(cudaStreamSynchronize(shared), cudaSuccess);
  EXPECT_EQ(counter, threads * rounds);
  EXPECT_EQ(d.to_host(), std::vector<int>(threads * 32, rounds));
  EXPECT_EQ(cudaStreamDestroy(shared), cudaSuccess);
}

}  // namespace
