// hostrt: device properties and attributes, memory info, versions, device
// flags, peers, limits, the deprecated thread calls and the profiler calls.
// Every value comes from the emulated device (zivirad/hostrt/emulated_device.hpp),
// the worker pool or the memory caps.
#include "errors.hpp"
#include "zivirad/hostrt/emulated_device.hpp"
#include "fiber.hpp"
#include "heap.hpp"
#include "worker_pool.hpp"
#include "registry.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

constexpr const char device_name[] = "zivirad host device";

struct device_settings {
  std::mutex mutex;
  std::array<unsigned, max_device_count> flags{};
  std::array<bool, max_device_count * max_device_count> peer{};  // [device * count + peer]
  std::size_t printf_fifo = emulated_device.printf_fifo_bytes;
  std::size_t l2_fetch = static_cast<std::size_t>(emulated_device.max_l2_fetch_granularity_bytes) / 2;
  std::size_t persisting_l2 = 0;
};

device_settings& settings() {
  static device_settings* const s = new device_settings;
  return *s;
}

bool valid_device(int device) { return device >= 0 && device < zivirad::hostrt::device_count(); }

std::size_t device_total_bytes(int device) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::min(s.limits[static_cast<std::size_t>(device)], device_capacity());
}

int as_int(std::size_t v) { return static_cast<int>(std::min<std::size_t>(v, 0x7FFFFFFF)); }

}  // namespace
}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;
using zivirad::hostrt::emulated_device;

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  if (prop == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (!hr::valid_device(device)) return set_last_error(cudaErrorInvalidDevice);
  const auto& d = emulated_device;
  cudaDeviceProp p;
  std::memset(&p, 0, sizeof p);
  std::memcpy(p.name, hr::device_name, sizeof hr::device_name);
  // A fixed UUID per device: "zivirad" and the ordinal.
  std::memcpy(p.uuid.bytes, "zivirad-host-dev", 16);
  p.uuid.bytes[15] = static_cast<char>(device);
  // Each device on a bus of its own, as boards in slots are: 0000:01:00.0, 0000:02:00.0, ...
  p.pciDomainID = 0;
  p.pciBusID = device + 1;
  p.pciDeviceID = 0;
  p.totalGlobalMem = hr::device_total_bytes(device);
  p.sharedMemPerBlock = d.shared_bytes_per_block;
  p.regsPerBlock = d.registers_per_block;
  p.warpSize = d.warp_size;
  p.memPitch = d.max_pitch_bytes;
  p.maxThreadsPerBlock = d.max_threads_per_block;
  for (int k = 0; k < 3; ++k) {
    p.maxThreadsDim[k] = d.max_block_dim[k];
    p.maxGridSize[k] = d.max_grid_dim[k];
  }
  p.clockRate = d.clock_rate_khz;
  p.totalConstMem = d.constant_bytes;
  p.major = d.compute_major;
  p.minor = d.compute_minor;
  p.textureAlignment = d.texture_alignment;
  p.texturePitchAlignment = d.pitch_alignment;
  p.deviceOverlap = 1;
  p.multiProcessorCount = zivirad::hostrt::worker_count();
  p.kernelExecTimeoutEnabled = 0;
  p.integrated = 1;  // its memory is the host's
  p.canMapHostMemory = 1;
  p.computeMode = cudaComputeModeDefault;
  p.concurrentKernels = 1;
  p.ECCEnabled = 0;
  p.asyncEngineCount = 1;
  p.unifiedAddressing = 1;
  p.memoryClockRate = d.memory_clock_rate_khz;
  p.memoryBusWidth = d.memory_bus_width_bits;
  p.l2CacheSize = d.l2_cache_bytes;
  p.persistingL2CacheMaxSize = 0;
  p.maxThreadsPerMultiProcessor = d.max_threads_per_multiprocessor;
  p.streamPrioritiesSupported = 1;
  p.globalL1CacheSupported = 1;
  p.localL1CacheSupported = 1;
  p.sharedMemPerMultiprocessor = d.shared_bytes_per_multiprocessor;
  p.regsPerMultiprocessor = d.registers_per_multiprocessor;
  p.managedMemory = 1;
  p.hostNativeAtomicSupported = 1;
  p.singleToDoublePrecisionPerfRatio = 2;
  p.pageableMemoryAccess = 0;  // plain malloc'ed memory must be registered first
  p.concurrentManagedAccess = 1;
  p.computePreemptionSupported = 0;
  p.canUseHostPointerForRegisteredMem = 1;
  p.cooperativeLaunch = 1;
  p.cooperativeMultiDeviceLaunch = 0;
  p.sharedMemPerBlockOptin = d.shared_bytes_per_block_optin;
  p.pageableMemoryAccessUsesHostPageTables = 0;
  p.directManagedMemAccessFromHost = 1;
  p.maxBlocksPerMultiProcessor = d.max_blocks_per_multiprocessor;
  p.accessPolicyMaxWindowSize = 0;
  p.reservedSharedMemPerBlock = d.reserved_shared_bytes_per_block;
  p.hostRegisterSupported = 1;
  p.hostRegisterReadOnlySupported = 1;
  p.memoryPoolsSupported = 1;
  p.clusterLaunch = 0;
  p.deviceNumaConfig = 0;
  p.deviceNumaId = -1;
  p.hostNumaId = -1;
  *prop = p;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  if (value == nullptr) return set_last_error(cudaErrorInvalidValue);
  cudaDeviceProp p;
  if (const cudaError_t e = cudaGetDeviceProperties(&p, device); e != cudaSuccess) return e;
  int v = 0;
  switch (attr) {
    case cudaDevAttrMaxThreadsPerBlock: v = p.maxThreadsPerBlock; break;
    case cudaDevAttrMaxBlockDimX: v = p.maxThreadsDim[0]; break;
    case cudaDevAttrMaxBlockDimY: v = p.maxThreadsDim[1]; break;
    case cudaDevAttrMaxBlockDimZ: v = p.maxThreadsDim[2]; break;
    case cudaDevAttrMaxGridDimX: v = p.maxGridSize[0]; break;
    case cudaDevAttrMaxGridDimY: v = p.maxGridSize[1]; break;
    case cudaDevAttrMaxGridDimZ: v = p.maxGridSize[2]; break;
    case cudaDevAttrMaxSharedMemoryPerBlock: v = hr::as_int(p.sharedMemPerBlock); break;
    case cudaDevAttrTotalConstantMemory: v = hr::as_int(p.totalConstMem); break;
    case cudaDevAttrWarpSize: v = p.warpSize; break;
    case cudaDevAttrMaxPitch: v = hr::as_int(p.memPitch); break;
    case cudaDevAttrMaxRegistersPerBlock: v = p.regsPerBlock; break;
    case cudaDevAttrClockRate: v = p.clockRate; break;
    case cudaDevAttrTextureAlignment: v = hr::as_int(p.textureAlignment); break;
    case cudaDevAttrGpuOverlap: v = p.deviceOverlap; break;
    case cudaDevAttrMultiProcessorCount: v = p.multiProcessorCount; break;
    case cudaDevAttrKernelExecTimeout: v = p.kernelExecTimeoutEnabled; break;
    case cudaDevAttrIntegrated: v = p.integrated; break;
    case cudaDevAttrCanMapHostMemory: v = p.canMapHostMemory; break;
    case cudaDevAttrComputeMode: v = p.computeMode; break;
    case cudaDevAttrSurfaceAlignment: v = hr::as_int(p.surfaceAlignment); break;
    case cudaDevAttrConcurrentKernels: v = p.concurrentKernels; break;
    case cudaDevAttrEccEnabled: v = p.ECCEnabled; break;
    case cudaDevAttrPciBusId: v = p.pciBusID; break;
    case cudaDevAttrPciDeviceId: v = p.pciDeviceID; break;
    case cudaDevAttrTccDriver: v = p.tccDriver; break;
    case cudaDevAttrMemoryClockRate: v = p.memoryClockRate; break;
    case cudaDevAttrGlobalMemoryBusWidth: v = p.memoryBusWidth; break;
    case cudaDevAttrL2CacheSize: v = p.l2CacheSize; break;
    case cudaDevAttrMaxThreadsPerMultiProcessor: v = p.maxThreadsPerMultiProcessor; break;
    case cudaDevAttrAsyncEngineCount: v = p.asyncEngineCount; break;
    case cudaDevAttrUnifiedAddressing: v = p.unifiedAddressing; break;
    case cudaDevAttrPciDomainId: v = p.pciDomainID; break;
    case cudaDevAttrTexturePitchAlignment: v = hr::as_int(p.texturePitchAlignment); break;
    case cudaDevAttrComputeCapabilityMajor: v = p.major; break;
    case cudaDevAttrComputeCapabilityMinor: v = p.minor; break;
    case cudaDevAttrStreamPrioritiesSupported: v = p.streamPrioritiesSupported; break;
    case cudaDevAttrGlobalL1CacheSupported: v = p.globalL1CacheSupported; break;
    case cudaDevAttrLocalL1CacheSupported: v = p.localL1CacheSupported; break;
    case cudaDevAttrMaxSharedMemoryPerMultiprocessor: v = hr::as_int(p.sharedMemPerMultiprocessor); break;
    case cudaDevAttrMaxRegistersPerMultiprocessor: v = p.regsPerMultiprocessor; break;
    case cudaDevAttrManagedMemory: v = p.managedMemory; break;
    case cudaDevAttrIsMultiGpuBoard: v = p.isMultiGpuBoard; break;
    case cudaDevAttrMultiGpuBoardGroupID: v = p.multiGpuBoardGroupID; break;
    case cudaDevAttrHostNativeAtomicSupported: v = p.hostNativeAtomicSupported; break;
    case cudaDevAttrSingleToDoublePrecisionPerfRatio: v = p.singleToDoublePrecisionPerfRatio; break;
    case cudaDevAttrPageableMemoryAccess: v = p.pageableMemoryAccess; break;
    case cudaDevAttrConcurrentManagedAccess: v = p.concurrentManagedAccess; break;
    case cudaDevAttrComputePreemptionSupported: v = p.computePreemptionSupported; break;
    case cudaDevAttrCanUseHostPointerForRegisteredMem: v = p.canUseHostPointerForRegisteredMem; break;
    case cudaDevAttrCooperativeLaunch: v = p.cooperativeLaunch; break;
    case cudaDevAttrCooperativeMultiDeviceLaunch: v = p.cooperativeMultiDeviceLaunch; break;
    case cudaDevAttrMaxSharedMemoryPerBlockOptin: v = hr::as_int(p.sharedMemPerBlockOptin); break;
    case cudaDevAttrCanFlushRemoteWrites: v = 0; break;
    case cudaDevAttrHostRegisterSupported: v = p.hostRegisterSupported; break;
    case cudaDevAttrPageableMemoryAccessUsesHostPageTables: v = p.pageableMemoryAccessUsesHostPageTables; break;
    case cudaDevAttrDirectManagedMemAccessFromHost: v = p.directManagedMemAccessFromHost; break;
    case cudaDevAttrMaxBlocksPerMultiprocessor: v = p.maxBlocksPerMultiProcessor; break;
    case cudaDevAttrMaxPersistingL2CacheSize: v = p.persistingL2CacheMaxSize; break;
    case cudaDevAttrMaxAccessPolicyWindowSize: v = p.accessPolicyMaxWindowSize; break;
    case cudaDevAttrReservedSharedMemoryPerBlock: v = hr::as_int(p.reservedSharedMemPerBlock); break;
    case cudaDevAttrSparseCudaArraySupported: v = p.sparseCudaArraySupported; break;
    case cudaDevAttrHostRegisterReadOnlySupported: v = p.hostRegisterReadOnlySupported; break;
    case cudaDevAttrTimelineSemaphoreInteropSupported: v = p.timelineSemaphoreInteropSupported; break;
    case cudaDevAttrMemoryPoolsSupported: v = p.memoryPoolsSupported; break;
    case cudaDevAttrGPUDirectRDMASupported: v = p.gpuDirectRDMASupported; break;
    case cudaDevAttrGPUDirectRDMAFlushWritesOptions: v = static_cast<int>(p.gpuDirectRDMAFlushWritesOptions); break;
    case cudaDevAttrGPUDirectRDMAWritesOrdering: v = p.gpuDirectRDMAWritesOrdering; break;
    case cudaDevAttrMemoryPoolSupportedHandleTypes: v = static_cast<int>(p.memoryPoolSupportedHandleTypes); break;
    case cudaDevAttrClusterLaunch: v = p.clusterLaunch; break;
    case cudaDevAttrDeferredMappingCudaArraySupported: v = p.deferredMappingCudaArraySupported; break;
    case cudaDevAttrIpcEventSupport: v = p.ipcEventSupported; break;
    case cudaDevAttrMemSyncDomainCount: v = 1; break;
    case cudaDevAttrNumaConfig: v = p.deviceNumaConfig; break;
    case cudaDevAttrNumaId: v = p.deviceNumaId; break;
    case cudaDevAttrMpsEnabled: v = p.mpsEnabled; break;
    case cudaDevAttrHostNumaId: v = p.hostNumaId; break;
    // Textures and surfaces: none.
    case cudaDevAttrMaxTexture1DWidth:
    case cudaDevAttrMaxTexture2DWidth:
    case cudaDevAttrMaxTexture2DHeight:
    case cudaDevAttrMaxTexture3DWidth:
    case cudaDevAttrMaxTexture3DHeight:
    case cudaDevAttrMaxTexture3DDepth:
    case cudaDevAttrMaxTexture2DLayeredWidth:
    case cudaDevAttrMaxTexture2DLayeredHeight:
    case cudaDevAttrMaxTexture2DLayeredLayers:
    case cudaDevAttrMaxTexture1DLayeredWidth:
    case cudaDevAttrMaxTexture1DLayeredLayers:
    case cudaDevAttrMaxTexture2DGatherWidth:
    case cudaDevAttrMaxTexture2DGatherHeight:
    case cudaDevAttrMaxTexture3DWidthAlt:
    case cudaDevAttrMaxTexture3DHeightAlt:
    case cudaDevAttrMaxTexture3DDepthAlt:
    case cudaDevAttrMaxTextureCubemapWidth:
    case cudaDevAttrMaxTextureCubemapLayeredWidth:
    case cudaDevAttrMaxTextureCubemapLayeredLayers:
    case cudaDevAttrMaxSurface1DWidth:
    case cudaDevAttrMaxSurface2DWidth:
    case cudaDevAttrMaxSurface2DHeight:
    case cudaDevAttrMaxSurface3DWidth:
    case cudaDevAttrMaxSurface3DHeight:
    case cudaDevAttrMaxSurface3DDepth:
    case cudaDevAttrMaxSurface1DLayeredWidth:
    case cudaDevAttrMaxSurface1DLayeredLayers:
    case cudaDevAttrMaxSurface2DLayeredWidth:
    case cudaDevAttrMaxSurface2DLayeredHeight:
    case cudaDevAttrMaxSurface2DLayeredLayers:
    case cudaDevAttrMaxSurfaceCubemapWidth:
    case cudaDevAttrMaxSurfaceCubemapLayeredWidth:
    case cudaDevAttrMaxSurfaceCubemapLayeredLayers:
    case cudaDevAttrMaxTexture1DLinearWidth:
    case cudaDevAttrMaxTexture2DLinearWidth:
    case cudaDevAttrMaxTexture2DLinearHeight:
    case cudaDevAttrMaxTexture2DLinearPitch:
    case cudaDevAttrMaxTexture2DMipmappedWidth:
    case cudaDevAttrMaxTexture2DMipmappedHeight:
    case cudaDevAttrMaxTexture1DMipmappedWidth: v = 0; break;
    default: return set_last_error(cudaErrorInvalidValue);  // reserved or unknown
  }
  *value = v;
  return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
  if (free == nullptr || total == nullptr) return set_last_error(cudaErrorInvalidValue);
  const int device = hr::current_device;
  if (!hr::valid_device(device)) return set_last_error(cudaErrorInvalidDevice);
  const std::size_t all = hr::device_total_bytes(device);
  const std::size_t used = zivirad::hostrt::live_bytes(device);
  *total = all;
  *free = all - std::min(all, used);
  return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
  if (driverVersion == nullptr) return set_last_error(cudaErrorInvalidValue);
  *driverVersion = ZIVIRAD_HOSTRT_CUDART_VERSION;
  return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
  if (runtimeVersion == nullptr) return set_last_error(cudaErrorInvalidValue);
  *runtimeVersion = ZIVIRAD_HOSTRT_CUDART_VERSION;
  return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
  const unsigned schedule = flags & cudaDeviceScheduleMask;
  const bool one_schedule = schedule == cudaDeviceScheduleAuto || schedule == cudaDeviceScheduleSpin ||
                            schedule == cudaDeviceScheduleYield || schedule == cudaDeviceScheduleBlockingSync;
  if ((flags & ~unsigned(cudaDeviceMask)) != 0 || !one_schedule) return set_last_error(cudaErrorInvalidValue);
  const int device = hr::current_device;
  if (!hr::valid_device(device)) return set_last_error(cudaErrorInvalidDevice);
  auto& s = hr::settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.flags[static_cast<std::size_t>(device)] = flags;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
  if (flags == nullptr) return set_last_error(cudaErrorInvalidValue);
  const int device = hr::current_device;
  if (!hr::valid_device(device)) return set_last_error(cudaErrorInvalidDevice);
  auto& s = hr::settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  *flags = s.flags[static_cast<std::size_t>(device)] | cudaDeviceMapHost;
  return cudaSuccess;
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
  if (device == nullptr || prop == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (!hr::valid_device(hr::current_device)) return set_last_error(cudaErrorInvalidDevice);
  *device = hr::current_device;
  return cudaSuccess;
}

// A bus id as CUDA writes and reads it, in hex: [domain]:[bus]:[device].[function],
// [domain]:[bus]:[device] or [bus]:[device].[function].
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
  if (device == nullptr || pciBusId == nullptr) return set_last_error(cudaErrorInvalidValue);
  unsigned field[4] = {0, 0, 0, 0};
  char sep[3] = {0, 0, 0};
  int count = 0;
  const char* c = pciBusId;
  for (;;) {
    unsigned v = 0;
    int digits = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*c)) != 0; ++c, ++digits) {
      if (digits == 8) return set_last_error(cudaErrorInvalidValue);
      const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      v = v * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : h - 'a' + 10);
    }
    if (digits == 0) return set_last_error(cudaErrorInvalidValue);
    field[count++] = v;
    if (*c == '\0') break;
    if ((*c != ':' && *c != '.') || count == 4) return set_last_error(cudaErrorInvalidValue);
    sep[count - 1] = *c++;
  }
  unsigned domain = 0, bus = 0, slot = 0, function = 0;
  if (count == 4 && sep[0] == ':' && sep[1] == ':' && sep[2] == '.') {
    domain = field[0], bus = field[1], slot = field[2], function = field[3];
  } else if (count == 3 && sep[0] == ':' && sep[1] == ':') {
    domain = field[0], bus = field[1], slot = field[2];
  } else if (count == 3 && sep[0] == ':' && sep[1] == '.') {
    bus = field[0], slot = field[1], function = field[2];
  } else {
    return set_last_error(cudaErrorInvalidValue);
  }
  for (int d = 0; d < zivirad::hostrt::device_count(); ++d) {
    cudaDeviceProp p;
    cudaGetDeviceProperties(&p, d);
    if (domain == static_cast<unsigned>(p.pciDomainID) && bus == static_cast<unsigned>(p.pciBusID) &&
        slot == static_cast<unsigned>(p.pciDeviceID) && function == 0) {
      *device = d;
      return cudaSuccess;
    }
  }
  return set_last_error(cudaErrorInvalidDevice);
}

