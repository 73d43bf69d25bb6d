// hostrt: what is kept per kernel (its opt-in shared memory, carveout and
// cache settings, its __launch_bounds__, and the invoker the C launch forms
// use), function
// attributes, occupancy and the C forms of the launches.
#include "block.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "zivirad/hostrt/emulated_device.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace zivirad::hostrt::detail {
namespace {

struct kernel_settings {
  std::size_t max_dynamic_shared = max_shared_bytes;
  int carveout = cudaSharedmemCarveoutDefault;
  cudaFuncCache cache = cudaFuncCachePreferNone;
  cudaSharedMemConfig bank = cudaSharedMemBankSizeDefault;
  unsigned max_threads = max_block_threads;
  kernel_invoker invoker = nullptr;
};

struct kernel_table {
  std::mutex mutex;
  std::unordered_map<const void*, kernel_settings> kernels;
  cudaFuncCache device_cache = cudaFuncCachePreferNone;
  cudaSharedMemConfig device_bank = cudaSharedMemBankSizeDefault;
};

kernel_table& kernels() {
  static kernel_table* const t = new kernel_table;
  return *t;
}

// Whether any kernel has opted in to more shared memory: launches look the
// table up only then.
std::atomic<bool> any_opt_in{false};
// Whether any kernel has launch bounds, likewise.
std::atomic<bool> any_bounds{false};

template <class F>
void with_settings(const void* func, F f) {
  const device_code_scope runtime(false);  // a launch in a kernel registers its kernel too
  auto& t = kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  f(t.kernels[func]);
}

int warp_rounded(int threads) {
  const int w = emulated_device.warp_size;
  return (threads + w - 1) / w * w;
}

// Blocks of block_size threads and dynamic bytes one multiprocessor holds at once.
int active_blocks(const void* func, int block_size, std::size_t dynamic) {
  const auto& d = emulated_device;
  if (static_cast<unsigned>(block_size) > kernel_thread_limit(func) || dynamic > kernel_shared_limit(func)) return 0;
  const int threads = warp_rounded(block_size);
  int blocks = std::min(d.max_blocks_per_multiprocessor, d.max_threads_per_multiprocessor / threads);
  blocks = std::min(blocks, d.registers_per_multiprocessor / (d.registers_per_thread * threads));
  const std::size_t shared = dynamic + d.reserved_shared_bytes_per_block;
  blocks = std::min<int>(blocks, static_cast<int>(d.shared_bytes_per_multiprocessor / shared));
  return blocks;
}

}  // namespace

std::size_t kernel_shared_limit(const void* function) {
  if (!any_opt_in.load(std::memory_order_acquire) || function == nullptr) return max_shared_bytes;
  auto& t = kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.kernels.find(function);
  return it != t.kernels.end() ? it->second.max_dynamic_shared : max_shared_bytes;
}

unsigned kernel_thread_limit(const void* function) {
  if (!any_bounds.load(std::memory_order_acquire) || function == nullptr) return max_block_threads;
  auto& t = kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.kernels.find(function);
  return it != t.kernels.end() ? it->second.max_threads : max_block_threads;
}

void register_kernel(const void* func, kernel_invoker invoker) {
  with_settings(func, [invoker](kernel_settings& k) { k.invoker = invoker; });
}

void register_launch_bounds(const void* func, long long max_threads) {
  if (func == nullptr || max_threads <= 0 || max_threads >= static_cast<long long>(max_block_threads)) return;
  with_settings(func, [max_threads](kernel_settings& k) { k.max_threads = static_cast<unsigned>(max_threads); });
  any_bounds.store(true, std::memory_order_release);
}

