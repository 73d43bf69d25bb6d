// The CUDA runtime API, kernel launch and grid-stride kernels for both backends.
#pragma once

#include "zivirad/qualifiers.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

#include <cstddef>

#if ZIVIRAD_MODE_HOST
// The host backend's runtime, its device functions, and its internal launch
// protocol and executor: this header calls hostrt::detail::kernel_pointers,
// launch_threads (with a thread_body) and run_grid_stride, and nothing else
// of it.
#include "zivirad/hostrt.hpp"
#include "zivirad/hostrt/internal.hpp"
#include "zivirad/hostrt_device.hpp"
#else  // !ZIVIRAD_MODE_HOST
#include <cuda_runtime.h>
#endif  // ZIVIRAD_MODE_HOST

#if ZIVIRAD_MODE_NVCC
// Dynamic shared memory of the block, sized by launch_config::shared_bytes.
#define ZIVIRAD_DYNAMIC_SHARED(T, name) extern __shared__ T name[]
#endif  // ZIVIRAD_MODE_NVCC

namespace zivirad {

// The three values of a triple-chevron launch: grid, block and bytes of
// dynamic shared memory.
struct launch_config {
  dim3 grid;
  dim3 block;
  std::size_t shared_bytes = 0;
};

}  // namespace zivirad

namespace zivirad::detail {

template <class... T>
inline constexpr bool all_trivially_copyable = (std::is_trivially_copyable_v<T> && ...);

// Whether T names a class defined inside a function (or a type built from
// one). nvcc refuses such types as template arguments of kernels, so the host
// backend refuses them too. GCC spells them "f(args)::name" in the signature
// below (none of the namespace-scope types we tried shows ")::" there); Clang
// does not name the function, so with Clang the test cannot tell.
template <class T>
constexpr bool is_local_type() {
#if ZIVIRAD_MODE_HOST && defined(__GNUC__) && !defined(__clang__)
  const char* s = __PRETTY_FUNCTION__;
  while (*s != '\0' && !(s[0] == 'T' && s[1] == ' ' && s[2] == '=')) ++s;  // "[with T = ..."
  for (; *s != '\0'; ++s)
    if (s[0] == ')' && s[1] == ':' && s[2] == ':') return true;
#endif  // ZIVIRAD_MODE_HOST && defined(__GNUC__) && !defined(__clang__)
  return false;
}

template <class... T>
inline constexpr bool any_local_type = (is_local_type<T>() || ...);

}  // namespace zivirad::detail

#if ZIVIRAD_MODE_CUDA_CXX
// A plain C++ file of the cuda backend compiles no device code: naming a
// launch there is an error at the call, with what to do about it.
#define launch_kernel(...) \
  _Pragma("GCC error \"zivirad::launch_kernel starts a kernel: compile this file as CUDA (a .cu file)\"")
#define launch_grid_stride(...) \
  _Pragma("GCC error \"zivirad::launch_grid_stride starts a kernel: compile this file as CUDA (a .cu file)\"")
#define grid_stride_thread(...) \
  _Pragma("GCC error \"zivirad::grid_stride_thread is device code: compile this file as CUDA (a .cu file)\"")
#else  // !ZIVIRAD_MODE_CUDA_CXX

namespace zivirad {

namespace detail {

template <class... P, class... A>
void launch_checked(void (*kernel)(P...), const launch_config& config, A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "launch_kernel: wrong number of kernel arguments");
  static_assert(detail::all_trivially_copyable<std::decay_t<P>...>, "kernel arguments must be trivially copyable");
  static_assert(!detail::any_local_type<P...>,
                "a kernel argument's type is defined inside a function, which nvcc refuses: define it at namespace "
                "scope");
#if ZIVIRAD_MODE_NVCC
  // clang-format off
  kernel<<<config.grid, config.block, config.shared_bytes>>>(std::forward<A>(args)...);
  // clang-format on
#else   // ZIVIRAD_MODE_HOST
  const std::tuple<std::decay_t<P>...> params(std::forward<A>(args)...);
  auto body = [kernel, &params]() { std::apply(kernel, params); };
  const auto pointers = std::apply([](const auto&... a) { return hostrt::detail::kernel_pointers(a...); }, params);
  hostrt::detail::launch_threads(config.grid, config.block, config.shared_bytes, hostrt::detail::thread_body(body),
                                 pointers.address, pointers.count, {reinterpret_cast<const void*>(kernel), nullptr});
#endif  // ZIVIRAD_MODE_NVCC
}

}  // namespace detail