// Longer ids than len - 1 characters are cut, the string always ends in a NUL.
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
  if (pciBusId == nullptr || len <= 0) return set_last_error(cudaErrorInvalidValue);
  cudaDeviceProp p;
  if (const cudaError_t e = cudaGetDeviceProperties(&p, device); e != cudaSuccess) return e;
  std::snprintf(pciBusId, static_cast<std::size_t>(len), "%04x:%02x:%02x.0", static_cast<unsigned>(p.pciDomainID),
                static_cast<unsigned>(p.pciBusID), static_cast<unsigned>(p.pciDeviceID));
  return cudaSuccess;
}

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
  if (canAccessPeer == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (!hr::valid_device(device) || !hr::valid_device(peerDevice)) return set_last_error(cudaErrorInvalidDevice);
  *canAccessPeer = device != peerDevice ? 1 : 0;
  return cudaSuccess;
}

cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
  if (flags != 0) return set_last_error(cudaErrorInvalidValue);
  const int device = hr::current_device;
  if (!hr::valid_device(device) || !hr::valid_device(peerDevice)) return set_last_error(cudaErrorInvalidDevice);
  if (device == peerDevice) return set_last_error(cudaErrorInvalidDevice);
  auto& s = hr::settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool& on = s.peer[static_cast<std::size_t>(device * zivirad::hostrt::max_device_count + peerDevice)];
  if (on) return set_last_error(cudaErrorPeerAccessAlreadyEnabled);
  on = true;
  return cudaSuccess;
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
  const int device = hr::current_device;
  if (!hr::valid_device(device) || !hr::valid_device(peerDevice)) return set_last_error(cudaErrorInvalidDevice);
  auto& s = hr::settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool& on = s.peer[static_cast<std::size_t>(device * zivirad::hostrt::max_device_count + peerDevice)];
  if (!on) return set_last_error(cudaErrorPeerAccessNotEnabled);
  on = false;
  return cudaSuccess;
}

