// CUDA's qualifiers and the triple-chevron launch on the host backend, for
// .cu files as nvcc takes them (included by <cuda_runtime.h>).
//
// Every function exists on the host, so __host__, __device__ and __global__
// say nothing here (in a .cu file __global__ is the marker by which the
// source step knows the kernels: cu_prelude.hpp); __shared__ is in
// <zivirad/hostrt_device.hpp>. A launch
// k<<<grid, block, shared, stream>>>(args) is rewritten by the source step
// (hostrt/tools/zivirad_cu.cpp) into a call of chevron_kernel below.
#pragma once

#ifdef __NVCC__
#error "zivirad/hostrt/as_written.hpp is the host stand-in for CUDA's qualifiers: do not compile it with nvcc"
#endif  // __NVCC__

#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/internal.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

// libstdc++ spells GCC's attribute __noinline__: its headers that do come
// before the macro of that name.
#include <memory>
#if __cplusplus > 202002L && defined(__has_include)
#if __has_include(<stacktrace>)
#include <stacktrace>
#endif  // __has_include(<stacktrace>)
#endif  // __cplusplus > 202002L && defined(__has_include)

#define __host__
#define __device__
#define __global__
#define __constant__
#define __managed__
#define __grid_constant__
#define __forceinline__ __inline__ __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __align__(n) __attribute__((aligned(n)))
#define __launch_bounds__(...)
// __restrict__ is the compiler's own.

namespace zivirad::hostrt::detail {

// A braced launch argument, k<<<g, b>>>({1, 2}): make(braced_type<P>{})
// copy-initialises a P from the braces as written (the source step wraps
// them in a lambda), once per launch; every thread's parameter is a copy of
// that value. The conversion to the parameter's type P is chosen by the
// call k(args...) as the braces would be; the launch converts on its own
// thread, before anything runs, through the converter that the conversion's
// instantiation registers when the program starts (a launch made before
// then converts when its first thread starts).
template <class T>
struct braced_type {
  using type = T;
};

struct braced_value {
  std::once_flag once;
  std::atomic<bool> made{false};
  std::shared_ptr<void> value;
};

template <class F>
struct braced_conversion {
  static inline void (*convert)(const F&, braced_value&) = nullptr;
};

template <class F, class P>
void convert_braced(const F& make, braced_value& v) {
  // call_once writes thread-locals on every call, which the GPU threads of a
  // worker share (a race in ThreadSanitizer's eyes): once made, none calls it.
  if (v.made.load(std::memory_order_acquire)) return;
  std::call_once(v.once, [&] {
    v.value = std::make_shared<P>(make(braced_type<P>{}));
    v.made.store(true, std::memory_order_release);
  });
}

template <class F, class P>
struct braced_registrar {
  static inline const bool registered = (braced_conversion<F>::convert = &convert_braced<F, P>, true);
};

template <class F>
class braced_argument {
 public:
  explicit braced_argument(F make) : make_(std::move(make)), value_(std::make_shared<braced_value>()) {}
  // A copy (of a launch held for its stream's turn) shares the value; an
  // explicit one, so that a kernel parameter deduced as braced_argument
  // cannot take it, as nvcc deduces nothing from braces.
  explicit braced_argument(const braced_argument&) = default;
  braced_argument& operator=(const braced_argument&) = delete;

  template <class P>
  operator P() const {
    static_cast<void>(&braced_registrar<F, P>::registered);
    convert_braced<F, P>(make_, *value_);
    return *static_cast<const P*>(value_->value.get());
  }

  void convert_now() const {
    if (auto* convert = braced_conversion<F>::convert) convert(make_, *value_);
  }

