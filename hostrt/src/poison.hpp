// Sanitizer plumbing of the runtime: poisoning the guard gaps under
// AddressSanitizer, nothing elsewhere.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <cstddef>

#ifdef ZIVIRAD_HOSTRT_ASAN
#include <sanitizer/asan_interface.h>
#endif  // ZIVIRAD_HOSTRT_ASAN

namespace zivirad::hostrt::detail {

// Marks [p, p + size) as no one's memory (an access there is reported), or as
// usable again.
inline void poison(void* p, std::size_t size) {
#ifdef ZIVIRAD_HOSTRT_ASAN
  ASAN_POISON_MEMORY_REGION(p, size);
#else   // !ZIVIRAD_HOSTRT_ASAN
  (void)p;
  (void)size;
#endif  // ZIVIRAD_HOSTRT_ASAN
}

inline void unpoison(void* p, std::size_t size) {
#ifdef ZIVIRAD_HOSTRT_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#else   // !ZIVIRAD_HOSTRT_ASAN
  (void)p;
  (void)size;
#endif  // ZIVIRAD_HOSTRT_ASAN
}

}  // namespace zivirad::hostrt::detail
