// hostrt: pitched allocations, copies and fills of rows, slices and peers,
// and the stream-ordered forms of the copies and allocations.
#include "errors.hpp"
#include "memory.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "registry.hpp"
#include "streams.hpp"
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

// A shaped copy once checked: its pointers and shapes.
struct shaped_copy {
  void* dst;
  shape ds;
  const void* src;
  shape ss;
  extent3 e;
};

// The checks of a shaped copy: cudaSuccess (with nothing to do for an empty
// extent) or the error, not recorded.
cudaError_t check_shaped(const shaped_copy& c, cudaMemcpyKind kind, bool& pageable_side) {
  if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return cudaErrorInvalidMemcpyDirection;
  if (c.e.width > c.ds.pitch || c.e.width > c.ss.pitch) return cudaErrorInvalidPitchValue;
  if (empty(c.e)) return cudaSuccess;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const bool by_address = kind == cudaMemcpyDefault;
  const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  const std::size_t dspan = span_bytes(c.ds, c.e), sspan = span_bytes(c.ss, c.e);
  cudaError_t err = check_side(s, c.dst, dspan, dst_device, by_address);
  if (err == cudaSuccess) err = check_side(s, c.src, sspan, src_device, by_address);
  auto pageable = [&s](const void* p, std::size_t n) {
    return host_block_of(s, p, n) == s.host_blocks.end() && !touches_allocation(s, p, n);
  };
  pageable_side = err == cudaSuccess && (pageable(c.dst, dspan) || pageable(c.src, sspan));
  return err;
}

void move_shaped(const shaped_copy& c) {
  const device_memory_open open;
  auto* d = static_cast<unsigned char*>(c.dst);
  const auto* b = static_cast<const unsigned char*>(c.src);
  for (std::size_t z = 0; z < c.e.depth; ++z)
    for (std::size_t r = 0; r < c.e.height; ++r)
      std::memmove(d + z * c.ds.slice + r * c.ds.pitch, b + z * c.ss.slice + r * c.ss.pitch, c.e.width);
}

cudaError_t copy_shaped(void* dst, const shape& ds, const void* src, const shape& ss, const extent3& e,
                        cudaMemcpyKind kind) {
  const shaped_copy c{dst, ds, src, ss, e};
  bool pageable_side = false;
  if (const cudaError_t err = check_shaped(c, kind, pageable_side); err != cudaSuccess) return set_last_error(err);
  if (!empty(e)) move_shaped(c);
  return cudaSuccess;
}

// A shaped copy on a stream: held with its pointers when both sides are
// device or page-locked memory, else run at once in its turn (a side in
// pageable host memory makes the copy synchronous).
cudaError_t copy_shaped_on(cudaStream_t stream, void* dst, const shape& ds, const void* src, const shape& ss,
                           const extent3& e, cudaMemcpyKind kind) {
  if (!holding_work()) {
    auto run = [&]() { return copy_shaped(dst, ds, src, ss, e, kind); };
    return run_on_stream(stream, function_ref<cudaError_t()>(run));
  }
  if (const cudaError_t err = check_stream(stream); err != cudaSuccess) return set_last_error(err);
  const shaped_copy c{dst, ds, src, ss, e};
  bool pageable_side = false;
  if (const cudaError_t err = check_shaped(c, kind, pageable_side); err != cudaSuccess) return set_last_error(err);
  if (empty(e)) return cudaSuccess;
  if (pageable_side) {
    auto run = [&c]() {
      move_shaped(c);
      return cudaSuccess;
    };
    return run_on_stream(stream, function_ref<cudaError_t()>(run));
  }
  return hold_on_stream(
      stream,
      [c]() {
        move_shaped(c);
        return cudaSuccess;
      },
      "shaped copy");
}

cudaError_t check_fill(void* dst, const shape& ds, const extent3& e) {
  if (e.width > ds.pitch) return cudaErrorInvalidValue;
  if (empty(e)) return cudaSuccess;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return check_side(s, dst, span_bytes(ds, e), true, false);
}

void move_fill(void* dst, const shape& ds, int value, const extent3& e) {
  const device_memory_open open;
  auto* d = static_cast<unsigned char*>(dst);
  for (std::size_t z = 0; z < e.depth; ++z)
    for (std::size_t r = 0; r < e.height; ++r) std::memset(d + z * ds.slice + r * ds.pitch, value & 0xFF, e.width);
}

cudaError_t fill_shaped(void* dst, const shape& ds, int value, const extent3& e) {
  if (const cudaError_t err = check_fill(dst, ds, e); err != cudaSuccess) return set_last_error(err);
  if (!empty(e)) move_fill(dst, ds, value, e);
  return cudaSuccess;
}

cudaError_t fill_shaped_on(cudaStream_t stream, void* dst, const shape& ds, int value, const extent3& e) {
  if (!holding_work()) {
    auto run = [&]() { return fill_shaped(dst, ds, value, e); };
    return run_on_stream(stream, function_ref<cudaError_t()>(run));
  }
  if (const cudaError_t err = check_stream(stream); err != cudaSuccess) return set_last_error(err);
  if (const cudaError_t err = check_fill(dst, ds, e); err != cudaSuccess) return set_last_error(err);
  if (empty(e)) return cudaSuccess;
  return hold_on_stream(
      stream,
      [dst, ds, value, e]() {
        move_fill(dst, ds, value, e);
        return cudaSuccess;
      },
      "shaped fill");
}

