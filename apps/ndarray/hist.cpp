// vureraru2-ndarray hist: a record's histogram as an SVG picture.
#include "commands.hpp"
#include "record_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace ndarray_tool {
namespace {

namespace fs = std::filesystem;

std::string basename_of(const std::string& path) { return fs::path(path).filename().string(); }

template <class T>
int hist(const std::string& path, elem_type type, const hist_options& o) {
  int records = 0;
  bool found = false;
  const int status = each_record<T>(path, &records, [&](record_file<T>& r) {
    if (r.index() != o.record) return 0;
    found = true;
    // Two passes over the elements (moments, then bins): the record is read
    // whole, its array grown as the elements arrive, as a pipe may end early.
    std::vector<T> v;
    while (r.elements().left() > 0) {
      const std::size_t have = v.size();
      v.resize(have + std::min(r.elements().left(), std::max(have, copy_chunk_bytes / sizeof(T))));
      if (!r.elements().read(v.data() + have, v.size() - have)) return exit_failed;
    }
    const moments m = compute_moments(v.data(), v.size());
    if (m.finite == 0) {
      return failure("record " + std::to_string(r.index()) + " of '" + path + "' has no finite values to draw");
    }
    double lo = o.lo;
    double hi = o.hi;
    if (!o.has_range) {
      lo = m.min;
      hi = m.max;
      if (lo == hi) {
        // Half a unit, or a thousandth of the value where a unit is below its precision.
        const double half = std::max(0.5, std::fabs(lo) * 1e-3);
        lo -= half;
        hi += half;
      }
    }
    const histogram h = make_histogram(v.data(), v.size(), static_cast<int>(o.bins), lo, hi);
    picture_text text;
    text.title = basename_of(path) + ", record " + std::to_string(r.index());
    text.caption.push_back("shape " + shape_text(r.shape()) + ", " + std::to_string(m.finite) + " finite values");
    text.caption.push_back(moments_text(m, type, "%.6g", false));
    std::string second = std::to_string(o.bins) + (o.bins == 1 ? " bin over [" : " bins over [") + format("%.6g", lo) +
                         ", " + format("%.6g", hi) + "], " + std::to_string(h.below + h.above) + " values outside";
    if (type == elem_type::float32) {
      second += "; nan " + std::to_string(m.nan) + ", +inf " + std::to_string(m.pos_inf) + ", -inf " +
                std::to_string(m.neg_inf);
    }
    text.caption.push_back(second);
    if (o.curve == overlay::uniform) text.caption.push_back("red: uniform density on [0, 1] x count x bin width");
    if (o.curve == overlay::normal) text.caption.push_back("red: standard normal density x count x bin width");
    const std::string svg = histogram_svg(h, m.finite, o.curve, text);
    if (o.out == "-") {
      std::fwrite(svg.data(), 1, svg.size(), stdout);
      return finish_output(exit_ok) == exit_ok ? -1 : exit_failed;
    }
    std::string error;
    output_file out;
    if (!out.open(o.out, &error) || !out.write(svg.data(), svg.size(), &error) || !out.commit(true, &error)) {
      return failure(error);
    }
    return -1;
  });
  if (status != exit_ok) return status;
  if (!found) {
    return failure("'" + path + "' holds " + std::to_string(records) + " records; there is no record " +
                   std::to_string(o.record));
  }
  return exit_ok;
}

}  // namespace

int run_hist(const std::string& path, elem_type type, const hist_options& o) {
  return by_type(type, [&](auto t) { return hist<decltype(t)>(path, type, o); });
}

}  // namespace ndarray_tool
