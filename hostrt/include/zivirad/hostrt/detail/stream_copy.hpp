// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// the one streaming copy, used by the runtime's large copies and by the
// grid-stride executor's stores of item values.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/stream_copy.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

#include "zivirad/hostrt/detail/sanitizer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif  // defined(__SSE2__)

namespace zivirad::hostrt::detail {

// Copies bytes from src to dst (not overlapping) with streaming stores, which
// need no read of the lines they fill, where dst is aligned to 16 bytes; plain
// copies at the ends, which may share a cache line with other data. The
// stores are weakly ordered: call stream_fence before the bytes are handed to
// another thread. Sanitizers that check memory accesses (AddressSanitizer,
// ThreadSanitizer) do not see streaming stores, so sanitizer builds copy
// plainly.
inline void stream_copy(void* dst, const void* src, std::size_t bytes) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
#if defined(__SSE2__) && !defined(ZIVIRAD_HOSTRT_SANITIZED)
  const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16;
  if (bytes >= head + 16) {
    std::memcpy(d, s, head);
    std::size_t k = head;
    for (; k + 64 <= bytes; k += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(s + k + 1024), _MM_HINT_NTA);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 16));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 32));
      const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + k), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + k + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + k + 32), e);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + k + 48), f);
    }
    for (; k + 16 <= bytes; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)));
    std::memcpy(d + k, s + k, bytes - k);
    return;
  }
#endif  // defined(__SSE2__) && !defined(ZIVIRAD_HOSTRT_SANITIZED)
  std::memcpy(d, s, bytes);
}

// Orders the streaming stores of the calling thread before its later stores.
inline void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif  // defined(__SSE2__)
}

}  // namespace zivirad::hostrt::detail
