// hostrt: device variables as symbols: copies to and from them, their
// addresses and sizes, with CUDA's names and signatures.
//
// On the host backend a __device__, __constant__ or __managed__ variable is
// an ordinary variable of static storage duration, and its address is its
// device address. What the runtime can tell of a symbol:
//  - it must be an object of static storage duration of the program or of a
//    library loaded with it, at its start: the address lies in a loaded
//    image and, where the image has a symbol table, an object symbol starts
//    there. Anything else (a local, a heap block, device memory from
//    cudaMalloc, a thread-local such as a __shared__ variable, a member or
//    element inside a variable) is cudaErrorInvalidSymbol.
//  - a plain host variable of static storage duration cannot be told from a
//    device variable: it passes as one.
//  - the size: sizeof(T) for the forms taking `const T& symbol`; the symbol
//    table's size for the `const void*` forms (or the size a call with the
//    typed form recorded). In an image without a symbol table, a `const
//    void*` symbol that no typed call has named is cudaErrorInvalidSymbol.
//  - a variable in read-only memory (declared const) can be read, not written:
//    a copy to it is cudaErrorInvalidValue.
// A symbol named by any of these calls counts as device memory from then on:
// its address (from cudaGetSymbolAddress) may be given to cudaMemcpy,
// cudaMemset and kernels like an allocation. cudaDeviceReset does not give
// device variables their initial values back. In strict mode the device
// variables of .cu files (the source step's section of them, strict.cpp)
// are closed to host code with the allocations; the copies here open them.
//
// Errors, checked in this order: a kind the call does not take,
// cudaErrorInvalidMemcpyDirection (copies to a symbol take
// cudaMemcpyHostToDevice, cudaMemcpyDeviceToDevice and cudaMemcpyDefault;
// copies from one cudaMemcpyDeviceToHost, cudaMemcpyDeviceToDevice and
// cudaMemcpyDefault); not a symbol, cudaErrorInvalidSymbol; offset + count
// beyond the symbol's size, cudaErrorInvalidValue; then cudaMemcpy's own
// checks of the other side. The ...Async forms run synchronously; any stream
// is taken.
#pragma once

#include "zivirad/hostrt.hpp"

#include <cstddef>
#include <type_traits>

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice);
cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost);
cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream = 0);
cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol);
cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol);

namespace zivirad::hostrt::detail {

// The size a typed call knows of its symbol: 0 for an array of unknown bound.
template <class T>
constexpr std::size_t symbol_size_hint() {
  if constexpr (std::is_array_v<T> && std::extent_v<T> == 0)
    return 0;
  else
    return sizeof(T);
}

// The calls above, with the size the typed forms know (0: none).
cudaError_t copy_to_symbol(const void* symbol, std::size_t size_hint, const void* src, std::size_t count,
                           std::size_t offset, cudaMemcpyKind kind);
cudaError_t copy_from_symbol(void* dst, const void* symbol, std::size_t size_hint, std::size_t count,
                             std::size_t offset, cudaMemcpyKind kind);
cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t size_hint);
cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t size_hint);

}  // namespace zivirad::hostrt::detail

template <class T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
  return zivirad::hostrt::detail::copy_to_symbol(
      __builtin_addressof(symbol), zivirad::hostrt::detail::symbol_size_hint<T>(), src, count, offset, kind);
}

template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
  return zivirad::hostrt::detail::copy_from_symbol(dst, __builtin_addressof(symbol),
                                                   zivirad::hostrt::detail::symbol_size_hint<T>(), count, offset, kind);
}

template <class T>
cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, std::size_t count, std::size_t offset = 0,
                                    cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = 0) {
  (void)stream;
  return zivirad::hostrt::detail::copy_to_symbol(
      __builtin_addressof(symbol), zivirad::hostrt::detail::symbol_size_hint<T>(), src, count, offset, kind);
}

template <class T>
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, std::size_t count, std::size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = 0) {
  (void)stream;
  return zivirad::hostrt::detail::copy_from_symbol(dst, __builtin_addressof(symbol),
                                                   zivirad::hostrt::detail::symbol_size_hint<T>(), count, offset, kind);
}

template <class T>
cudaError_t cudaGetSymbolAddress(void** devPtr, const T& symbol) {
  return zivirad::hostrt::detail::symbol_address(devPtr, __builtin_addressof(symbol),
                                                 zivirad::hostrt::detail::symbol_size_hint<T>());
}

template <class T>
cudaError_t cudaGetSymbolSize(std::size_t* size, const T& symbol) {
  return zivirad::hostrt::detail::symbol_size(size, __builtin_addressof(symbol),
                                              zivirad::hostrt::detail::symbol_size_hint<T>());
}
