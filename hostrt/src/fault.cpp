// hostrt: the fault handler. While a launch runs (for good in strict mode) a
// segmentation fault or bus error prints one line on standard error: a
// fiber's stack overflow, or what names the kernel, the block and thread, the
// address and the device allocation in or near which it lies; then the signal
// goes on to the handler that was there before, or ends the process as it
// would have without us. It is the runtime's one handler of these signals,
// and never takes itself for the one before.
#include "fault.hpp"

#include "elf_symbols.hpp"
#include "pending_targets.hpp"
#include "settings.hpp"
#include "strict.hpp"
#include "system.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zivirad::hostrt::detail {
namespace {

// ---- the allocations, in a table the handler can read ----

// Written under the registry's lock; read by the handler without one. A slot
// is published by its base (stored last) and withdrawn by clearing it first.
constexpr int fault_map_slots = 1 << 16;
struct fault_slot {
  std::atomic<std::uintptr_t> base{0};
  std::atomic<std::size_t> size{0};
  std::atomic<std::size_t> mapped{0};
};
fault_slot fault_map[fault_map_slots];
std::atomic<int> fault_map_used{0};  // slots ever handed out
int free_slots[fault_map_slots];
int free_count = 0;

// Addresses this far before a block or past its mapping count as near it.
constexpr std::uintptr_t near_bytes = 64 << 10;

struct block_view {
  std::uintptr_t base = 0;
  std::size_t size = 0, mapped = 0;
};

// The block holding addr, else the nearest one within near_bytes. Returns 0
// for none, 1 for inside [base, base + size), 2 for near.
int find_block(std::uintptr_t addr, block_view* out) {
  std::uintptr_t best = ~std::uintptr_t(0);
  int found = 0;
  const int used = fault_map_used.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    const std::uintptr_t base = fault_map[i].base.load(std::memory_order_acquire);
    if (base == 0) continue;
    const std::size_t size = fault_map[i].size.load(std::memory_order_relaxed);
    const std::size_t mapped = fault_map[i].mapped.load(std::memory_order_relaxed);
    if (addr >= base && addr - base < size) {
      *out = {base, size, mapped};
      return 1;
    }
    const std::uintptr_t end = base + (mapped > size ? mapped : size);
    const std::uintptr_t distance = addr < base ? base - addr : addr >= end ? addr - end : 0;
    if (distance <= near_bytes && distance < best) {
      best = distance;
      *out = {base, size, mapped};
      found = 2;
    }
  }
  return found;
}

// ---- kernel names ----
//
// Looked up once per kernel, in memory from malloc (operator new is the
// program's, and may be one that fails on purpose), and kept for the life of
// the process.

// The names found so far, by kernel address; kernels beyond the table's room
// go unnamed.
constexpr std::size_t name_slots = 4096;
struct named_kernel {
  const void* function;
  char* name;  // null: no symbol names it
};
named_kernel kernel_names[name_slots];
std::mutex kernel_names_mutex;

const char* kernel_name(const void* fn) {
  std::lock_guard<std::mutex> lock(kernel_names_mutex);
  std::size_t k = (reinterpret_cast<std::uintptr_t>(fn) >> 4) % name_slots;
  for (std::size_t probes = 0; probes < name_slots; ++probes, k = (k + 1) % name_slots) {
    if (kernel_names[k].function == fn) return kernel_names[k].name;
    if (kernel_names[k].function == nullptr) {
      kernel_names[k] = {fn, function_name(fn)};
      return kernel_names[k].name;
    }
  }
  return nullptr;
}

// ---- installing ----

void on_fault(int sig, siginfo_t* info, void* context);

std::mutex install_mutex;
int active_launches = 0;  // under install_mutex
bool installed_for_good = false;
constexpr int fault_signals[2] = {SIGSEGV, SIGBUS};
signal_disposition previous[2];  // for each, what the handler passes the signal on to

int slot_of(int sig) { return sig == SIGBUS ? 1 : 0; }

void install_locked() { install_fault_handler(on_fault, fault_signals, previous, 2); }

// Puts back what was there, unless someone installed a handler of their own
// since: that one stays (put back in its turn; one call per signal when not).
void uninstall_locked() {
  for (int sig : {SIGSEGV, SIGBUS}) restore_fault_handler(sig, previous[slot_of(sig)], on_fault);
}

// ---- the handler: async-signal-safe from here on ----

thread_local const running_kernel* running = nullptr;
// The grid threads whose items the calling thread visits (grid-stride passes).
thread_local long long grid_first = 0, grid_count = 0;
// The last address reported on this thread: a handler passed the signal that
// returns without mending the fault gets it again, and the line once is enough.
thread_local std::uintptr_t last_reported = 0;

