// The runtime's host, managed and pitched memory, pointer attributes and the
// copies and fills that take a stream or a shape.
#pragma once

#include "zivirad/hostrt.hpp"

#include <cstddef>

#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04

#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08

#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02
#define cudaMemAttachSingle 0x04

enum cudaMemoryType {
  cudaMemoryTypeUnregistered = 0,
  cudaMemoryTypeHost = 1,
  cudaMemoryTypeDevice = 2,
  cudaMemoryTypeManaged = 3,
};

struct cudaPointerAttributes {
  enum cudaMemoryType type;
  int device;
  void* devicePointer;
  void* hostPointer;
};

enum cudaMemoryAdvise {
  cudaMemAdviseSetReadMostly = 1,
  cudaMemAdviseUnsetReadMostly = 2,
  cudaMemAdviseSetPreferredLocation = 3,
  cudaMemAdviseUnsetPreferredLocation = 4,
  cudaMemAdviseSetAccessedBy = 5,
  cudaMemAdviseUnsetAccessedBy = 6,
};

struct cudaPitchedPtr {
  void* ptr;
  std::size_t pitch;
  std::size_t xsize;
  std::size_t ysize;
};

struct cudaExtent {
  std::size_t width;
  std::size_t height;
  std::size_t depth;
};

struct cudaPos {
  std::size_t x;
  std::size_t y;
  std::size_t z;
};

// No CUDA arrays here: a copy naming one is cudaErrorNotSupported.
typedef struct cudaArray* cudaArray_t;

struct cudaMemcpy3DParms {
  cudaArray_t srcArray;
  struct cudaPos srcPos;
  struct cudaPitchedPtr srcPtr;
  cudaArray_t dstArray;
  struct cudaPos dstPos;
  struct cudaPitchedPtr dstPtr;
  struct cudaExtent extent;
  enum cudaMemcpyKind kind;
};

inline cudaPitchedPtr make_cudaPitchedPtr(void* d, std::size_t p, std::size_t xsz, std::size_t ysz) {
  return cudaPitchedPtr{d, p, xsz, ysz};
}
inline cudaPos make_cudaPos(std::size_t x, std::size_t y, std::size_t z) { return cudaPos{x, y, z}; }
inline cudaExtent make_cudaExtent(std::size_t w, std::size_t h, std::size_t d) { return cudaExtent{w, h, d}; }

// ---- host memory ----
//
// Page-locked host memory is plain host memory kept in a registry of its own:
// host code and kernels (the launch's pointer check accepts it; strict mode
// never closes it) both use it, its device pointer is its host pointer, and
// it counts in zivirad::hostrt::live_host_allocations, not in the device
// memory counts. Write-combined memory reads as any other.
cudaError_t cudaMallocHost(void** ptr, std::size_t size);
cudaError_t cudaHostAlloc(void** pHost, std::size_t size, unsigned int flags);
cudaError_t cudaFreeHost(void* ptr);
// flags must be 0; pHost anywhere inside page-locked or registered memory.
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
// The flags it was made or registered with, cudaHostAllocMapped always set.
cudaError_t cudaHostGetFlags(unsigned int* pFlags, void* pHost);
// Registers [ptr, ptr + size) of the caller's memory; a range that overlaps
// registered or page-locked memory is cudaErrorHostMemoryAlreadyRegistered,
// one that overlaps device memory cudaErrorInvalidValue, cudaHostRegisterIoMemory
// cudaErrorNotSupported. cudaHostRegisterReadOnly is accepted; kernels'
// writes there are not stopped.
cudaError_t cudaHostRegister(void* ptr, std::size_t size, unsigned int flags);
// ptr must be the start of a registered range.
cudaError_t cudaHostUnregister(void* ptr);

// Managed memory is device memory (cudaFree frees it, the device memory
// counts and cudaDeviceReset include it) that host code may use too: strict
// mode never closes it. flags: cudaMemAttachGlobal or cudaMemAttachHost; a
// size of 0 is cudaErrorInvalidValue.
cudaError_t cudaMallocManaged(void** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal);
// Unregistered memory reports device cudaInvalidDeviceId and null pointers;
// host memory its host and device pointers (the same), device memory its
// device pointer, managed memory both.
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
// Accepted for managed memory (its whole range inside one allocation) and a
// device or cudaCpuDeviceId; they change nothing.
cudaError_t cudaMemPrefetchAsync(const void* devPtr, std::size_t count, int dstDevice, cudaStream_t stream = 0);
cudaError_t cudaMemAdvise(const void* devPtr, std::size_t count, cudaMemoryAdvise advice, int device);
// Accepted in the stream's turn for managed memory (length 0 or within its
// allocation) and one of the cudaMemAttach flags; it changes nothing, as
// every stream and the host always reach managed memory here.
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length = 0,
                                     unsigned int flags = cudaMemAttachSingle);

// ---- pitched memory and shaped copies ----

// *pitch is width rounded up to a multiple of texturePitchAlignment.
cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height);
cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent);
// height rows of width bytes; a width above either pitch is
// cudaErrorInvalidPitchValue. Every device side is checked whole before a
// byte is written.
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind);
cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height);
// Pitched pointers only; extent.width in bytes.
cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p);
cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent);

// ---- stream-ordered forms: run in the stream's turn, then as the forms above ----

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream = 0);
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream = 0);
cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream = 0);
// Either device out of range: cudaErrorInvalidDevice; the bytes then move as
// cudaMemcpy with cudaMemcpyDefault moves them.
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count);
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream = 0);
// cudaMalloc and cudaFree in the stream's turn.
cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream);
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream);

template <class T>
inline cudaError_t cudaMallocHost(T** ptr, std::size_t size, unsigned int flags = 0) {
  return ::cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
inline cudaError_t cudaHostAlloc(T** ptr, std::size_t size, unsigned int flags) {
  return ::cudaHostAlloc(reinterpret_cast<void**>(ptr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocManaged(T** devPtr, std::size_t size, unsigned int flags = cudaMemAttachGlobal) {
  return ::cudaMallocManaged(reinterpret_cast<void**>(devPtr), size, flags);
}
template <class T>
inline cudaError_t cudaMallocPitch(T** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
  return ::cudaMallocPitch(reinterpret_cast<void**>(devPtr), pitch, width, height);
}
template <class T>
inline cudaError_t cudaMallocAsync(T** devPtr, std::size_t size, cudaStream_t stream) {
  return ::cudaMallocAsync(reinterpret_cast<void**>(devPtr), size, stream);
}
template <class T>
inline cudaError_t cudaHostGetDevicePointer(T** pDevice, void* pHost, unsigned int flags) {
  return ::cudaHostGetDevicePointer(reinterpret_cast<void**>(pDevice), pHost, flags);
}

namespace zivirad::hostrt {

// Live page-locked allocations and registered ranges, and their bytes.
std::size_t live_host_allocations();
std::size_t live_host_bytes();

}  // namespace zivirad::hostrt
