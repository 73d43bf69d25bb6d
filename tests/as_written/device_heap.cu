// malloc, free, new and delete in kernels, as CUDA programs write them: the
// device heap, its limit, blocks that outlive their launch, and host code's
// own malloc and new beside it.
#include "child.hpp"
#include "device.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zivirad::test::device_array;
using zivirad::test::kernel_succeeded;

constexpr std::size_t default_heap = 8 * 1024 * 1024;  // CUDA's

std::size_t heap_limit() {
  std::size_t v = 0;
  EXPECT_EQ(cudaDeviceGetLimit(&v, cudaLimitMallocHeapSize), cudaSuccess);
  return v;
}

// A fresh heap of the given size (the limit may change only before a kernel
// allocates, or after a reset, which puts CUDA's default back).
void fresh_heap(std::size_t bytes) {
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, bytes), cudaSuccess);
}

// ---- malloc and free ----

__device__ int* take_ints(int n) { return static_cast<int*>(malloc(n * sizeof(int))); }

// Thread t allocates bytes[t] bytes and keeps the pointer in got[t].
__global__ void malloc_kernel(const std::size_t* bytes, void** got) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  got[t] = malloc(bytes[t]);
}

__global__ void free_kernel(void** got) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  free(got[t]);
}

// Each thread fills a block of its own, through a __device__ function.
__global__ void fill_kernel(int n, int** kept) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  int* p = take_ints(n);
  if (p != nullptr)
    for (int i = 0; i < n; ++i) p[i] = static_cast<int>(t) * 1000 + i;
  kept[t] = p;
}

// Thread t sums the block of the thread one block further on, then frees its own.
__global__ void sum_neighbour_kernel(int n, int* const* kept, long long* sums) {
  const unsigned threads = gridDim.x * blockDim.x;
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  const int* q = kept[(t + blockDim.x) % threads];
  long long s = 0;
  for (int i = 0; i < n; ++i) s += q[i];
  sums[t] = s;
}

__global__ void free_ints_kernel(int** kept) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  free(kept[t]);
}

TEST(DeviceHeap, BlocksOutliveTheirLaunchAndAreReadAndFreedByLaterOnes) {
  constexpr int blocks = 4, threads = 32, n = 100;
  constexpr unsigned all = blocks * threads;
  zivirad::hostrt::set_worker_count(4);
  device_array<int*> kept(all);
  device_array<long long> sums(all);
  fill_kernel<<<blocks, threads>>>(n, kept.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), all);
  EXPECT_EQ(zivirad::hostrt::live_heap_bytes(), all * n * sizeof(int));

  sum_neighbour_kernel<<<blocks, threads>>>(n, kept.get(), sums.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<long long> got = sums.to_host();
  for (unsigned t = 0; t < all; ++t) {
    const long long owner = (t + threads) % all;
    EXPECT_EQ(got[t], owner * 1000 * n + n * (n - 1) / 2) << "thread " << t;
  }
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), all);

  free_ints_kernel<<<blocks, threads>>>(kept.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
  EXPECT_EQ(zivirad::hostrt::live_heap_bytes(), 0u);
}

// Thread 0 reports its block's address modulo 16 and its first bytes.
__global__ void fresh_block_kernel(unsigned* out) {
  auto* p = static_cast<unsigned char*>(malloc(40));
  out[0] = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p) % 16);
  std::memcpy(&out[1], p, 4);
  std::memcpy(&out[2], p + 36, 4);
  free(p);
}