// The handler's frame while it runs on this thread: a handler it passed the
// signal to that passes it back (one the program installed while ours was in
// place) calls it deeper on the same stack, and the chain ends there instead
// of going round. A handler that leaves by siglongjmp leaves it set: the next
// fault's handler runs no deeper than that, and is not taken for a call back.
thread_local const void* handling_frame = nullptr;

// A line built in a fixed buffer.
struct line {
  char text[1024];
  std::size_t length = 0;

  void add(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && length < sizeof text - 1; ++i) text[length++] = s[i];
  }
  void add(const char* s) { add(s, std::strlen(s)); }
  void add_unsigned(unsigned long long v) {
    char digits[24];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (k > 0) add(&digits[--k], 1);
  }
  void add_signed(long long v) {
    if (v < 0) {
      add("-");
      add_unsigned(0ull - static_cast<unsigned long long>(v));
    } else {
      add_unsigned(static_cast<unsigned long long>(v));
    }
  }
  void add_hex(std::uintptr_t v) {
    char digits[20];
    int k = 0;
    do digits[k++] = "0123456789abcdef"[v % 16];
    while ((v /= 16) != 0);
    add("0x");
    while (k > 0) add(&digits[--k], 1);
  }
  void add_index(const uint3& i) {
    add("(");
    add_unsigned(i.x);
    add(", ");
    add_unsigned(i.y);
    add(", ");
    add_unsigned(i.z);
    add(")");
  }
  void write() {
    text[length++] = '\n';
    for (std::size_t done = 0; done < length;) {
      const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
      if (n <= 0 && errno != EINTR) return;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
};

// The op's type out of "... [with Op = TYPE]" (GCC) or "... [Op = TYPE]"
// (Clang), with GCC's "{anonymous}" spelt as the demangler spells it.
void add_op_type(line& l, const char* signature) {
  const char* from = std::strstr(signature, "Op = ");
  const char* to = from != nullptr ? std::strrchr(from, ']') : nullptr;
  if (from == nullptr || to == nullptr) {
    l.add(signature);
    return;
  }
  static constexpr char gcc[] = "{anonymous}";
  for (const char* c = from + 5; c < to;) {
    if (static_cast<std::size_t>(to - c) >= sizeof gcc - 1 && std::memcmp(c, gcc, sizeof gcc - 1) == 0) {
      l.add("(anonymous namespace)");
      c += sizeof gcc - 1;
    } else {
      l.add(c++, 1);
    }
  }
}

void add_kernel(line& l, const running_kernel& k) {
  if (k.name != nullptr && k.name_is_op_signature) {
    l.add("zivirad::detail::grid_stride_kf<");
    add_op_type(l, k.name);
    l.add(">");
  } else if (k.name != nullptr) {
    l.add(k.name);
  } else {
    l.add("at ");
    l.add_hex(reinterpret_cast<std::uintptr_t>(k.function));
  }
}

void add_place(line& l, std::uintptr_t addr) {
  block_view b;
  const int where = find_block(addr, &b);
  if (where == 0) {
    l.add("in no device allocation, nor near one");
    return;
  }
  l.add(where == 1 ? "inside a device allocation of " : "near a device allocation of ");
  l.add_unsigned(b.size);
  l.add(" bytes, at offset ");
  l.add_signed(static_cast<long long>(addr - b.base));
}

void report_overflow(const guarded_stack& s) {
  line l;
  l.add("zivirad hostrt: thread ");
  l.add_index(threadIdx);
  l.add(" of block ");
  l.add_index(blockIdx);
  l.add(" overflowed its stack of ");
  l.add_unsigned(s.size / 1024);
  l.add(" KiB (ZIVIRAD_HOSTRT_STACK_KB sets the size)");
  l.write();
}

void add_stream(line& l, std::uintptr_t stream) {
  if (stream == 0 || stream == reinterpret_cast<std::uintptr_t>(cudaStreamLegacy)) {
    l.add("the legacy default stream");
  } else if (stream == reinterpret_cast<std::uintptr_t>(cudaStreamPerThread)) {
    l.add("the per-thread default stream");
  } else {
    l.add("stream ");
    l.add_hex(stream);
  }
}

// Page-locked memory a held copy will write, touched before the copy ran.
void add_pending_copy(line& l, std::uintptr_t addr, const pending_view& p) {
  l.add("host code touched page-locked memory at ");
  l.add_hex(addr);
  l.add(" that a pending ");
  l.add(p.what);
  l.add(" of ");
  l.add_unsigned(p.count);
  l.add(" bytes to ");
  l.add_hex(p.dst);
  l.add(" on ");
  add_stream(l, p.stream);
  l.add(" has not written yet: synchronize first");
}

void report(int sig, std::uintptr_t addr) {
  if (addr == last_reported && addr != 0) return;
  const running_kernel* k = running;
  line l;
  l.add("zivirad hostrt: ");
  if (k != nullptr) {
    l.add(sig == SIGBUS ? "bus error" : "segmentation fault");
    l.add(" in kernel ");
    add_kernel(l, *k);
    if (blockIdx.x == no_thread_block) {  // in the passes of the grid-stride executor
      l.add(", in visit of one of the grid threads ");
      l.add_signed(grid_first);
      l.add(" to ");
      l.add_signed(grid_first + grid_count - 1);
    } else {
      l.add(", block ");
      l.add_index(blockIdx);
      l.add(", thread ");
      l.add_index(threadIdx);
    }
    l.add(", at address ");
    l.add_hex(addr);
    l.add(": ");
    add_place(l, addr);
  } else if (pending_view p; strict_mode_known_on() && find_pending_target(addr, &p)) {
    add_pending_copy(l, addr, p);
  } else if (const device_variable_pages v = device_variables();
             strict_mode_known_on() && addr >= v.begin && addr < v.end) {
    l.add("host code touched device memory: a __device__ or __constant__ variable, at address ");
    l.add_hex(addr);
  } else {
    block_view b;
    if (!strict_mode_known_on() || find_block(addr, &b) == 0 || addr < b.base || addr - b.base >= b.mapped) return;
    l.add("host code touched device memory: allocation of ");
    l.add_unsigned(b.size);
    l.add(" bytes at offset ");
    l.add_unsigned(addr - b.base);
  }
  last_reported = addr;
  l.write();
}

// To the handler there before; the default action ends the process with the
// signal: put back, the faulting access runs again and faults again (a
// signal sent by kill is sent again).
void pass_on(int sig, siginfo_t* info, void* context) {
  const bool sent = info == nullptr || info->si_code <= 0;
  switch (call_previous_handler(previous[slot_of(sig)], sig, info, context)) {
    case passed_on::called: return;
    case passed_on::ignored:
      if (sent) return;
      break;
    case passed_on::none: break;
  }
  set_default_action(sig);
  if (sent) ::raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const void* const frame = __builtin_frame_address(0);
  if (handling_frame != nullptr && frame < handling_frame) {  // passed back to us: the default action ends it
    set_default_action(sig);
    if (info == nullptr || info->si_code <= 0) ::raise(sig);
    errno = saved_errno;
    return;
  }
  handling_frame = frame;
  if (info != nullptr && info->si_code > 0) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const guarded_stack* stack = sig == SIGSEGV ? overflowed_stack(addr, fault_stack_pointer(context)) : nullptr;
    if (stack != nullptr) {
      if (addr != last_reported) report_overflow(*stack);
      last_reported = addr;
    } else {
      report(sig, addr);
    }
  }
  pass_on(sig, info, context);
  handling_frame = nullptr;
  errno = saved_errno;
}

}  // namespace