cudaError_t cudaDeviceSetLimit(cudaLimit limit, std::size_t value) {
  auto& s = hr::settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  switch (limit) {
    case cudaLimitStackSize: {
      if (value > static_cast<std::size_t>(hr::max_stack_kb) * 1024) return set_last_error(cudaErrorInvalidValue);
      const int kb = static_cast<int>((value + 1023) / 1024);
      hr::set_fiber_stack_kb(std::max(kb, hr::min_stack_kb));
      return cudaSuccess;
    }
    case cudaLimitPrintfFifoSize: s.printf_fifo = value; return cudaSuccess;
    case cudaLimitMallocHeapSize:  // fixed once a kernel allocated, as in CUDA
      return hr::heap_set_limit(value) ? cudaSuccess : set_last_error(cudaErrorInvalidValue);
    case cudaLimitMaxL2FetchGranularity:
      if (value > static_cast<std::size_t>(emulated_device.max_l2_fetch_granularity_bytes))
        return set_last_error(cudaErrorInvalidValue);
      s.l2_fetch = value;
      return cudaSuccess;
    case cudaLimitPersistingL2CacheSize: s.persisting_l2 = 0; return cudaSuccess;  // no persisting lines: always 0
    case cudaLimitDevRuntimeSyncDepth:
    case cudaLimitDevRuntimePendingLaunchCount: return set_last_error(cudaErrorUnsupportedLimit);
  }
  return set_last_error(cudaErrorUnsupportedLimit);
}