TEST(DeviceHeap, AFreshBlockIsAlignedTo16BytesAndFilledWith0xFF) {
  device_array<unsigned> out(3);
  fresh_block_kernel<<<1, 1>>>(out.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(out.to_host(), (std::vector<unsigned>{0, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

// Requests against a heap of 1 MiB, in one launch: which are granted.
TEST(DeviceHeap, AllocationsWithinTheLimitSucceedAndOnesPastItGiveNull) {
  constexpr std::size_t heap = 1 << 20;
  fresh_heap(heap);
  ASSERT_TRUE(zivirad::hostrt::set_schedule("default"));  // which request comes last is the order's
  struct row {
    const char* what;
    std::vector<std::size_t> bytes;
    std::vector<bool> granted;
  };
  const std::vector<row> rows = {
      {"half the heap, twice, then a little more", {heap / 2 - 64, heap / 2 - 64, 1024}, {true, true, false}},
      {"one byte past the heap", {heap + 1}, {false}},
      {"a size no heap holds", {SIZE_MAX}, {false}},
      {"none: a block that free takes", {0}, {true}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const unsigned n = static_cast<unsigned>(r.bytes.size());
    device_array<std::size_t> bytes(r.bytes);
    device_array<void*> got(n);
    malloc_kernel<<<1, n>>>(bytes.get(), got.get());  // threads run in order here
    ASSERT_TRUE(kernel_succeeded());
    const std::vector<void*> p = got.to_host();
    for (unsigned i = 0; i < n; ++i) EXPECT_EQ(p[i] != nullptr, r.granted[i]) << "request " << i;
    free_kernel<<<1, n>>>(got.get());  // free(nullptr) does nothing
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
  }
}

TEST(DeviceHeap, ManyThreadsFillTheHeapAndWhatTheyFreeIsTakenAgain) {
  constexpr std::size_t heap = 1 << 20, each = 1000;
  constexpr unsigned threads = 256, blocks = 8, all = threads * blocks;  // asks for about twice the heap
  fresh_heap(heap);
  zivirad::hostrt::set_worker_count(4);
  device_array<std::size_t> bytes(std::vector<std::size_t>(all, each));
  device_array<void*> got(all);
  auto granted = [&] {
    malloc_kernel<<<blocks, threads>>>(bytes.get(), got.get());
    EXPECT_TRUE(kernel_succeeded());
    std::size_t n = 0;
    for (void* p : got.to_host()) n += p != nullptr;
    return n;
  };
  const std::size_t first = granted();
  EXPECT_GT(first, all / 4);
  EXPECT_LE(first * each, heap);
  EXPECT_LT(first, all);
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), first);
  free_kernel<<<blocks, threads>>>(got.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(granted(), first);  // the freed blocks are taken again
  free_kernel<<<blocks, threads>>>(got.get());
  ASSERT_TRUE(kernel_succeeded());
}

// ---- new and delete ----

__device__ int constructed;
__device__ int destroyed;

// A __device__ variable, read as host code must (strict mode closes them).
int read(const int& variable) {
  int v = -1;
  EXPECT_EQ(cudaMemcpyFromSymbol(&v, variable, sizeof v), cudaSuccess);
  return v;
}

struct node {
  __device__ explicit node(int v) : value(v), next(nullptr) { atomicAdd(&constructed, 1); }
  __device__ node() : node(-1) {}
  __device__ ~node() { atomicAdd(&destroyed, 1); }
  int value;
  node* next;
};

struct alignas(64) wide {
  double lanes[8];
};

__global__ void new_kernel(node** single, node** arrays, wide** wides) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  single[t] = new node(static_cast<int>(t));
  arrays[t] = new node[3];
  wides[t] = new wide;
}

__global__ void delete_kernel(node** single, node** arrays, wide** wides, int* values) {
  const unsigned t = blockIdx.x * blockDim.x + threadIdx.x;
  values[t] = single[t]->value + arrays[t][2].value;
  delete single[t];
  delete[] arrays[t];
  delete wides[t];
}

TEST(DeviceHeap, NewAndDeleteOfObjectsAndArraysRunTheirConstructorsAndDestructors) {
  constexpr unsigned blocks = 2, threads = 64, all = blocks * threads;
  device_array<node*> single(all), arrays(all);
  device_array<wide*> wides(all);
  device_array<int> values(all);
  new_kernel<<<blocks, threads>>>(single.get(), arrays.get(), wides.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(read(constructed), static_cast<int>(4 * all));
  EXPECT_EQ(read(destroyed), 0);
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 3 * all);
  for (wide* w : wides.to_host()) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);

  delete_kernel<<<blocks, threads>>>(single.get(), arrays.get(), wides.get(), values.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(read(destroyed), static_cast<int>(4 * all));
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
  const std::vector<int> v = values.to_host();
  for (unsigned t = 0; t < all; ++t) EXPECT_EQ(v[t], static_cast<int>(t) - 1);
}

// A list of k nodes per thread, built until new gives null.
__global__ void list_kernel(int k, int* built) {
  node* head = nullptr;
  int n = 0;
  for (; n < k; ++n) {
    node* p = new node(n);
    if (p == nullptr) break;
    p->next = head;
    head = p;
  }
  built[threadIdx.x] = n;
  node* big = new node[1 << 20];  // 16 MiB: past the heap
  built[blockDim.x + threadIdx.x] = big == nullptr;
  while (head != nullptr) {
    node* next = head->next;
    delete head;
    head = next;
  }
}

TEST(DeviceHeap, NewPastTheHeapGivesNullAndConstructsNothing) {
  constexpr std::size_t heap = 64 * 1024;
  constexpr int threads = 4;
  fresh_heap(heap);
  device_array<int> built(2 * threads);
  list_kernel<<<1, threads>>>(100000, built.get());
  ASSERT_TRUE(kernel_succeeded());
  const std::vector<int> b = built.to_host();
  int nodes = 0;
  for (int t = 0; t < threads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    nodes += b[t];
    EXPECT_GT(b[t], 0);
    EXPECT_LE(b[t] * sizeof(node), heap);
    EXPECT_EQ(b[threads + t], 1);
  }
  EXPECT_EQ(read(constructed), nodes) << "none for the array that got null";
  EXPECT_EQ(read(destroyed), nodes);
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
}

// ---- the limit ----

__global__ void no_heap_kernel(int* out) { out[threadIdx.x] = 1; }

TEST(DeviceHeap, TheLimitIsSetUntilAKernelAllocatesThenFixedUntilReset) {
  EXPECT_EQ(heap_limit(), default_heap);
  ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 3 << 20), cudaSuccess);
  EXPECT_EQ(heap_limit(), std::size_t(3) << 20);
  {
    device_array<int> out(1);
    no_heap_kernel<<<1, 1>>>(out.get());
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 2 << 20), cudaSuccess) << "no kernel used the heap yet";

    device_array<std::size_t> bytes(std::vector<std::size_t>{16});
    device_array<void*> got(1);
    malloc_kernel<<<1, 1>>>(bytes.get(), got.get());
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(heap_limit(), std::size_t(2) << 20);
    free_kernel<<<1, 1>>>(got.get());
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaErrorInvalidValue) << "freeing unfixes nothing";
  }
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(heap_limit(), default_heap) << "a reset puts the default back";
  EXPECT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaSuccess);
  EXPECT_EQ(heap_limit(), std::size_t(1) << 20);
}