// ---- the rest of the runtime's side ----

int fault_map_add(std::uintptr_t base, std::size_t size, std::size_t mapped) {
  int slot;
  if (free_count > 0) {
    slot = free_slots[--free_count];
  } else {
    slot = fault_map_used.load(std::memory_order_relaxed);
    if (slot == fault_map_slots) return -1;
  }
  fault_map[slot].size.store(size, std::memory_order_relaxed);
  fault_map[slot].mapped.store(mapped, std::memory_order_relaxed);
  fault_map[slot].base.store(base, std::memory_order_release);
  if (slot == fault_map_used.load(std::memory_order_relaxed)) fault_map_used.store(slot + 1, std::memory_order_release);
  return slot;
}

void fault_map_remove(int slot) {
  if (slot < 0) return;
  fault_map[slot].base.store(0, std::memory_order_release);
  free_slots[free_count++] = slot;
}

void set_running_kernel(const running_kernel* kernel) { running = kernel; }

const running_kernel* current_kernel() { return running; }

std::string kernel_text(const running_kernel& kernel) {
  line l;
  add_kernel(l, kernel);
  return std::string(l.text, l.length);
}

void note_grid_threads(long long first, long long count) {
  grid_first = first;
  grid_count = count;
}

void install_fault_handler_for_good() {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (installed_for_good) return;
  if (active_launches == 0) install_locked();
  installed_for_good = true;
}

launch_fault_scope::launch_fault_scope(const launch_identity& kernel)
    : kernel_{kernel.op_signature != nullptr                                 ? kernel.op_signature
              : kernel.written_name != nullptr || kernel.function == nullptr ? kernel.written_name
                                                                             : kernel_name(kernel.function),
              kernel.function, kernel.op_signature != nullptr} {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (active_launches++ == 0 && !installed_for_good) install_locked();
}

launch_fault_scope::~launch_fault_scope() {
  std::lock_guard<std::mutex> lock(install_mutex);
  if (--active_launches == 0 && !installed_for_good) uninstall_locked();
}

}  // namespace zivirad::hostrt::detail