 private:
  F make_;
  std::shared_ptr<braced_value> value_;
};

template <class T>
void convert_braced_now(const T&) {}
template <class F>
void convert_braced_now(const braced_argument<F>& a) {
  a.convert_now();
}

// A launch k<<<grid, block, shared_bytes, stream>>>(args) once configured:
// call(params...) runs kernel k for one GPU thread.
// The kernel's address, for its attributes (cudaFuncSetAttribute's opt-in
// shared memory): the specialization for the arguments' own types where
// there is one (a template's, deduced from them), else the one function the
// kernel names or points to. kernel_address(fp, K, address_exact{}) is
// called with fp of type void (*)(decayed argument types).
struct address_fallback {};
struct address_exact : address_fallback {};
template <class... P>
const void* kernel_address(void (*)(P...), std::common_type_t<void (*)(P...)> k, address_exact) {
  return reinterpret_cast<const void*>(k);
}
template <class T, class F>
std::enable_if_t<std::is_function_v<F>, const void*> kernel_address(T, F* k, address_fallback) {
  return reinterpret_cast<const void*>(k);
}

template <class Call, class Address>
class chevron_launch {
 public:
  chevron_launch(const char* kernel, const Call& call, const Address& address, dim3 grid, dim3 block,
                 std::size_t shared_bytes, cudaStream_t stream)
      : kernel_(kernel),
        call_(call),
        address_(address),
        grid_(grid),
        block_(block),
        shared_bytes_(shared_bytes),
        stream_(stream) {}

  // The arguments are evaluated once and copied, as a launch copies them to
  // the GPU; each thread's call converts its own copies to the kernel's
  // parameters. Errors (a bad shape, a host pointer) are left for
  // cudaGetLastError, and nothing runs.
  template <class... A>
  void operator()(A&&... args) const {
    const std::tuple<std::decay_t<A>...> params(std::forward<A>(args)...);
    std::apply([](const auto&... a) { (convert_braced_now(a), ...); }, params);
    using signature = void (*)(std::decay_t<A>...);
    const void* function = nullptr;
    if constexpr (std::is_invocable_v<const Address&, signature>) function = address_(signature{});
    launch_call_on(stream_, grid_, block_, shared_bytes_, call_, params, launch_identity{function, nullptr, kernel_});
  }

 private:
  const char* kernel_;
  Call call_;
  Address address_;
  dim3 grid_, block_;
  std::size_t shared_bytes_;
  cudaStream_t stream_;
};

// The kernel of a launch, as written (kernel), as a call taking the
// arguments and as its address for a signature (kernel_address).
// configure takes the values between <<< and >>>, converted as nvcc
// converts them: grid and block to dim3, the bytes of dynamic shared memory
// to size_t, the stream to cudaStream_t.
template <class Call, class Address>
class chevron_target {
 public:
  chevron_target(const char* kernel, const Call& call, const Address& address)
      : kernel_(kernel), call_(call), address_(address) {}
  // Where CUDA_API_PER_THREAD_DEFAULT_STREAM is defined, stream 0 is
  // cudaStreamPerThread (each unit's own: Call is a lambda of the unit).
  chevron_launch<Call, Address> configure(dim3 grid, dim3 block, std::size_t shared_bytes = 0,
                                          cudaStream_t stream = 0) const {
#if defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)
    if (stream == 0) stream = cudaStreamPerThread;
#endif  // defined(CUDA_API_PER_THREAD_DEFAULT_STREAM)
    return chevron_launch<Call, Address>(kernel_, call_, address_, grid, block, shared_bytes, stream);
  }

 private:
  const char* kernel_;
  Call call_;
  Address address_;
};

// What a launch of a name that no __global__ declaration declares may name:
// a pointer or a reference to a function (a kernel's address), not a
// function.
template <class T>
constexpr bool launchable =
    std::is_function_v<std::remove_pointer_t<std::remove_reference_t<T>>> && !std::is_function_v<T>;

template <class Call, class Address>
chevron_target<Call, Address> chevron_kernel(const char* kernel, const Call& call, const Address& address) {
  return chevron_target<Call, Address>(kernel, call, address);
}

}  // namespace zivirad::hostrt::detail