cudaError_t cudaDeviceGetLimit(std::size_t* pValue, cudaLimit limit) {
  if (pValue == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto& s = hr::settings();
  std::lock_guard<std::mutex> lock(s.mutex);
  switch (limit) {
    case cudaLimitStackSize: *pValue = hr::fiber_stack_bytes(); return cudaSuccess;
    case cudaLimitPrintfFifoSize: *pValue = s.printf_fifo; return cudaSuccess;
    case cudaLimitMallocHeapSize: *pValue = hr::heap_limit(); return cudaSuccess;
    case cudaLimitMaxL2FetchGranularity: *pValue = s.l2_fetch; return cudaSuccess;
    case cudaLimitPersistingL2CacheSize: *pValue = s.persisting_l2; return cudaSuccess;
    case cudaLimitDevRuntimeSyncDepth:
    case cudaLimitDevRuntimePendingLaunchCount: return set_last_error(cudaErrorUnsupportedLimit);
  }
  return set_last_error(cudaErrorUnsupportedLimit);
}

cudaError_t cudaThreadSynchronize() { return cudaDeviceSynchronize(); }
cudaError_t cudaThreadExit() { return cudaDeviceReset(); }
cudaError_t cudaThreadSetLimit(cudaLimit limit, std::size_t value) { return cudaDeviceSetLimit(limit, value); }
cudaError_t cudaThreadGetLimit(std::size_t* pValue, cudaLimit limit) { return cudaDeviceGetLimit(pValue, limit); }

cudaError_t cudaProfilerStart() { return cudaSuccess; }
cudaError_t cudaProfilerStop() { return cudaSuccess; }