// The first byte of a position in a pitched pointer, or null when the
// position and extent do not fit its rows and slices.
unsigned char* at(const cudaPitchedPtr& p, const cudaPos& pos, const cudaExtent& e) {
  if (pos.x > p.pitch || e.width > p.pitch - pos.x) return nullptr;
  if (e.depth > 1 && (pos.y > p.ysize || e.height > p.ysize - pos.y)) return nullptr;
  return static_cast<unsigned char*>(p.ptr) + (pos.z * p.ysize + pos.y) * p.pitch + pos.x;
}

// cudaMemcpy3D, or on a stream cudaMemcpy3DAsync.
cudaError_t copy_3d(const cudaMemcpy3DParms* p, bool on_stream, cudaStream_t stream) {
  if (p == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (p->srcArray != nullptr || p->dstArray != nullptr) return set_last_error(cudaErrorNotSupported);
  const extent3 e{p->extent.width, p->extent.height, p->extent.depth};
  if (empty(e)) return cudaSuccess;
  unsigned char* dst = at(p->dstPtr, p->dstPos, p->extent);
  const unsigned char* src = at(p->srcPtr, p->srcPos, p->extent);
  if (dst == nullptr || src == nullptr) return set_last_error(cudaErrorInvalidValue);
  const shape ds{p->dstPtr.pitch, p->dstPtr.pitch * p->dstPtr.ysize};
  const shape ss{p->srcPtr.pitch, p->srcPtr.pitch * p->srcPtr.ysize};
  return on_stream ? copy_shaped_on(stream, dst, ds, src, ss, e, p->kind) : copy_shaped(dst, ds, src, ss, e, p->kind);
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
  if (const cudaError_t e = hr::blocking_call(); e != cudaSuccess) return e;
  return hr::copy_shaped(dst, {dpitch, 0}, src, {spitch, 0}, {width, height, 1}, kind);
}

cudaError_t cudaMemset2D(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height) {
  if (const cudaError_t e = hr::blocking_call(); e != cudaSuccess) return e;
  return hr::fill_shaped(devPtr, {pitch, 0}, value, {width, height, 1});
}

cudaError_t cudaMemcpy3D(const cudaMemcpy3DParms* p) {
  if (const cudaError_t e = hr::blocking_call(); e != cudaSuccess) return e;
  return hr::copy_3d(p, false, nullptr);
}

cudaError_t cudaMemset3D(cudaPitchedPtr pitchedDevPtr, int value, cudaExtent extent) {
  if (const cudaError_t e = hr::blocking_call(); e != cudaSuccess) return e;
  if (extent.depth > 1 && extent.height > pitchedDevPtr.ysize) return set_last_error(cudaErrorInvalidValue);
  return hr::fill_shaped(pitchedDevPtr.ptr, {pitchedDevPtr.pitch, pitchedDevPtr.pitch * pitchedDevPtr.ysize}, value,
                         {extent.width, extent.height, extent.depth});
}

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count) {
  if (!hr::peers_valid(dstDevice, srcDevice)) return set_last_error(cudaErrorInvalidDevice);
  return cudaMemcpy(dst, src, count, cudaMemcpyDefault);
}

// ---- in a stream's turn ----

cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream) {
  return hr::copy_shaped_on(stream, dst, {dpitch, 0}, src, {spitch, 0}, {width, height, 1}, kind);
}

cudaError_t cudaMemset2DAsync(void* devPtr, std::size_t pitch, int value, std::size_t width, std::size_t height,
                              cudaStream_t stream) {
  return hr::fill_shaped_on(stream, devPtr, {pitch, 0}, value, {width, height, 1});
}

cudaError_t cudaMemcpy3DAsync(const cudaMemcpy3DParms* p, cudaStream_t stream) { return hr::copy_3d(p, true, stream); }

cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t count,
                                cudaStream_t stream) {
  if (!hr::peers_valid(dstDevice, srcDevice)) {
    // The stream's error comes first, as for the other copies.
    if (const cudaError_t e = hr::check_stream(stream); e != cudaSuccess) return set_last_error(e);
    return set_last_error(cudaErrorInvalidDevice);
  }
  return cudaMemcpyAsync(dst, src, count, cudaMemcpyDefault, stream);
}

// The allocation is made at once, held or not: memory that exists early is
// what the stream's later work finds.
cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream) {
  if (devPtr == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto run = [&]() { return hr::allocate(devPtr, size, false); };
  if (!hr::holding_work()) return hr::run_on_stream(hStream, hr::function_ref<cudaError_t()>(run));
  if (const cudaError_t e = hr::check_stream(hStream); e != cudaSuccess) return set_last_error(e);
  return run();
}

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream) {
  if (!hr::holding_work()) {
    auto run = [&]() { return hr::free_block(devPtr); };
    return hr::run_on_stream(hStream, hr::function_ref<cudaError_t()>(run));
  }
  if (const cudaError_t e = hr::check_stream(hStream); e != cudaSuccess) return set_last_error(e);
  if (devPtr == nullptr) return cudaSuccess;
  const auto base = reinterpret_cast<std::uintptr_t>(devPtr);
  auto& s = hr::state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Freed once, even before the held free runs.
    if (s.allocations.find(base) == s.allocations.end() || !s.freeing.insert(base).second)
      return set_last_error(cudaErrorInvalidValue);
  }
  auto run = [devPtr, base, &s]() {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.freeing.erase(base);
    }
    return hr::free_block(devPtr);
  };
  const cudaError_t e = hr::hold_on_stream(hStream, run, "cudaFreeAsync");
  if (e != cudaSuccess) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.freeing.erase(base);
  }
  return e;
}
