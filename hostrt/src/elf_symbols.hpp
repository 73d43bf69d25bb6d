// Names of functions in the process's code, for the fault handler: their
// symbols, exported or in their ELF file's own symbol table, demangled.
#pragma once

namespace zivirad::hostrt::detail {

// The demangled name of the function at fn, in memory from malloc (operator
// new is the program's, and may be one that fails on purpose); null when no
// symbol names it.
char* function_name(const void* fn);

}  // namespace zivirad::hostrt::detail
