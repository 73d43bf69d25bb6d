// hostrt: pitched allocations, copies and fills of rows, slices and peers,
// and the stream-ordered forms of the copies and allocations.
#include "errors.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "registry.hpp"
#include "strict.hpp"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

// depth slices of height rows of width bytes: row r of slice z at
// base + z * slice + r * pitch.
struct shape {
  std::size_t pitch;
  std::size_t slice;
};

struct extent3 {
  std::size_t width, height, depth;
};

// The bytes from the first to the last byte of a shape, or 0 when they
// overflow.
std::size_t span_bytes(const shape& s, const extent3& e) {
  const std::size_t rows = e.height - 1, slices = e.depth - 1;
  if (rows != 0 && s.pitch > (SIZE_MAX - e.width) / rows) return 0;
  const std::size_t in_slice = rows * s.pitch + e.width;
  if (slices != 0 && s.slice > (SIZE_MAX - in_slice) / slices) return 0;
  return slices * s.slice + in_slice;
}

bool empty(const extent3& e) { return e.width == 0 || e.height == 0 || e.depth == 0; }

// With the registry locked: a device side must lie inside one allocation,
// whole; with cudaMemcpyDefault a side is device memory when it touches one.
cudaError_t check_side(const runtime_state& s, const void* p, std::size_t span, bool device, bool by_address) {
  if (p == nullptr || span == 0) return cudaErrorInvalidValue;
  if (by_address) device = touches_allocation(s, p, span);
  if (device && !inside_allocation(s, p, span)) return cudaErrorInvalidValue;
  return cudaSuccess;
}

cudaError_t copy_shaped(void* dst, const shape& ds, const void* src, const shape& ss, const extent3& e,
                        cudaMemcpyKind kind) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return set_last_error(cudaErrorInvalidMemcpyDirection);
  if (e.width > ds.pitch || e.width > ss.pitch) return set_last_error(cudaErrorInvalidPitchValue);
  if (empty(e)) return cudaSuccess;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool by_address = kind == cudaMemcpyDefault;
    const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    cudaError_t err = check_side(s, dst, span_bytes(ds, e), dst_device, by_address);
    if (err == cudaSuccess) err = check_side(s, src, span_bytes(ss, e), src_device, by_address);
    if (err != cudaSuccess) return set_last_error(err);
  }
  const device_memory_open open;
  auto* d = static_cast<unsigned char*>(dst);
  const auto* c = static_cast<const unsigned char*>(src);
  for (std::size_t z = 0; z < e.depth; ++z)
    for (std::size_t r = 0; r < e.height; ++r)
      std::memmove(d + z * ds.slice + r * ds.pitch, c + z * ss.slice + r * ss.pitch, e.width);
  return cudaSuccess;
}

cudaError_t fill_shaped(void* dst, const shape& ds, int value, const extent3& e) {
  if (e.width > ds.pitch) return set_last_error(cudaErrorInvalidValue);
  if (empty(e)) return cudaSuccess;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (const cudaError_t err = check_side(s, dst, span_bytes(ds, e), true, false); err != cudaSuccess)
      return set_last_error(err);
  }
  const device_memory_open open;
  auto* d = static_cast<unsigned char*>(dst);
  for (std::size_t z = 0; z < e.depth; ++z)
    for (std::size_t r = 0; r < e.height; ++r) std::memset(d + z * ds.slice + r * ds.pitch, value & 0xFF, e.width);
  return cudaSuccess;
}

// The first byte of a position in a pitched pointer, or null when the
// position and extent do not fit its rows and slices.
unsigned char* at(const cudaPitchedPtr& p, const cudaPos& pos, const cudaExtent& e) {
  if (pos.x > p.pitch || e.width > p.pitch - pos.x) return nullptr;
  if (e.depth > 1 && (pos.y > p.ysize || e.height > p.ysize - pos.y)) return nullptr;
  return static_cast<unsigned char*>(p.ptr) + (pos.z * p.ysize + pos.y) * p.pitch + pos.x;
}

