// Symbols of the process's images: names of functions for the fault handler
// (exported, or in their ELF file's own symbol table, demangled), and the
// variables of static storage duration the symbol calls name.
#pragma once

#include <cstddef>

namespace zivirad::hostrt::detail {

// The demangled name of the function at fn, in memory from malloc (operator
// new is the program's, and may be one that fails on purpose); null when no
// symbol names it.
char* function_name(const void* fn);

// What the loaded images say of the address of a variable.
struct static_object {
  bool in_image;     // it lies in a segment of a loaded image (the program or a library)
  bool writable;     // that segment is writable
  bool has_table;    // the image's file has a symbol table (it is not stripped)
  std::size_t size;  // the size of the object symbol that starts there; 0 when none does
};

// The file's symbol table is read once per image (the full one, else the
// dynamic one). Throws std::bad_alloc when memory runs out.
static_object object_at(const void* addr);

}  // namespace zivirad::hostrt::detail
