// The system's own calls of the runtime, for Linux on x86-64 (system.hpp).
#include "system.hpp"

#include "zivirad/hostrt/internal.hpp"

#include <link.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace zivirad::hostrt::detail {

std::uintptr_t static_tls_extent() {
#if defined(__x86_64__)
  std::uintptr_t found[2] = {thread_pointer(), 0};  // the thread pointer, the extent
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* f = static_cast<std::uintptr_t*>(data);
        const auto tls = reinterpret_cast<std::uintptr_t>(info->dlpi_tls_data);
        if (tls != 0 && tls < f[0]) f[1] = std::max(f[1], f[0] - tls);
        return 0;
      },
      found);
  return found[1];
#else   // !defined(__x86_64__)
  return 0;
#endif  // defined(__x86_64__)
}

std::size_t page_bytes() {
  static const std::size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t(4096);
  }();
  return page;
}

long long time_stamp() {
#if defined(__x86_64__)
  return static_cast<long long>(__builtin_ia32_rdtsc());
#else   // !defined(__x86_64__)
  return std::chrono::steady_clock::now().time_since_epoch().count();
#endif  // defined(__x86_64__)
}

void restore_fault_handler(int sig, const signal_disposition& previous, fault_handler ours) {
  struct sigaction now {};
  ::sigaction(sig, &previous.action, &now);
  if ((now.sa_flags & SA_SIGINFO) == 0 || now.sa_sigaction != ours) ::sigaction(sig, &now, nullptr);
}

void set_default_action(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
}

passed_on call_previous_handler(const signal_disposition& previous, int sig, siginfo_t* info, void* context) {
  const struct sigaction& prev = previous.action;
  if ((prev.sa_flags & SA_SIGINFO) != 0) {
    if (prev.sa_sigaction == nullptr) return passed_on::none;
    prev.sa_sigaction(sig, info, context);
    return passed_on::called;
  }
  if (prev.sa_handler == SIG_IGN) return passed_on::ignored;
  if (prev.sa_handler == SIG_DFL) return passed_on::none;
  prev.sa_handler(sig);
  return passed_on::called;
}

std::uintptr_t fault_stack_pointer(const void* context) {
#if defined(__x86_64__)
  if (context == nullptr) return 0;
  return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP]);
#else   // !defined(__x86_64__)
  (void)context;
  return 0;
#endif  // defined(__x86_64__)
}

namespace {

struct signal_stack {
  char* mapping = nullptr;  // the guard page, then the stack
  std::size_t size = 0;     // of the stack
  signal_stack() {
    stack_t now{};
    if (::sigaltstack(nullptr, &now) == 0 && (now.ss_flags & SS_DISABLE) == 0) return;  // the thread's own
    const std::size_t page = page_bytes();
    const long least = ::sysconf(_SC_SIGSTKSZ);
    size = std::max<std::size_t>(64 * 1024, least > 0 ? static_cast<std::size_t>(least) * 4 : 0);
    size = (size + page - 1) / page * page;
    void* m = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    mapping = static_cast<char*>(m);
    stack_t st{};
    st.ss_sp = mapping + page;
    st.ss_size = size;
    if (::mprotect(mapping, page, PROT_NONE) != 0 || ::sigaltstack(&st, nullptr) != 0) {
      ::munmap(mapping, size + page);
      mapping = nullptr;
    }
  }
  ~signal_stack() {
    if (mapping == nullptr) return;
    stack_t st{};
    st.ss_flags = SS_DISABLE;
    ::sigaltstack(&st, nullptr);
    ::munmap(mapping, size + page_bytes());
  }
};

}  // namespace

void use_alternate_signal_stack() {
  thread_local const signal_stack altstack;
  (void)altstack;
}

}  // namespace zivirad::hostrt::detail
