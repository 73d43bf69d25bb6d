// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// the one streaming copy, used by the runtime's large copies and by the
// grid-stride executor's stores of item values, and the size from which they
// stream.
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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif  // defined(__x86_64__) && defined(__GNUC__)

namespace zivirad::hostrt::detail {

// The processor's cache line: the unit the prefetches fetch and the alignment
// that keeps data of different threads apart.
inline constexpr std::size_t cache_line_bytes = 64;
// How far ahead of its stores the streaming copy fetches its source.
inline constexpr std::size_t stream_prefetch_bytes = 1024;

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
    static_assert(cache_line_bytes == 4 * 16, "a line a step, four 16-byte stores");
    for (; k + cache_line_bytes <= bytes; k += cache_line_bytes) {
      _mm_prefetch(reinterpret_cast<const char*>(s + k + stream_prefetch_bytes), _MM_HINT_NTA);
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

// The same with 32-byte streaming stores, for code compiled for AVX2: one core
// fills lines faster with them.
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline void stream_copy_avx2(void* dst, const void* src, std::size_t bytes) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
#if !defined(ZIVIRAD_HOSTRT_SANITIZED)
  const std::size_t head = (32 - reinterpret_cast<std::uintptr_t>(d) % 32) % 32;
  if (bytes >= head + 32) {
    std::memcpy(d, s, head);
    std::size_t k = head;
    for (; k + 32 <= bytes; k += 32)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + k),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k)));
    std::memcpy(d + k, s + k, bytes - k);
    return;
  }
#endif  // !defined(ZIVIRAD_HOSTRT_SANITIZED)
  std::memcpy(d, s, bytes);
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// One cache line from src to dst, which is aligned to cache_line_bytes, with
// streaming stores (plainly in sanitizer builds). Inlined where src is a small
// local array, the compiler keeps it in registers.
[[gnu::always_inline]] inline void stream_line(void* dst, const void* src) {
#if defined(__SSE2__) && !defined(ZIVIRAD_HOSTRT_SANITIZED)
  static_assert(cache_line_bytes == 4 * 16, "a line is four 16-byte stores");
  auto* d = static_cast<__m128i*>(dst);
  const auto* s = static_cast<const __m128i*>(src);
  for (int k = 0; k < 4; ++k) _mm_stream_si128(d + k, _mm_loadu_si128(s + k));
#else   // !(defined(__SSE2__) && !defined(ZIVIRAD_HOSTRT_SANITIZED))
  std::memcpy(dst, src, cache_line_bytes);
#endif  // defined(__SSE2__) && !defined(ZIVIRAD_HOSTRT_SANITIZED)
}

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] inline void stream_line_avx2(void* dst, const void* src) {
#if !defined(ZIVIRAD_HOSTRT_SANITIZED)
  static_assert(cache_line_bytes == 2 * 32, "a line is two 32-byte stores");
  auto* d = static_cast<__m256i*>(dst);
  const auto* s = static_cast<const __m256i*>(src);
  _mm256_stream_si256(d, _mm256_loadu_si256(s));
  _mm256_stream_si256(d + 1, _mm256_loadu_si256(s + 1));
#else   // defined(ZIVIRAD_HOSTRT_SANITIZED)
  std::memcpy(dst, src, cache_line_bytes);
#endif  // !defined(ZIVIRAD_HOSTRT_SANITIZED)
}
#endif  // defined(__x86_64__) && defined(__GNUC__)

// Orders the streaming stores of the calling thread before its later stores.
inline void stream_fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif  // defined(__SSE2__)
}

// ---- plain or streaming stores (hostrt/src/caches.cpp) ----

// Streaming stores win only when the bytes written exceed what the caches
// hold: below that, plain stores leave the data in cache and the next pass
// over it need not go to memory.

// Cache sizes in bytes, 0 where unknown: the L2 of one core, the L3 one core
// reaches, and the L3 of the whole processor.
struct cache_sizes {
  std::size_t l2, l3_near, l3_total;
};
// The machine's: sysfs (/sys/devices/system/cpu/cpu*/cache) for the caches of
// cpu0 and the L3s of all cpus by their ids, sysconf for what sysfs lacks; the
// larger of the two for the processor's L3 (a virtual machine's sysfs may show
// one core complex's L3 where its processor's tells all of them). Read once.
cache_sizes machine_cache_sizes();
// What `workers` cores can hold: each its L2 and the L3 it reaches, at most the
// processor's; unknown sizes are 1 MiB of L2 and 8 MiB of L3 per core. The
// threshold is three quarters of it, room for what else is in the caches.
std::size_t streaming_threshold_for(const cache_sizes& c, int workers);
// ZIVIRAD_HOSTRT_NT_THRESHOLD's text: a byte count in digits alone, 0 to
// max_streaming_threshold; -1 for any other text.
inline constexpr long long max_streaming_threshold = 1LL << 50;
long long parse_streaming_threshold(const char* text);
// Whether a launch on `workers` workers (a copy asks for one) that writes
// `bytes` streams:
// bytes above ZIVIRAD_HOSTRT_NT_THRESHOLD where that is set (an invalid value
// is ignored with a warning), above hostrt::set_streaming_threshold's value
// where a test set one, else above streaming_threshold_for the machine.
bool streams(std::size_t bytes, int workers);

}  // namespace zivirad::hostrt::detail
