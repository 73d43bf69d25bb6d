// hostrt: the subset of the CUDA runtime the library uses, run on the host CPU.
//
// Device memory is host memory kept in a registry, kernels run on a pool of
// worker threads, one emulated GPU thread after another within a block.
// Include <zivirad/platform.hpp> rather than this header.
#pragma once

#ifdef __CUDACC__
#error "zivirad/hostrt.hpp is the host stand-in for the CUDA runtime: do not compile it with nvcc"
#endif  // __CUDACC__

#include <cstddef>
#include <type_traits>

// ---- the CUDA runtime API, with the real names, values and signatures ----

enum cudaError {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInitializationError = 3,
  cudaErrorInvalidConfiguration = 9,
  cudaErrorInvalidMemcpyDirection = 21,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorLaunchFailure = 719,
  cudaErrorNotSupported = 801,
};
typedef enum cudaError cudaError_t;

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

struct uint3 {
  unsigned int x, y, z;
};

struct dim3 {
  unsigned int x, y, z;
  constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
};

// Index objects of the emulated GPU thread running on this host thread.
// __thread rather than thread_local: they are constant-initialised, so every
// read is a plain thread-local load, with no initialisation wrapper call.
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread dim3 blockDim;
extern __thread dim3 gridDim;

const char* cudaGetErrorName(cudaError_t error);
const char* cudaGetErrorString(cudaError_t error);
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();

cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
// Launches finish before they return; this reports a kernel that failed
// (cudaErrorLaunchFailure still pending) and leaves the error pending.
cudaError_t cudaDeviceSynchronize();

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
  return ::cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

namespace zivirad::hostrt {

// ---- test controls (host backend only) ----

// The k-th next cudaMalloc (k >= 1) fails with cudaErrorMemoryAllocation and
// stores a null pointer; k = 0 cancels a pending failure.
void fail_nth_allocation(int k);
// The k-th next cudaMemcpy (k >= 1) fails with `error` and copies nothing;
// k = 0 cancels a pending failure.
void fail_nth_copy(int k, cudaError_t error = cudaErrorInvalidValue);
// Caps the live device memory of `device`; allocations beyond it fail with
// cudaErrorMemoryAllocation. Without a cap, a device holds at most the host's
// physical memory.
void set_memory_limit(int device, std::size_t bytes);
void clear_memory_limits();

// Live device allocations and their bytes, over all devices or one.
std::size_t live_allocations();
std::size_t live_bytes();
std::size_t live_bytes(int device);

// Number of emulated devices (default 1, at least 1).
void set_device_count(int count);
int device_count();

// Host worker threads that run the blocks of a launch, the launching thread
// included: 1 runs every launch serially on the launching thread. The default
// is the machine's hardware threads, or ZIVIRAD_HOSTRT_WORKERS when set.
// Called from inside a kernel, set_worker_count has no effect.
void set_worker_count(int count);
int worker_count();

// Cancels pending failures, removes memory caps, sets one device and makes it
// current on the calling thread. Live allocations are kept.
void reset();

namespace detail {

// A non-owning reference to a callable, valid for the duration of a call.
template <class Sig>
class function_ref;

template <class R, class... Args>
class function_ref<R(Args...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, function_ref>>>
  function_ref(F& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* obj, Args... args) -> R { return (*static_cast<F*>(obj))(static_cast<Args>(args)...); }) {}
  R operator()(Args... args) const { return call_(obj_, static_cast<Args>(args)...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

// Body of one emulated GPU thread; the index objects are set when it runs.
using thread_body = function_ref<void()>;

// Checks the launch shape, then runs body for every thread of every block.
// Errors are left for cudaGetLastError.
void launch(int nblocks, int nthreads, thread_body body);

// A launch run in parts, for an executor that runs the grid's threads itself
// (the grid-stride executor): checks the launch shape like launch, then calls
// body(p) for every p in [0, parts) on the worker pool. Each part runs like a
// block: gridDim and blockDim set, blockIdx and threadIdx left to the body,
// errors of runtime calls inside kept there, an exception a launch failure.
// Errors are left for cudaGetLastError.
using part_body = function_ref<void(int)>;
void launch(int nblocks, int nthreads, int parts, part_body body);

// Runs fn(i) for every i in [0, n) on the worker pool and returns when all
// are done. Calls from inside a kernel run serially on the calling thread.
// Returns false if any call threw (the rest may not have run).
bool parallel_for(int n, function_ref<void(int)> fn);

// Records error as the calling thread's last error and returns it.
cudaError_t set_last_error(cudaError_t error);

}  // namespace detail
}  // namespace zivirad::hostrt
