// The runtime's calls that are the system's own, Linux and x86-64 (their
// implementation is system_linux.cpp): the static thread-local storage, page
// size, a time stamp, and the handlers of fault signals.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

namespace zivirad::hostrt::detail {

// The extent of the static thread-local storage below the calling thread's
// pointer: the blocks of the program and of the libraries loaded with it
// (variant II, as on x86-64); libraries opened later have theirs elsewhere.
// 0 where unknown.
std::uintptr_t static_tls_extent();

// The size of a memory page.
std::size_t page_bytes();

// A count that grows with time on every processor: the time-stamp counter.
long long time_stamp();

// ---- fault signals (SIGSEGV, SIGBUS) ----

using fault_handler = void (*)(int, siginfo_t*, void*);

// A signal's disposition as it was before the runtime installed its handler.
struct signal_disposition {
  struct sigaction action {};
};

// Installs handler for each of the signals [0, count), taking siginfo and
// running on the alternate signal stack; what was there goes to previous[k],
// unless it was handler itself (previous[k] is then left as it was: a
// handler never passes a signal on to itself). Inline: a launch installs the
// fault handler, and its cost shows in every launch.
inline void install_fault_handler(fault_handler handler, const int* signals, signal_disposition* previous, int count) {
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int k = 0; k < count; ++k) {
    struct sigaction was {};
    ::sigaction(signals[k], &sa, &was);
    if ((was.sa_flags & SA_SIGINFO) == 0 || was.sa_sigaction != handler) previous[k].action = was;
  }
}

// The stack pointer of the interrupted code, from a handler's context; 0
// where unknown.
std::uintptr_t fault_stack_pointer(const void* context);
// Puts previous back, unless a handler other than ours was installed since:
// that one stays.
void restore_fault_handler(int sig, const signal_disposition& previous, fault_handler ours);
// Sets sig to its default action.
void set_default_action(int sig);

// Hands the signal to the handler in previous: called when it was a handler
// and ran, ignored when previous ignores the signal, none when previous is
// the default action (or holds no handler).
enum class passed_on { called, ignored, none };
passed_on call_previous_handler(const signal_disposition& previous, int sig, siginfo_t* info, void* context);

// Gives the calling thread a signal stack (once; freed when the thread ends),
// unless it has one: a handler cannot run on a stack that overflowed. The
// stack is mapped with an inaccessible page below it.
void use_alternate_signal_stack();

}  // namespace zivirad::hostrt::detail
