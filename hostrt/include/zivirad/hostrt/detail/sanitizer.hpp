// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// which sanitizer this translation unit is built with.
#pragma once

#ifndef ZIVIRAD_HOSTRT_INTERNAL_INCLUDE
#error "zivirad/hostrt/detail/sanitizer.hpp is internal to the host backend: include <zivirad/platform.hpp>"
#endif  // ZIVIRAD_HOSTRT_INTERNAL_INCLUDE

// ZIVIRAD_HOSTRT_ASAN: AddressSanitizer (the runtime poisons guard gaps).
// ZIVIRAD_HOSTRT_SANITIZED: a sanitizer that checks memory accesses,
// AddressSanitizer or ThreadSanitizer; neither sees streaming stores.
#if defined(__SANITIZE_ADDRESS__)
#define ZIVIRAD_HOSTRT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIVIRAD_HOSTRT_ASAN 1
#endif  // __has_feature(address_sanitizer)
#endif  // defined(__SANITIZE_ADDRESS__)

// ZIVIRAD_HOSTRT_TSAN: ThreadSanitizer (fiber switches are told to it).
#if defined(__SANITIZE_THREAD__)
#define ZIVIRAD_HOSTRT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZIVIRAD_HOSTRT_TSAN 1
#endif  // __has_feature(thread_sanitizer)
#endif  // defined(__SANITIZE_THREAD__)

#if defined(ZIVIRAD_HOSTRT_ASAN) || defined(ZIVIRAD_HOSTRT_TSAN)
#define ZIVIRAD_HOSTRT_SANITIZED 1
#endif  // defined(ZIVIRAD_HOSTRT_ASAN) || defined(ZIVIRAD_HOSTRT_TSAN)
