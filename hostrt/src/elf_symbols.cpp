// Function names from symbols: dladdr for exported ones, the ELF file's symbol
// table for the rest (Linux, 64-bit ELF).
#include "elf_symbols.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zivirad::hostrt::detail {
namespace {

// The name of the function symbol at address fn in the ELF file path, whose
// addresses are shifted by bias in memory: the file's own symbol table, for
// functions that dladdr cannot see (not exported). Null when none.
char* elf_function_at(const char* path, std::uintptr_t fn, std::uintptr_t bias) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto read_at = [fd](void* dst, std::size_t bytes, off_t at) {
    return ::pread(fd, dst, bytes, at) == static_cast<ssize_t>(bytes);
  };
  // The NUL-terminated string at offset at, grown as it comes.
  auto string_at = [fd](off_t at) {
    char* text = nullptr;
    std::size_t length = 0;
    for (;;) {
      char piece[256];
      const ssize_t got = ::pread(fd, piece, sizeof piece, at + static_cast<off_t>(length));
      if (got <= 0) break;
      const void* nul = std::memchr(piece, '\0', static_cast<std::size_t>(got));
      const std::size_t take = nul != nullptr ? static_cast<const char*>(nul) - piece : static_cast<std::size_t>(got);
      char* grown = static_cast<char*>(std::realloc(text, length + take + 1));
      if (grown == nullptr) break;
      text = grown;
      std::memcpy(text + length, piece, take);
      length += take;
      text[length] = '\0';
      if (nul != nullptr) return text;
    }
    std::free(text);
    return static_cast<char*>(nullptr);
  };
  char* name = nullptr;
  Elf64_Ehdr eh;
  if (read_at(&eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr)) {
    for (unsigned k = 0; k < eh.e_shnum && name == nullptr; ++k) {
      Elf64_Shdr symtab, strtab;
      if (!read_at(&symtab, sizeof symtab, static_cast<off_t>(eh.e_shoff + k * sizeof(Elf64_Shdr)))) break;
      if (symtab.sh_type != SHT_SYMTAB || symtab.sh_entsize != sizeof(Elf64_Sym) ||
          !read_at(&strtab, sizeof strtab, static_cast<off_t>(eh.e_shoff + symtab.sh_link * sizeof(Elf64_Shdr))))
        continue;
      Elf64_Sym chunk[512];
      const std::size_t count = symtab.sh_size / sizeof(Elf64_Sym);
      bool found = false;
      for (std::size_t first = 0; first < count && !found; first += 512) {
        const std::size_t m = count - first < 512 ? count - first : 512;
        if (!read_at(chunk, m * sizeof(Elf64_Sym), static_cast<off_t>(symtab.sh_offset + first * sizeof(Elf64_Sym))))
          break;
        for (std::size_t j = 0; j < m && !found; ++j) {
          if (ELF64_ST_TYPE(chunk[j].st_info) != STT_FUNC || chunk[j].st_value + bias != fn) continue;
          found = true;
          name = string_at(static_cast<off_t>(strtab.sh_offset + chunk[j].st_name));
        }
      }
    }
  }
  ::close(fd);
  return name;
}

// The demangled form of a symbol, or the symbol itself; from malloc.
char* demangled(const char* symbol) {
  int status = 0;
  char* text = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  if (status == 0 && text != nullptr) return text;
  std::free(text);
  return ::strdup(symbol);
}

}  // namespace

char* function_name(const void* fn) {
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(fn, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
  if (info.dli_sname != nullptr && info.dli_saddr == fn) return demangled(info.dli_sname);
  if (map == nullptr) return nullptr;
  const char* file = map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
  char* symbol = elf_function_at(file, reinterpret_cast<std::uintptr_t>(fn), map->l_addr);
  if (symbol == nullptr) return nullptr;
  char* name = demangled(symbol);
  std::free(symbol);
  return name;
}

}  // namespace zivirad::hostrt::detail
