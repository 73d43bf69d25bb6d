// Function names from symbols: dladdr for exported ones, the ELF file's symbol
// table for the rest; and variables from the loaded images' segments and the
// object symbols of their files (Linux, 64-bit ELF).
#include "elf_symbols.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// Where an address lies among the loaded images.
struct image_place {
  bool found = false;
  bool writable = false;
  std::uintptr_t bias = 0;
  std::string file;  // the image's file
};

image_place place_of(std::uintptr_t addr) {
  struct search {
    std::uintptr_t addr;
    image_place place;
  } s{addr, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& q = *static_cast<search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (q.addr - start >= ph.p_memsz) continue;
          q.place.found = true;
          q.place.writable = (ph.p_flags & PF_W) != 0;
          q.place.bias = info->dlpi_addr;
          // The main program has no name here.
          q.place.file = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : "/proc/self/exe";
          return 1;
        }
        return 0;
      },
      &s);
  return s.place;
}

// The object symbols of one image's file, at their loaded addresses, sorted;
// empty when the file has no symbol table (stripped, or not readable).
using object_table = std::vector<std::pair<std::uintptr_t, std::size_t>>;

object_table read_objects(const std::string& file, std::uintptr_t bias) {
  object_table out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return out;
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto* bytes = static_cast<const unsigned char*>(map);
  const auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(bytes);
  const bool elf = size >= sizeof(ElfW(Ehdr)) && std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 &&
                   eh->e_ident[EI_CLASS] == ELFCLASS64 && eh->e_shentsize == sizeof(ElfW(Shdr)) &&
                   fits(eh->e_shoff, std::uint64_t(eh->e_shnum) * sizeof(ElfW(Shdr)));
  if (elf) {
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(bytes + eh->e_shoff);
    // The full table where there is one, else the dynamic one.
    for (const unsigned type : {SHT_SYMTAB, SHT_DYNSYM}) {
      for (unsigned k = 0; k < eh->e_shnum; ++k) {
        const ElfW(Shdr)& sh = sections[k];
        if (sh.sh_type != type || sh.sh_entsize != sizeof(ElfW(Sym)) || !fits(sh.sh_offset, sh.sh_size)) continue;
        const auto* syms = reinterpret_cast<const ElfW(Sym)*>(bytes + sh.sh_offset);
        for (std::size_t i = 0; i < sh.sh_size / sizeof(ElfW(Sym)); ++i) {
          const ElfW(Sym)& sym = syms[i];
          if (ELF64_ST_TYPE(sym.st_info) != STT_OBJECT || sym.st_shndx == SHN_UNDEF || sym.st_size == 0) continue;
          out.emplace_back(bias + sym.st_value, sym.st_size);
        }
      }
      if (!out.empty()) break;
    }
  }
  ::munmap(map, size);
  // Aliases at one address: the largest stays.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; });
  out.erase(std::unique(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            out.end());
  return out;
}

// The tables read so far, by image (file and load address).
std::mutex tables_mutex;
std::map<std::pair<std::string, std::uintptr_t>, object_table>& tables() {
  static auto* t = new std::map<std::pair<std::string, std::uintptr_t>, object_table>;  // used at exit too
  return *t;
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

static_object object_at(const void* addr) {
  const auto a = reinterpret_cast<std::uintptr_t>(addr);
  const image_place place = a != 0 ? place_of(a) : image_place{};
  if (!place.found) return {false, false, false, 0};
  std::lock_guard<std::mutex> lock(tables_mutex);
  auto key = std::make_pair(place.file, place.bias);
  auto it = tables().find(key);
  if (it == tables().end()) it = tables().emplace(std::move(key), read_objects(place.file, place.bias)).first;
  const object_table& t = it->second;
  const auto at = std::lower_bound(t.begin(), t.end(), std::make_pair(a, ~std::size_t(0)),
                                   [](const auto& x, const auto& y) { return x.first < y.first; });
  return {true, place.writable, !t.empty(), at != t.end() && at->first == a ? at->second : 0};
}

}  // namespace zivirad::hostrt::detail