// Starts kernel on the default stream, as kernel<<<grid, block, shared_bytes>>>
// does. The arguments are copied by value, as a real launch copies them to the
// GPU. A bad launch shape is reported through cudaGetLastError, as with the
// triple-chevron launch, and nothing runs.
template <class... P, class... A>
void launch_kernel(void (*kernel)(P...), const launch_config& config, A&&... args) {
  detail::launch_checked(kernel, config, std::forward<A>(args)...);
}

// A grid of grid.x * grid.y * grid.z blocks of block.x * block.y * block.z
// threads, no dynamic shared memory.
template <class... P, class... A>
void launch_kernel(void (*kernel)(P...), dim3 grid, dim3 block, A&&... args) {
  detail::launch_checked(kernel, launch_config{grid, block, 0}, std::forward<A>(args)...);
}

// A one-dimensional grid of nblocks blocks of nthreads threads, no dynamic
// shared memory.
template <class... P, class... A>
void launch_kernel(void (*kernel)(P...), int nblocks, int nthreads, A&&... args) {
  // A count below 1 stays an invalid shape rather than wrapping to a large one.
  const auto positive = [](int v) { return v > 0 ? static_cast<unsigned>(v) : 0u; };
  detail::launch_checked(kernel, launch_config{dim3(positive(nblocks)), dim3(positive(nthreads)), 0},
                         std::forward<A>(args)...);
}

// ---- grid-stride kernels ----
//
// Most kernels have one shape: GPU thread g (global index, S threads in the
// grid) keeps a private state, visits the items g, g + S, g + 2S, ... below n
// in that order and ends by writing its result. Such a kernel is written as an
// op: a trivially copyable struct, defined at namespace scope, holding the
// kernel's arguments, with
//
//   struct state { ... };                          // one thread's private state
//   ZIVIRAD_HD state start(int g) const;           // thread g begins
//   ZIVIRAD_HD void visit(state& s, int i) const;  // item i = g, g + S, ... < n, in order
//   ZIVIRAD_HD void finish(state& s, int g) const; // thread g ends
//
// Threads must be independent: a thread reads and writes only its own items
// and results. The state must be trivially copyable. The index objects hold
// the thread's indices in start and finish; visit must not read blockIdx or
// threadIdx: on the host backend they hold impossible values there (see
// zivirad/hostrt/detail/grid_stride.hpp).
//
// Optional members tell the host executor more, for speed; a GPU ignores them
// and the bits are the same either way:
//
//   ZIVIRAD_HD const T* read_items() const;          // visit(s, i) reads read_items()[i]:
//                                                    // rows ahead are prefetched
//   ZIVIRAD_HD T* written_items() const;             // both together: visit(s, i) only does
//   ZIVIRAD_HD T item_value(state& s, int i) const;  // written_items()[i] = item_value(s, i);
//                                                    // where the launch writes more than the
//                                                    // caches hold, the executor stores the
//                                                    // values itself, with streaming stores
//   ZIVIRAD_HD T uniform_item_value() const;         // with the two above: item_value(s, i) is
//                                                    // always this value, and start and finish do
//                                                    // nothing; where the stores are plain, the
//                                                    // executor fills [0, n) in contiguous stretches
//
// An op with item values must keep visit exactly that store: thread-by-thread
// execution and the last partial row still call visit.
//
// The host backend checks the device memory an op names before it runs, as a
// GPU would fail on it: read_items() and written_items() over the items
// [0, n) must lie inside one device allocation, and the pointers of
//
//   std::array<const void*, K> device_pointers() const;  // the op's other pointers
//
// must each be null, inside an allocation or at its end; otherwise nothing
// runs and the launch fails with cudaErrorIllegalAddress. Pointers an op does
// not name are not checked.

