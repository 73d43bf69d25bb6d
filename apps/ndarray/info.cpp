// vureraru2-ndarray info: one line per record, with its moments.
#include "commands.hpp"
#include "record_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ndarray_tool {
namespace {

// Small int32 values read as float32 are subnormal (and zero stays zero): a
// record of nothing else was most likely written as int32.
bool looks_like_int32(const moments& m) {
  return m.finite > 0 && std::max(std::fabs(m.min), std::fabs(m.max)) < std::numeric_limits<float>::min() &&
         (m.min != 0 || m.max != 0);
}

template <class T>
int info(const std::string& path, elem_type type) {
  int records = 0;
  const int status = each_record<T>(path, &records, [&](record_file<T>& r) {
    std::string line = std::to_string(r.index()) + ": shape " + shape_text(r.shape()) + ", " +
                       std::to_string(r.count()) + " elements, offset " + std::to_string(r.offset());
    if (r.count() > 0) {
      moments m;
      if (!read_moments(
              r.count(), [&](T* dst, std::size_t n) { return r.elements().read(dst, n); }, &m))
        return exit_failed;
      line += ", " + moments_text(m, type, "%.9g", type == elem_type::float32);
      if (type == elem_type::float32 && looks_like_int32(m))
        line += " (every finite value is subnormal: int32? try --type int32)";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  });
  return finish_output(status);
}

}  // namespace

int run_info(const std::string& path, elem_type type) {
  return by_type(type, [&](auto t) { return info<decltype(t)>(path, type); });
}

}  // namespace ndarray_tool
