// hostrt: device variables as symbols. A symbol is an object of static
// storage duration: its address lies in a segment of a loaded image, and
// where the image's file has a symbol table an object symbol starts there,
// which also gives its size (elf_symbols.hpp). A symbol found is kept in the
// registry, where the copies and launches see it as device memory.
#include "elf_symbols.hpp"
#include "errors.hpp"
#include "registry.hpp"

#include "zivirad/hostrt/symbols.hpp"

#include <cstdint>
#include <mutex>
#include <new>

namespace zivirad::hostrt::detail {
namespace {

struct found_symbol {
  cudaError_t error;  // cudaSuccess, cudaErrorInvalidSymbol
  std::uintptr_t base;
  std::size_t size;
  bool writable;
};

// The device variable at symbol; size_hint is the size a typed call knows
// (0: none). Registers it when found.
found_symbol find_symbol(const void* symbol, std::size_t size_hint) {
  const auto addr = reinterpret_cast<std::uintptr_t>(symbol);
  const static_object o = object_at(symbol);
  // Not in an image, or not at the start of a variable its table knows.
  if (!o.in_image || (o.has_table && o.size == 0)) return {cudaErrorInvalidSymbol, 0, 0, false};
  // The table's size is the variable's; a typed call's is what it names
  // there (a first member, say). In a stripped image the typed calls' sizes
  // are all there is: the registry keeps them for the untyped ones.
  std::size_t size = o.size;
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (size == 0) {
    const auto it = s.symbols.find(addr);
    size = it != s.symbols.end() ? it->second : size_hint;
  }
  if (size == 0) return {cudaErrorInvalidSymbol, 0, 0, false};
  s.symbols.emplace(addr, size);
  return {cudaSuccess, addr, size_hint != 0 ? size_hint : size, o.writable};
}

// find_symbol, with the runtime's bookkeeping out of memory an error.
found_symbol find_symbol_or_error(const void* symbol, std::size_t size_hint) {
  try {
    return find_symbol(symbol, size_hint);
  } catch (const std::bad_alloc&) {
    return {cudaErrorMemoryAllocation, 0, 0, false};
  }
}

bool in_range(std::size_t size, std::size_t count, std::size_t offset) {
  return offset <= size && count <= size - offset;
}

}  // namespace

cudaError_t copy_to_symbol(const void* symbol, std::size_t size_hint, const void* src, std::size_t count,
                           std::size_t offset, cudaMemcpyKind kind) {
  if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
    return set_last_error(cudaErrorInvalidMemcpyDirection);
  const found_symbol f = find_symbol_or_error(symbol, size_hint);
  if (f.error != cudaSuccess) return set_last_error(f.error);
  if (!in_range(f.size, count, offset) || !f.writable) return set_last_error(cudaErrorInvalidValue);
  return cudaMemcpy(reinterpret_cast<void*>(f.base + offset), src, count, kind);
}

cudaError_t copy_from_symbol(void* dst, const void* symbol, std::size_t size_hint, std::size_t count,
                             std::size_t offset, cudaMemcpyKind kind) {
  if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
    return set_last_error(cudaErrorInvalidMemcpyDirection);
  const found_symbol f = find_symbol_or_error(symbol, size_hint);
  if (f.error != cudaSuccess) return set_last_error(f.error);
  if (!in_range(f.size, count, offset)) return set_last_error(cudaErrorInvalidValue);
  return cudaMemcpy(dst, reinterpret_cast<const void*>(f.base + offset), count, kind);
}

cudaError_t symbol_address(void** devPtr, const void* symbol, std::size_t size_hint) {
  if (devPtr == nullptr) return set_last_error(cudaErrorInvalidValue);
  const found_symbol f = find_symbol_or_error(symbol, size_hint);
  if (f.error != cudaSuccess) return set_last_error(f.error);
  *devPtr = reinterpret_cast<void*>(f.base);
  return cudaSuccess;
}

cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t size_hint) {
  if (size == nullptr) return set_last_error(cudaErrorInvalidValue);
  const found_symbol f = find_symbol_or_error(symbol, size_hint);
  if (f.error != cudaSuccess) return set_last_error(f.error);
  *size = f.size;
  return cudaSuccess;
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                               cudaMemcpyKind kind) {
  return hr::copy_to_symbol(symbol, 0, src, count, offset, kind);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                 cudaMemcpyKind kind) {
  return hr::copy_from_symbol(dst, symbol, 0, count, offset, kind);
}

cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t) {
  return hr::copy_to_symbol(symbol, 0, src, count, offset, kind);
}

cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t) {
  return hr::copy_from_symbol(dst, symbol, 0, count, offset, kind);
}

cudaError_t cudaGetSymbolAddress(void** devPtr, const void* symbol) { return hr::symbol_address(devPtr, symbol, 0); }

cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol) { return hr::symbol_size(size, symbol, 0); }