cudaError_t copy_3d(const cudaMemcpy3DParms* p) {
  if (p == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (p->srcArray != nullptr || p->dstArray != nullptr) return set_last_error(cudaErrorNotSupported);
  const extent3 e{p->extent.width, p->extent.height, p->extent.depth};
  if (empty(e)) return cudaSuccess;
  unsigned char* dst = at(p->dstPtr, p->dstPos, p->extent);
  const unsigned char* src = at(p->srcPtr, p->srcPos, p->extent);
  if (dst == nullptr || src == nullptr) return set_last_error(cudaErrorInvalidValue);
  return copy_shaped(dst, {p->dstPtr.pitch, p->dstPtr.pitch * p->dstPtr.ysize}, src,
                     {p->srcPtr.pitch, p->srcPtr.pitch * p->srcPtr.ysize}, e, p->kind);
}

bool peers_valid(int a, int b) {
  const int n = zivirad::hostrt::device_count();
  return a >= 0 && a < n && b >= 0 && b < n;
}

std::size_t pitch_for(std::size_t width) {
  const std::size_t align = emulated_device.pitch_alignment;
  if (width > SIZE_MAX - align) return 0;
  return (width == 0 ? 1 : (width + align - 1) / align) * align;
}

}  // namespace
}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;

cudaError_t cudaMallocPitch(void** devPtr, std::size_t* pitch, std::size_t width, std::size_t height) {
  if (devPtr == nullptr || pitch == nullptr) return set_last_error(cudaErrorInvalidValue);
  *devPtr = nullptr;
  const std::size_t p = hr::pitch_for(width);
  if (p == 0 || (height != 0 && p > SIZE_MAX / height)) return set_last_error(cudaErrorMemoryAllocation);
  const cudaError_t e = cudaMalloc(devPtr, p * height);
  if (e == cudaSuccess) *pitch = p;
  return e;
}

cudaError_t cudaMalloc3D(cudaPitchedPtr* pitchedDevPtr, cudaExtent extent) {
  if (pitchedDevPtr == nullptr) return set_last_error(cudaErrorInvalidValue);
  std::size_t pitch = 0;
  void* p = nullptr;
  const std::size_t rows = extent.height * extent.depth;
  if (extent.depth != 0 && rows / extent.depth != extent.height) return set_last_error(cudaErrorMemoryAllocation);
  const cudaError_t e = cudaMallocPitch(&p, &pitch, extent.width, rows);
  if (e == cudaSuccess) *pitchedDevPtr = make_cudaPitchedPtr(p, pitch, extent.width, extent.height);
  return e;
}

cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) {
  return hr::copy_shaped(dst, {dpitch, 0}, src, {spitch, 0}, {width, height, 1}, kind);
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height) {
  return hr::fill_shaped(devPtr, {pitch, 0}, value, {width, height, 1});
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) { return hr::copy_3d(p); }

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  if (extent.depth > 1 && extent.height > pitchedDevPtr.ysize) return set_last_error(cudaErrorInvalidValue);
  return hr::fill_shaped(pitchedDevPtr.ptr, {pitchedDevPtr.pitch, pitchedDevPtr.pitch * pitchedDevPtr.ysize}, value,
                         {extent.width, extent.height, extent.depth});
}

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count) {
  if (!hr::peers_valid(dstDevice, srcDevice)) return set_last_error(cudaErrorInvalidDevice);
  return cudaMemcpy(dst, src, count, cudaMemcpyDefault);
}

// ---- in a stream's turn ----

using work = hr::function_ref<cudaError_t()>;

cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
  auto run = [&]() { return cudaMemcpy(dst, src, count, kind); };
  return hr::run_on_stream(stream, work(run));
}

cudaError_t cudaMemsetAsync(void* devPtr, int value, std::size_t count, cudaStream_t stream) {
  auto run = [&]() { return cudaMemset(devPtr, value, count); };
  return hr::run_on_stream(stream, work(run));
}

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  auto run = [&]() { return cudaMemcpy2D(dst, dpitch, src, spitch, width, height, kind); };
  return hr::run_on_stream(stream, work(run));
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream) {
  auto run = [&]() { return cudaMemset2D(devPtr, pitch, value, width, height); };
  return hr::run_on_stream(stream, work(run));
}

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) {
  auto run = [&]() { return cudaMemcpy3D(p); };
  return hr::run_on_stream(stream, work(run));
}

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream) {
  auto run = [&]() { return cudaMemcpyPeer(dst, dstDevice, src, srcDevice, count); };
  return hr::run_on_stream(stream, work(run));
}

cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream) {
  if (devPtr == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto run = [&]() { return cudaMalloc(devPtr, size); };
  return hr::run_on_stream(hStream, work(run));
}

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream) {
  auto run = [&]() { return cudaFree(devPtr); };
  return hr::run_on_stream(hStream, work(run));
}