namespace detail {
template <class Op>
inline constexpr bool valid_grid_stride_op =
    std::is_trivially_copyable_v<Op>&& std::is_trivially_copyable_v<typename Op::state>;
}  // namespace detail

// One GPU thread's whole walk, for use inside a kernel body. Index arithmetic
// is 64-bit, so neither a large grid nor n close to INT_MAX overflows.
template <class Op>
ZIVIRAD_DEVICE inline void grid_stride_thread(const Op& op, int n) {
  const long long g = static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
  const long long stride = static_cast<long long>(blockDim.x) * gridDim.x;
  typename Op::state s = op.start(static_cast<int>(g));
  for (long long i = g; i < n; i += stride) op.visit(s, static_cast<int>(i));
  op.finish(s, static_cast<int>(g));
}

}  // namespace zivirad

#if ZIVIRAD_MODE_NVCC
namespace zivirad::detail {
template <class Op>
ZIVIRAD_KERNEL void grid_stride_kf(const Op op, int n) {
  grid_stride_thread(op, n);
}
}  // namespace zivirad::detail
#endif  // ZIVIRAD_MODE_NVCC

namespace zivirad {

// Runs op over the items [0, n) on a one-dimensional grid of nblocks blocks of
// nthreads threads: grid_stride_thread in a generic kernel under nvcc, the
// lockstep executor on the host backend. The op is copied by value, as kernel
// arguments are; a bad launch shape is reported through cudaGetLastError and
// runs nothing, as with launch_kernel.
namespace detail {
template <class Op>
constexpr void check_grid_stride_op() {
  static_assert(valid_grid_stride_op<Op>, "a grid-stride op and its state must be trivially copyable");
  static_assert(!is_local_type<Op>(),
                "the grid-stride op is defined inside a function, which nvcc refuses: define it at namespace scope");
}
}  // namespace detail

template <class Op>
void launch_grid_stride(const Op& op, int nblocks, int nthreads, int n) {
  detail::check_grid_stride_op<Op>();
#if ZIVIRAD_MODE_NVCC
  // clang-format off
  detail::grid_stride_kf<Op><<<nblocks, nthreads>>>(op, n);
  // clang-format on
#else   // ZIVIRAD_MODE_HOST
  hostrt::detail::run_grid_stride(op, nblocks, nthreads, n, nullptr);
#endif  // ZIVIRAD_MODE_NVCC
}

// Runs a named grid-stride kernel: kernel(args...) must be a kernel whose body
// is grid_stride_thread(op, n), with the op and n it builds from its args.
// Under nvcc this launches kernel itself, so a profiler and
// cudaFuncGetAttributes see its name; on the host backend it runs op through
// the executor, as launch_grid_stride above does, with the same bits (and a
// fault there names kernel).
template <class Op, class... P, class... A>
void launch_grid_stride(const Op& op, int nblocks, int nthreads, int n, void (*kernel)(P...), A&&... args) {
  static_assert(sizeof...(P) == sizeof...(A), "launch_grid_stride: wrong number of kernel arguments");
#if ZIVIRAD_MODE_NVCC
  static_cast<void>(op);
  static_cast<void>(n);
  launch_kernel(kernel, nblocks, nthreads, std::forward<A>(args)...);
#else   // ZIVIRAD_MODE_HOST
  static_assert(std::is_invocable_v<void (*)(P...), A...>, "launch_grid_stride: the arguments do not fit the kernel");
  detail::check_grid_stride_op<Op>();
  (static_cast<void>(args), ...);
  hostrt::detail::run_grid_stride(op, nblocks, nthreads, n, reinterpret_cast<const void*>(kernel));
#endif  // ZIVIRAD_MODE_NVCC
}

}  // namespace zivirad

#endif  // ZIVIRAD_MODE_CUDA_CXX
