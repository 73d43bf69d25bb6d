// Internal, not for users (reached through <zivirad/hostrt/internal.hpp>):
// which sanitizer this translation unit is built with, and what
// ThreadSanitizer is not to see.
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

#ifdef ZIVIRAD_HOSTRT_TSAN
// ThreadSanitizer's annotations (its runtime defines them).
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);

namespace zivirad::hostrt::detail {

// While one lives, ThreadSanitizer neither records nor checks the calling
// context's reads and writes (its synchronisation still counts): the
// runtime's own bookkeeping, which the emulated GPU threads of a worker
// share without the order CUDA gives them.
struct tsan_unseen {
  tsan_unseen() { begin(); }
  ~tsan_unseen() { end(); }
  tsan_unseen(const tsan_unseen&) = delete;
  tsan_unseen& operator=(const tsan_unseen&) = delete;
  static void begin() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  }
  static void end() {
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
};

}  // namespace zivirad::hostrt::detail

#define ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN const ::zivirad::hostrt::detail::tsan_unseen zivirad_hostrt_unseen_
#else  // !ZIVIRAD_HOSTRT_TSAN
#define ZIVIRAD_HOSTRT_UNSEEN_BY_TSAN static_assert(true)
#endif  // ZIVIRAD_HOSTRT_TSAN