TEST(DeviceHeap, AHeapOfNoBytesGrantsNothing) {
  fresh_heap(0);
  device_array<std::size_t> bytes(std::vector<std::size_t>{1});
  device_array<void*> got(1);
  malloc_kernel<<<1, 1>>>(bytes.get(), got.get());
  ASSERT_TRUE(kernel_succeeded());
  EXPECT_EQ(got.to_host()[0], nullptr);
}

// ---- reset and leaks ----

TEST(DeviceHeap, ResetFreesWhatKernelsLeftAndSaysHowMuch) {
  constexpr unsigned n = 3;
  {
    device_array<std::size_t> bytes(std::vector<std::size_t>{10, 20, 30});
    device_array<void*> got(n);
    malloc_kernel<<<1, n>>>(bytes.get(), got.get());
    ASSERT_TRUE(kernel_succeeded());
  }
  ASSERT_EQ(zivirad::hostrt::live_heap_allocations(), n);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zivirad hostrt: cudaDeviceReset: 3 device heap blocks (60 bytes) that kernels never freed\n");
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
  EXPECT_EQ(zivirad::hostrt::live_heap_bytes(), 0u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing left: nothing said";
}

// The test program's own check after each test counts the heap apart.
ZIVIRAD_CHILD_BODY(LeavesAHeapBlock) {
  device_array<std::size_t> bytes(std::vector<std::size_t>{24});
  device_array<void*> got(1);
  malloc_kernel<<<1, 1>>>(bytes.get(), got.get());
  EXPECT_TRUE(kernel_succeeded());
}

ZIVIRAD_CHILD_BODY(FreesItsHeapBlock) {
  device_array<std::size_t> bytes(std::vector<std::size_t>{24});
  device_array<void*> got(1);
  malloc_kernel<<<1, 1>>>(bytes.get(), got.get());
  EXPECT_TRUE(kernel_succeeded());
  free_kernel<<<1, 1>>>(got.get());
  EXPECT_TRUE(kernel_succeeded());
}

TEST(DeviceHeap, ABlockLeftAfterATestIsALeak) {
  const auto left = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "LeavesAHeapBlock");
  EXPECT_TRUE(left.finished && WIFEXITED(left.status) && WEXITSTATUS(left.status) == 1)
      << zivirad::test::describe(left);
  const auto freed = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "FreesItsHeapBlock");
  EXPECT_TRUE(zivirad::test::exited_cleanly(freed)) << zivirad::test::describe(freed);
}

