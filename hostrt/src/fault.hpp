// Faults in kernels, and host code touching device memory in strict mode: the
// signal handler and what it reports.
#pragma once

#include "zivirad/hostrt/internal.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zivirad::hostrt::detail {

// What the fault handler names for a launch: the kernel's demangled name, or
// its address when no symbol names it.
struct running_kernel {
  const char* name;  // null when unknown
  const void* function;
  // A grid-stride launch: name is __PRETTY_FUNCTION__ of a template over the
  // op, whose type the handler cuts out of it.
  bool name_is_op_signature;
};

// For the length of a launch: the fault handler is installed (by the first of
// concurrent launches, put back as it was by the last), and the kernel is
// named for it. Not copyable; made on the launching thread.
class launch_fault_scope {
 public:
  explicit launch_fault_scope(const launch_identity& kernel);
  ~launch_fault_scope();
  launch_fault_scope(const launch_fault_scope&) = delete;
  launch_fault_scope& operator=(const launch_fault_scope&) = delete;

  const running_kernel* kernel() const { return &kernel_; }

 private:
  running_kernel kernel_;
};

// The kernel the calling host thread runs (a block or part of it), for the
// handler; null outside kernels. Set and cleared by block_scope.
void set_running_kernel(const running_kernel* kernel);

// A stack [low, low + size) with inaccessible bytes [guard, low) below it.
struct guarded_stack {
  char* guard = nullptr;
  char* low = nullptr;
  std::size_t size = 0;
};

// The stack of the calling worker's fibers that a fault at addr, with the
// stack pointer at sp, overflowed: the one whose guard page holds addr, or,
// when sp lies in none of them, the nearest above sp within overflow_reach
// (a frame larger than the guard page skips it); null for none. For the
// handler: async-signal-safe. Defined with the fibers (fiber.cpp).
inline constexpr std::uintptr_t overflow_reach = 16u << 20;
const guarded_stack* overflowed_stack(std::uintptr_t addr, std::uintptr_t sp);

// The kernel the calling host thread runs; null outside kernels.
const running_kernel* current_kernel();
// The kernel's name as the handler's line gives it.
std::string kernel_text(const running_kernel& kernel);

// Strict mode keeps the handler installed for the whole process, from the
// first device allocation on.
void install_fault_handler_for_good();

// The device allocations as the handler sees them, kept beside the registry
// (under its lock) in a table a signal handler can read: mapped is the bytes
// the block's mapping spans (its size in strict mode is rounded up to pages,
// and a guard page follows). Returns the
// slot, or -1 when the table is full (the handler then does not know the
// block).
int fault_map_add(std::uintptr_t base, std::size_t size, std::size_t mapped);
void fault_map_remove(int slot);

}  // namespace zivirad::hostrt::detail
