// The runtime's streams and events, with CUDA 12's names, flags and errors.
//
// By default work runs when it is enqueued, on the calling thread, in each
// stream's order: a call that enqueues returns once its work is done (a
// kernel, a copy, a host function), after the stream's earlier work, which
// another host thread may still be running, and after the work it comes
// after on other streams: the legacy default stream's (0, cudaStreamLegacy)
// after the blocking streams', a blocking stream's after the legacy
// stream's, none of a cudaStreamNonBlocking stream's, and a stream's after
// the events it was told to wait for. So cudaStreamQuery and cudaEventQuery
// give cudaErrorNotReady only while another host thread runs work on the
// stream, and an event completes when the work before it does.
// cudaStreamPerThread is a stream of each host thread (blocking); where
// CUDA_API_PER_THREAD_DEFAULT_STREAM is defined it is what 0 means
// (zivirad/hostrt/per_thread_stream.hpp).
//
// With ZIVIRAD_HOSTRT_STREAMS=deferred (or hostrt::set_streams("deferred"))
// work is held until a call waits for it, and runs then on the waiting
// thread: cudaStreamSynchronize, cudaEventSynchronize, cudaDeviceSynchronize,
// a query (which runs what it finds held and reports cudaErrorNotReady that
// once), work on another stream that waits for it, a blocking call on the
// legacy stream (the synchronous copies and fills, a launch not on a stream)
// for the legacy and blocking streams' work, and the allocations and frees
// (cudaMalloc, cudaFree, cudaHostAlloc, cudaFreeHost, ...) for all of the
// device's work. A held call is checked when it is enqueued and returns its
// error then. See "The stream checker" in docs/host-backend.md.
//
// cudaDeviceSynchronize runs or waits for the work of all of the current
// device's streams. Handles are checked: a destroyed or made-up one, or one
// made before cudaDeviceReset, is cudaErrorInvalidResourceHandle.
// cudaDeviceReset drops the device's held work. Host functions and callbacks
// run in their stream's turn; inside them the calls that enqueue work, wait
// for it, allocate or free return cudaErrorNotPermitted, as CUDA forbids
// them there.
#pragma once

#include "zivirad/hostrt.hpp"

#define cudaStreamDefault 0x00
#define cudaStreamNonBlocking 0x01
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

#define cudaEventDefault 0x00
#define cudaEventBlockingSync 0x01
#define cudaEventDisableTiming 0x02
#define cudaEventInterprocess 0x04
#define cudaEventRecordDefault 0x00
#define cudaEventRecordExternal 0x01
#define cudaEventWaitDefault 0x00
#define cudaEventWaitExternal 0x01

#define CUDART_CB

typedef void(CUDART_CB* cudaStreamCallback_t)(cudaStream_t stream, cudaError_t status, void* userData);
typedef void(CUDART_CB* cudaHostFn_t)(void* userData);

cudaError_t cudaStreamCreate(cudaStream_t* pStream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
// priority is clamped to cudaDeviceGetStreamPriorityRange's range; it orders
// nothing here.
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
// The handle is dead from here on; work still held on the stream runs when a
// call waits for the device's work.
cudaError_t cudaStreamDestroy(cudaStream_t stream);
// Runs the stream's held work and waits for work another host thread runs on
// it; then reports a failed kernel as cudaDeviceSynchronize does.
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamQuery(cudaStream_t stream);
// The stream's next work waits for the event's (when it was recorded: an
// event never recorded is complete).
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
// flags must be 0; callback(stream, status, userData) runs in the stream's
// order, status being a failed kernel's error or cudaSuccess.
cudaError_t cudaStreamAddCallback(cudaStream_t stream, cudaStreamCallback_t callback, void* userData,
                                  unsigned int flags);
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* userData);
cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority);
cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags);
cudaError_t cudaStreamGetDevice(cudaStream_t hStream, int* device);

cudaError_t cudaEventCreate(cudaEvent_t* event);
// cudaEventInterprocess is cudaErrorNotSupported (no other process shares
// these devices).
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
// The event and the stream must belong to one device.
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream = 0, unsigned int flags = 0);
cudaError_t cudaEventQuery(cudaEvent_t event);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
// Milliseconds of real time (steady clock) between the completions of the
// two records. Either event never recorded, or made with
// cudaEventDisableTiming: cudaErrorInvalidResourceHandle; either still
// pending: cudaErrorNotReady.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