// ---- host code beside the heap ----

// A tree reduction whose threads meet barriers and warp operations: the
// runtime allocates on the host meanwhile (fibers, schedules, queues).
__global__ void barrier_kernel(int* out) {
  __shared__ int s[256];
  const unsigned t = threadIdx.x;
  const int mine = __shfl_xor_sync(0xFFFFFFFFu, static_cast<int>(t), 1) ^ 1;  // t again
  if (__syncthreads_count(mine == static_cast<int>(t)) == static_cast<int>(blockDim.x)) s[t] = mine;
  __syncthreads();
  for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
    if (t < stride) s[t] += s[t + stride];
    __syncthreads();  // the last: threads end while others still wait here
  }
  if (t == 0) out[blockIdx.x] = s[0];
}

// Runtime calls a kernel makes (the device runtime's), which allocate for the
// runtime: a launch (refused here), and device memory host code frees later.
__global__ void runtime_calls_kernel(int* out, void** block) {
  no_heap_kernel<<<1, 1>>>(out);
  out[1] = cudaGetLastError();
  out[2] = cudaMalloc(block, 100);
}

TEST(DeviceHeap, TheRuntimesOwnAllocationsInKernelsAndHostMallocStayOffTheHeap) {
  {
    device_array<int> out(std::vector<int>(3, -1));
    device_array<void*> block(1);
    runtime_calls_kernel<<<1, 1>>>(out.get(), block.get());
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(out.to_host(), (std::vector<int>{-1, cudaErrorNotSupported, cudaSuccess}));
    EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
    EXPECT_EQ(cudaFree(block.to_host()[0]), cudaSuccess);
  }
  for (const char* schedule : {"default", "shuffle:3"}) {
    SCOPED_TRACE(schedule);
    ASSERT_TRUE(zivirad::hostrt::set_schedule(schedule));
    device_array<int> out(4);
    barrier_kernel<<<4, 256>>>(out.get());
    ASSERT_TRUE(kernel_succeeded());
    EXPECT_EQ(out.to_host(), std::vector<int>(4, 255 * 256 / 2));
    EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
  }
  // Host code of a .cu file: malloc, free and new are the host's.
  int* p = static_cast<int*>(malloc(64 * sizeof(int)));
  ASSERT_NE(p, nullptr);
  p[63] = 7;
  auto* q = new std::vector<int>(1000, 3);
  EXPECT_EQ(zivirad::hostrt::live_heap_allocations(), 0u);
  EXPECT_EQ(p[63] + (*q)[999], 10);
  free(p);
  delete q;
  EXPECT_EQ(__nv_aligned_device_malloc(16, 16), nullptr) << "device-only";
}

