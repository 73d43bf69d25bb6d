// hostrt: longjmp, siglongjmp and _longjmp (and the fortified
// __longjmp_chk) as kernels call them. hostrt defines them for the whole
// program; each hands its jump on to the next definition (a sanitizer's, or
// the C library's) unless a kernel thread makes it to a point outside its
// own stack: host code's setjmp, or another thread's. That jump is not made:
// the thread ends where it stands, its block is abandoned and the launch
// fails with cudaErrorLaunchFailure and one line, as when a kernel throws;
// the signal mask the jmp_buf saved, if any, is set as the jump would.
//
// Where a jmp_buf points is its saved stack pointer, which the C library
// keeps mangled with a pointer guard of the process. The guard is learnt
// once, from a setjmp whose stack pointer and return address are known; when
// the two give different guards (a C library that mangles otherwise) no
// target can be told, and every jump is handed on unchecked, as if hostrt
// defined none. A jump to a frame of the thread's own that has returned is
// not told from one to a live frame: the C library's, undefined as in C.
#undef _FORTIFY_SOURCE  // the definitions below under their own names
#include "heap.hpp"
#include "kernel_longjmp.hpp"

#include "block.hpp"
#include "fault.hpp"
#include "launch_failure.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

// Tail-calls _setjmp(env) after writing to seen the stack pointer and the
// return address _setjmp saves in env (mangled): the stack pointer as it
// will be after the return, and the return address itself.
extern "C" int zivirad_hostrt_setjmp_probe(jmp_buf env, std::uintptr_t* seen) __attribute__((returns_twice));

__asm__(R"(
  .pushsection .text
  .globl zivirad_hostrt_setjmp_probe
  .hidden zivirad_hostrt_setjmp_probe
  .type zivirad_hostrt_setjmp_probe, @function
  .p2align 4
zivirad_hostrt_setjmp_probe:
  leaq 8(%rsp), %rax
  movq %rax, 0(%rsi)
  movq (%rsp), %rax
  movq %rax, 8(%rsi)
  jmp _setjmp@PLT
  .size zivirad_hostrt_setjmp_probe, .-zivirad_hostrt_setjmp_probe
  .popsection
)");

namespace zivirad::hostrt::detail {
namespace {

using jump_fn = void (*)(__jmp_buf_tag*, int);

enum jump_kind : int { plain_jump, sig_jump, bsd_jump, checked_jump, jump_kinds };
constexpr const char* jump_symbol[jump_kinds] = {"longjmp", "siglongjmp", "_longjmp", "__longjmp_chk"};
// As the line names it: a fortified build's longjmp, siglongjmp and _longjmp
// all call __longjmp_chk.
constexpr const char* jump_said[jump_kinds] = {"longjmp", "siglongjmp", "_longjmp", "longjmp"};

std::atomic<jump_fn> next_jump[jump_kinds] = {};

jump_fn next_of(int k) {
  jump_fn f = next_jump[k].load(std::memory_order_relaxed);
  if (f != nullptr) return f;
  f = reinterpret_cast<jump_fn>(::dlsym(RTLD_NEXT, jump_symbol[k]));
  if (f == nullptr) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "zivirad hostrt: %s: no definition after the runtime's (%s)\n", jump_symbol[k],
                 why != nullptr ? why : "not found");
    std::abort();
  }
  next_jump[k].store(f, std::memory_order_relaxed);
  return f;
}

// glibc's mangling on x86-64: xor with the guard, then rotate left by 17.
std::uintptr_t unrotate(std::uintptr_t x) { return (x >> 17) | (x << 47); }
constexpr int saved_sp = 6, saved_pc = 7;  // their places in __jmpbuf

struct pointer_guard {
  bool known;
  std::uintptr_t value;
};

pointer_guard learn_guard() {
  jmp_buf probe;
  std::uintptr_t seen[2] = {0, 0};
  if (zivirad_hostrt_setjmp_probe(probe, seen) != 0) std::abort();  // nothing jumps to it
  const auto word = [&](int i) { return static_cast<std::uintptr_t>(probe[0].__jmpbuf[i]); };
  const std::uintptr_t by_sp = unrotate(word(saved_sp)) ^ seen[0];
  const std::uintptr_t by_pc = unrotate(word(saved_pc)) ^ seen[1];
  return {by_sp == by_pc, by_sp};
}

// Learnt when the program is loaded, as are the next definitions: a signal
// handler's first jump calls neither dlsym nor a static's guarded
// initialisation.
pointer_guard guard{false, 0};
const bool ready_at_load = [] {
  for (int k = 0; k < jump_kinds; ++k) next_of(k);
  guard = learn_guard();
  return true;
}();

// The lowest address of the calling thread's own stack, once per thread.
__thread std::uintptr_t own_stack_low = 0;

std::uintptr_t stack_low() {
  if (own_stack_low != 0) return own_stack_low;
  pthread_attr_t a;
  void* addr = nullptr;
  std::size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &a) == 0) {
    ::pthread_attr_getstack(&a, &addr, &size);
    ::pthread_attr_destroy(&a);
  }
  own_stack_low = reinterpret_cast<std::uintptr_t>(addr);
  return own_stack_low;
}

// Out of line: its strings are gone before the thread ends, frames and all.
[[gnu::noinline]] std::exception_ptr jump_failure(int k) {
  const device_code_scope runtime(false);  // the runtime's text, off the device heap
  return std::make_exception_ptr(kernel_error{
      cudaErrorLaunchFailure,
      kernel_place(current_kernel()) + ": " + jump_said[k] + " out of the kernel, to a point outside its thread"});
}

[[noreturn]] void jump(int k, __jmp_buf_tag* env, int value) {
  (void)ready_at_load;
  if (guard.known) {
    const thread_stack t = kernel_thread_stack();
    if (t.high != 0) {
      const std::uintptr_t sp = unrotate(static_cast<std::uintptr_t>(env[0].__jmpbuf[saved_sp])) ^ guard.value;
      const std::uintptr_t low = t.low != 0 ? t.low : stack_low();
      if (sp < low || sp >= t.high) {
        // The signal mask as the jump would leave it: a program's fault
        // handler that leaves a kernel this way must not leave its signal
        // blocked on the worker, whose next fault would then end the process.
        if (env[0].__mask_was_saved != 0) ::pthread_sigmask(SIG_SETMASK, &env[0].__saved_mask, nullptr);
        fail_kernel_thread(jump_failure(k));
      }
    }
  }
  next_of(k)(env, value);
  __builtin_unreachable();
}

}  // namespace

void next_longjmp(std::jmp_buf env, int value) {
  next_of(plain_jump)(env, value);
  __builtin_unreachable();
}

}  // namespace zivirad::hostrt::detail

namespace hr = zivirad::hostrt::detail;

extern "C" void longjmp(jmp_buf env, int value) noexcept { hr::jump(hr::plain_jump, env, value); }
extern "C" void siglongjmp(sigjmp_buf env, int value) noexcept { hr::jump(hr::sig_jump, env, value); }
extern "C" void _longjmp(jmp_buf env, int value) noexcept { hr::jump(hr::bsd_jump, env, value); }
extern "C" [[noreturn]] void __longjmp_chk(__jmp_buf_tag* env, int value) noexcept {
  hr::jump(hr::checked_jump, env, value);
}
