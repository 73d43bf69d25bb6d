// hostrt: the CUDA runtime API, run on the host CPU (this header: errors,
// memory, copies, devices and the index objects; the other families in
// zivirad/hostrt/runtime_*.hpp, included at its end).
//
// Device memory is host memory kept in a registry, kernels run on a pool of
// worker threads, a block on one worker, its threads one after another until
// they meet a barrier, then as fibers (the device functions kernels call are
// in <zivirad/hostrt_device.hpp>). Include <zivirad/platform.hpp> rather than
// this header. What the library's
// headers and this runtime say to each other (launch bodies, pointer checks,
// the grid-stride executor) is in <zivirad/hostrt/internal.hpp>, not for users.
#pragma once

#ifdef __NVCC__
#error "zivirad/hostrt.hpp is the host stand-in for the CUDA runtime: do not compile it with nvcc"
#endif  // __NVCC__

#include <cstddef>

#include "zivirad/hostrt/vector_types.hpp"  // uint3, dim3

// ---- the CUDA runtime API, with the real names, values and signatures ----

#include "zivirad/hostrt/runtime_errors.hpp"

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
  cudaMemcpyDefault = 4,
};

// Streams and events are opaque handles, as in CUDA; 0 is the default stream.
typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;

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

// Never throws: every failure, a failed allocation of the runtime's own
// bookkeeping included, is cudaErrorMemoryAllocation with nothing left behind.
// Each block is followed by a guard gap (poisoned under AddressSanitizer), so a
// pointer one past its end lies in no other allocation. With
// ZIVIRAD_HOSTRT_STRICT=1 in the environment (read once), each block is a
// page-aligned mapping of its own followed by a guard page, closed to every
// access except while a launch or a copy or fill of the runtime runs: host
// code that touches it faults, and a line on standard error says so.
cudaError_t cudaMalloc(void** devPtr, std::size_t size);
cudaError_t cudaFree(void* devPtr);
// A device side must lie inside one live allocation. With cudaMemcpyDefault a
// side is device memory when its range touches an allocation (its guard gap
// included), and must then lie inside it. Large copies run on the worker pool.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind);
// Sets count bytes from devPtr to the low byte of value; the range must lie
// inside one live allocation.
cudaError_t cudaMemset(void* devPtr, int value, std::size_t count);
// Launches finish before they return. A kernel that failed (it threw, or was
// given a pointer into no allocation) is recorded for the whole process, as a
// kernel fault is sticky for a GPU's context: every later call of this on any
// host thread returns it, and leaves it as that thread's last error, until
// cudaDeviceReset or zivirad::hostrt::reset(). A GPU goes further: there every
// runtime call fails from then on. Here the other calls and later launches go
// on working, and the record is one for the process, not one per device.
// First it runs the work held on the current device's streams and waits for
// work other host threads still run there (see
// zivirad/hostrt/runtime_streams.hpp); inside a host function or stream
// callback it is cudaErrorNotPermitted.
cudaError_t cudaDeviceSynchronize();
// Frees every live allocation of the calling thread's current device and the
// device heap of kernels' malloc and new (one line on standard error counts
// the blocks kernels left there; its limit goes back to 8 MiB), clears the
// record of a failed kernel and the calling thread's last error. Work held
// on the device's streams is dropped (work another host thread runs is waited
// for); its streams and events are invalid from then on
// (cudaErrorInvalidResourceHandle). Inside a host function or stream callback
// it is cudaErrorNotPermitted.
cudaError_t cudaDeviceReset();

cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaSetDevice(int device);

template <class T>
inline cudaError_t cudaMalloc(T** devPtr, std::size_t size) {
  return ::cudaMalloc(reinterpret_cast<void**>(devPtr), size);
}

// The rest of the runtime API, a header per family.
#include "zivirad/hostrt/device_heap.hpp"
#include "zivirad/hostrt/runtime_device.hpp"
#include "zivirad/hostrt/runtime_launch.hpp"
#include "zivirad/hostrt/runtime_memory.hpp"
#include "zivirad/hostrt/runtime_streams.hpp"

