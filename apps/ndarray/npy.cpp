// The header of a NumPy .npy file, format version 1.0.
#include "tool.hpp"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "records are in native byte order; the .npy files are written as little-endian"
#endif

namespace ndarray_tool {

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string s = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) s += ", ";
    s += std::to_string(shape[i]);
  }
  if (shape.size() == 1) s += ",";
  return s + ")";
}

std::string npy_header(const std::vector<std::int64_t>& shape, elem_type type) {
  const char* descr = type == elem_type::float32 ? "<f4" : "<i4";
  std::string dict =
      std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': " + shape_text(shape) + ", }";
  constexpr std::size_t preamble = 10;  // magic (6), version (2), header length (2)
  // Spaces and a newline up to a multiple of 64 bytes, as NumPy writes it.
  const std::size_t unpadded = preamble + dict.size() + 1;
  dict.append((64 - unpadded % 64) % 64, ' ');
  dict += '\n';
  if (dict.size() > 0xffff) return std::string();
  std::string h("\x93NUMPY\x01\x00", 8);
  h += static_cast<char>(dict.size() & 0xff);
  h += static_cast<char>(dict.size() >> 8);
  return h + dict;
}

}  // namespace ndarray_tool