cudaError_t check_launch_attributes(const cudaLaunchConfig_st& config) {
  if (config.numAttrs > 0 && config.attrs == nullptr) return cudaErrorInvalidValue;
  for (unsigned k = 0; k < config.numAttrs; ++k) {
    const cudaLaunchAttribute& a = config.attrs[k];
    switch (a.id) {
      case cudaLaunchAttributeClusterDimension: {
        const auto& c = a.val.clusterDim;
        if (static_cast<unsigned long long>(c.x) * c.y * c.z != 1) return cudaErrorNotSupported;
        break;
      }
      case cudaLaunchAttributeIgnore:
      case cudaLaunchAttributeAccessPolicyWindow:
      case cudaLaunchAttributeCooperative:
      case cudaLaunchAttributeSynchronizationPolicy:
      case cudaLaunchAttributeClusterSchedulingPolicyPreference:
      case cudaLaunchAttributeProgrammaticStreamSerialization:
      case cudaLaunchAttributeProgrammaticEvent:
      case cudaLaunchAttributePriority:
      case cudaLaunchAttributeMemSyncDomainMap:
      case cudaLaunchAttributeMemSyncDomain:
      case cudaLaunchAttributeLaunchCompletionEvent:
      case cudaLaunchAttributeDeviceUpdatableKernelNode:
      case cudaLaunchAttributePreferredSharedMemoryCarveout: break;
      default: return cudaErrorInvalidValue;
    }
  }
  return cudaSuccess;
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;
using hr::set_last_error;
using zivirad::hostrt::emulated_device;

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
  if (attr == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (func == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  cudaFuncAttributes a{};
  hr::with_settings(func, [&a](hr::kernel_settings& k) {
    a.maxDynamicSharedSizeBytes = static_cast<int>(k.max_dynamic_shared);
    a.preferredShmemCarveout = k.carveout;
    a.maxThreadsPerBlock = static_cast<int>(k.max_threads);
  });
  a.numRegs = emulated_device.registers_per_thread;
  a.ptxVersion = ZIVIRAD_HOSTRT_CUDA_ARCH / 10;
  a.binaryVersion = ZIVIRAD_HOSTRT_CUDA_ARCH / 10;
  *attr = a;
  return cudaSuccess;
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
  if (func == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  switch (attr) {
    case cudaFuncAttributeMaxDynamicSharedMemorySize:
      if (value < 0 || static_cast<std::size_t>(value) > hr::max_shared_bytes_optin)
        return set_last_error(cudaErrorInvalidValue);
      hr::with_settings(func,
                        [value](hr::kernel_settings& k) { k.max_dynamic_shared = static_cast<std::size_t>(value); });
      hr::any_opt_in.store(true, std::memory_order_release);
      return cudaSuccess;
    case cudaFuncAttributePreferredSharedMemoryCarveout:
      if (value < cudaSharedmemCarveoutDefault || value > cudaSharedmemCarveoutMaxShared)
        return set_last_error(cudaErrorInvalidValue);
      hr::with_settings(func, [value](hr::kernel_settings& k) { k.carveout = value; });
      return cudaSuccess;
    case cudaFuncAttributeClusterDimMustBeSet:
    case cudaFuncAttributeRequiredClusterWidth:
    case cudaFuncAttributeRequiredClusterHeight:
    case cudaFuncAttributeRequiredClusterDepth:
    case cudaFuncAttributeNonPortableClusterSizeAllowed:
    case cudaFuncAttributeClusterSchedulingPolicyPreference: return set_last_error(cudaErrorNotSupported);
    default: return set_last_error(cudaErrorInvalidValue);
  }
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
  if (func == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
    return set_last_error(cudaErrorInvalidValue);
  hr::with_settings(func, [cacheConfig](hr::kernel_settings& k) { k.cache = cacheConfig; });
  return cudaSuccess;
}

cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config) {
  if (func == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
    return set_last_error(cudaErrorInvalidValue);
  hr::with_settings(func, [config](hr::kernel_settings& k) { k.bank = config; });
  return cudaSuccess;
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
  if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
    return set_last_error(cudaErrorInvalidValue);
  auto& t = hr::kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.device_cache = cacheConfig;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig) {
  if (pCacheConfig == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto& t = hr::kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  *pCacheConfig = t.device_cache;
  return cudaSuccess;
}

cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config) {
  if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
    return set_last_error(cudaErrorInvalidValue);
  auto& t = hr::kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.device_bank = config;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig) {
  if (pConfig == nullptr) return set_last_error(cudaErrorInvalidValue);
  auto& t = hr::kernels();
  std::lock_guard<std::mutex> lock(t.mutex);
  *pConfig = t.device_bank;
  return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   std::size_t dynamicSMemSize, unsigned int flags) {
  if (numBlocks == nullptr || blockSize <= 0 || (flags & ~unsigned(cudaOccupancyDisableCachingOverride)) != 0)
    return set_last_error(cudaErrorInvalidValue);
  if (func == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  *numBlocks = hr::active_blocks(func, blockSize, dynamicSMemSize);
  return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          std::size_t dynamicSMemSize) {
  return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, func, blockSize, dynamicSMemSize,
                                                                cudaOccupancyDefault);
}

cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(std::size_t* dynamicSmemSize, const void* func, int numBlocks,
                                                      int blockSize) {
  if (dynamicSmemSize == nullptr || numBlocks <= 0 || blockSize <= 0) return set_last_error(cudaErrorInvalidValue);
  if (func == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  const auto& d = emulated_device;
  *dynamicSmemSize = 0;
  if (hr::active_blocks(func, blockSize, 0) < numBlocks) return cudaSuccess;  // they do not fit even without
  const std::size_t share = d.shared_bytes_per_multiprocessor / static_cast<std::size_t>(numBlocks);
  if (share > d.reserved_shared_bytes_per_block)
    *dynamicSmemSize = std::min(share - d.reserved_shared_bytes_per_block, hr::kernel_shared_limit(func));
  return cudaSuccess;
}

cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args, std::size_t sharedMem,
                             cudaStream_t stream) {
  hr::kernel_invoker invoker = nullptr;
  if (func != nullptr) {
    auto& t = hr::kernels();
    std::lock_guard<std::mutex> lock(t.mutex);
    const auto it = t.kernels.find(func);
    if (it != t.kernels.end()) invoker = it->second.invoker;
  }
  if (invoker == nullptr) return set_last_error(cudaErrorInvalidDeviceFunction);
  return invoker(func, gridDim, blockDim, args, sharedMem, stream);
}

cudaError_t cudaLaunchKernelExC(const cudaLaunchConfig_t* config, const void* func, void** args) {
  if (config == nullptr) return set_last_error(cudaErrorInvalidValue);
  if (const cudaError_t e = hr::check_launch_attributes(*config); e != cudaSuccess) return set_last_error(e);
  return cudaLaunchKernel(func, config->gridDim, config->blockDim, args, config->dynamicSmemBytes, config->stream);
}