// A misaligned atomic ends the launch with a line the runtime writes: in a
// kernel's code, but not from the device heap, which has no room here.
__global__ void misaligned_atomic_kernel(char* cells) { atomicAdd(reinterpret_cast<int*>(cells + 2), 1); }

TEST(DeviceHeap, TheRuntimesErrorTextNeedsNoRoomOnTheHeap) {
  fresh_heap(0);
  device_array<char> cells(16);
  testing::internal::CaptureStderr();
  misaligned_atomic_kernel<<<1, 1>>>(cells.get());
  const cudaError_t synced = cudaDeviceSynchronize();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(synced, cudaErrorMisalignedAddress);
  EXPECT_EQ(said.find("zivirad hostrt: misaligned address in kernel"), 0u) << said;
  zivirad::hostrt::reset();
}

// A kernel's block reaches host code (copied out as a pointer): the host may
// pass it to later kernels, but the runtime's copies and cudaFree refuse it,
// as CUDA's do.
__global__ void write_through_kernel(int* p, int v) { p[threadIdx.x] = v; }
__global__ void count_kernel(const int* end, int* calls) { calls[0] += end != nullptr; }

TEST(DeviceHeap, AHeapPointerIsAKernelArgumentButNoRuntimeCallsOperand) {
  device_array<std::size_t> bytes(std::vector<std::size_t>{4 * sizeof(int)});
  device_array<void*> got(1);
  malloc_kernel<<<1, 1>>>(bytes.get(), got.get());
  ASSERT_TRUE(kernel_succeeded());
  int* p = static_cast<int*>(got.to_host()[0]);
  ASSERT_NE(p, nullptr);
  write_through_kernel<<<1, 4>>>(p, 5);
  EXPECT_TRUE(kernel_succeeded());
  device_array<int> calls(std::vector<int>{0});
  count_kernel<<<1, 1>>>(p + 4, calls.get());  // at its end, as a pointer may be
  EXPECT_TRUE(kernel_succeeded());
  EXPECT_EQ(calls.to_host()[0], 1);
  int host[4] = {};
  EXPECT_EQ(cudaMemcpy(host, p, sizeof host, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset(p, 0, sizeof host), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(p), cudaErrorInvalidValue);
  cudaGetLastError();
  free_kernel<<<1, 1>>>(got.get());
  EXPECT_TRUE(kernel_succeeded());
}

// In strict mode host code that touches heap memory stops, as with any
// device memory.
ZIVIRAD_CHILD_BODY(HostReadsHeapMemory) {
  device_array<std::size_t> bytes(std::vector<std::size_t>{64});
  device_array<void*> got(1);
  malloc_kernel<<<1, 1>>>(bytes.get(), got.get());
  EXPECT_TRUE(kernel_succeeded());
  const volatile int* p = static_cast<const int*>(got.to_host()[0]);
  std::printf("%d\n", p[3]);
}

TEST(DeviceHeap, StrictModeStopsHostCodeThatTouchesTheHeap) {
  const auto c = zivirad::test::run_child_body(ZIVIRAD_TEST_SELF, "HostReadsHeapMemory", {"ZIVIRAD_HOSTRT_STRICT=1"});
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's own handler reports the fault and exits.
  EXPECT_TRUE(c.finished && !(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0)) << zivirad::test::describe(c);
#else   // !sanitized
  EXPECT_TRUE(c.finished && WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << zivirad::test::describe(c);
#endif  // sanitized
  EXPECT_NE(c.error_output.find("zivirad hostrt: host code touched device memory: allocation of 8388608 bytes at "
                                "offset 12\n"),
            std::string::npos)
      << c.error_output;
}

}  // namespace