namespace zivirad::hostrt {

// ---- test controls (host backend only) ----

// Bounds of the worker pool and of the emulated devices.
inline constexpr int max_worker_count = 1024;
inline constexpr int max_device_count = 64;

// The k-th next cudaMalloc (k >= 1) fails with cudaErrorMemoryAllocation and
// stores a null pointer; k = 0 cancels a pending failure.
void fail_nth_allocation(int k);
// The k-th next cudaMemcpy or cudaMemset (k >= 1) fails with `error` and
// writes nothing; k = 0 cancels a pending failure.
void fail_nth_copy(int k, cudaError_t error = cudaErrorInvalidValue);
// Caps the live device memory of `device` (0 <= device < max_device_count,
// others are ignored); allocations beyond it fail with
// cudaErrorMemoryAllocation. Without a cap, a device holds at most the host's
// physical memory.
void set_memory_limit(int device, std::size_t bytes);
void clear_memory_limits();

// Live device allocations and their bytes, over all devices or one.
std::size_t live_allocations();
std::size_t live_bytes();
std::size_t live_bytes(int device);

// Number of emulated devices (default 1), clamped to [1, max_device_count].
// A host thread whose current device is no longer counted gets
// cudaErrorInvalidDevice from the calls that use it.
void set_device_count(int count);
int device_count();

// Host worker threads that run the blocks of a launch, the launching thread
// included: 1 runs every launch serially on the launching thread. The count is
// clamped to [1, max_worker_count]. The default is the machine's hardware
// threads, or ZIVIRAD_HOSTRT_WORKERS when it holds a whole number in that
// range, written in digits alone; any other value is ignored with a one-line
// warning on standard error. Where fewer threads can be started than asked
// for, the pool goes on with those that started (worker_count tells, a warning
// says so). Called from inside a kernel, set_worker_count has no effect.
// After the process exits (static destructors) or in a forked child before its
// first launch, the pool is replaced: launches there run serially or on a
// fresh pool of the child's own.
void set_worker_count(int count);
int worker_count();

// Cancels pending failures, removes memory caps, clears the record of a
// failed kernel, sets one device and makes it current on the calling thread,
// runs held stream work, and puts back the schedule and the stream mode the
// process started with (set_schedule and set_streams below).
// Live allocations are kept.
void reset();

// Whether the grid-stride executor's passes run compiled for AVX2: by default
// where the processor has it. set_grid_stride_avx2(false) runs the baseline
// x86-64 passes (true is ignored where the processor lacks AVX2); the bits
// are the same either way.
void set_grid_stride_avx2(bool allowed);
bool grid_stride_avx2();

// The byte count above which the executor's stores of item values and large
// cudaMemcpy calls use streaming stores, for every worker count (the bits
// are the same either way); a negative value goes back to the default, which
// is ZIVIRAD_HOSTRT_NT_THRESHOLD where set, else a threshold from the
// machine's cache sizes and the worker count.
void set_streaming_threshold(long long bytes);

// The order in which launches run their blocks, and blocks their threads,
// from every start, barrier and warp operation: "default" (blocks and threads
// in index order, results repeat run to run), "reverse" (last to first),
// "shuffle:SEED" (a pseudo-random order from SEED, in digits) or "shuffle" (a
// seed of its own, said on standard error). The default comes from
// ZIVIRAD_HOSTRT_SCHEDULE. False, and no change, for any other text. A
// launch's orders depend on the seed and on its index among the launches
// since the schedule was last set (or reset()), so the same test under the
// same seed replays them, whatever ran before and however many workers run.
bool set_schedule(const char* text);

// When work enqueued on a stream runs: "immediate" (when enqueued, on the
// enqueueing thread) or "deferred" (held until a call waits for it: the
// stream checker, see docs/host-backend.md). The default comes from
// ZIVIRAD_HOSTRT_STREAMS. Work held when the mode changes runs first. False,
// and no change, for any other text.
bool set_streams(const char* text);

}  // namespace zivirad::hostrt
