// The device heap (heap.cpp): which code is a kernel's, and what the runtime
// calls of the heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zivirad::hostrt::detail {

// Whether the calling thread runs a kernel's own code: set around each kernel
// thread's body (launch.cpp), cleared while the runtime works on its behalf
// (barriers, warp operations, cudaMalloc, kernel registration, the heap
// itself). malloc and new there take
// device heap memory. Each fiber keeps its own value across a switch
// (switch_context, fast_switch). Declared in detail/blocks.hpp too, for
// fast_switch.
extern __thread bool in_device_code;

// Its reads and writes, relaxed atomics (plain moves on x86-64): under
// ThreadSanitizer the GPU threads of a worker are TSan threads of their own
// that share the OS thread's copy, each setting it for itself, which TSan
// would take for a race.
inline bool in_device() { return __atomic_load_n(&in_device_code, __ATOMIC_RELAXED); }
inline void set_in_device(bool device) { __atomic_store_n(&in_device_code, device, __ATOMIC_RELAXED); }

// A kernel thread's body: device code from its start to its end, which is
// always back in the runtime (whatever a fiber found when it started).
class kernel_thread_code {
 public:
  kernel_thread_code() { set_in_device(true); }
  ~kernel_thread_code() { set_in_device(false); }
  kernel_thread_code(const kernel_thread_code&) = delete;
  kernel_thread_code& operator=(const kernel_thread_code&) = delete;
};

// Sets in_device_code for its lifetime, then puts the outer value back.
class device_code_scope {
 public:
  explicit device_code_scope(bool device) : outer_(in_device()) { set_in_device(device); }
  ~device_code_scope() { set_in_device(outer_); }
  device_code_scope(const device_code_scope&) = delete;
  device_code_scope& operator=(const device_code_scope&) = delete;

 private:
  bool outer_;
};

// cudaLimitMallocHeapSize: false, and no change, once a kernel has allocated
// (until cudaDeviceReset).
bool heap_set_limit(std::size_t bytes);
std::size_t heap_limit();
// cudaDeviceReset: frees every block (a line on standard error counts those
// kernels left), unmaps the heap, and puts its limit back to the default,
// which may change again.
void heap_reset();
// Whether addr lies in the heap's mapping or at its end.
bool heap_holds(std::uintptr_t addr);
// Strict mode: the heap's mapping opened or closed with the device blocks
// (mprotect's access bits).
void heap_protect(int access);

}  // namespace zivirad::hostrt::detail
