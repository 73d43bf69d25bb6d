// A histogram drawn as an SVG picture: axes, ticks, bars, an optional density curve.
#include "tool.hpp"

#include <algorithm>
#include <cstdio>

namespace ndarray_tool {
namespace {

constexpr double width = 800;
constexpr double height = 520;
constexpr double plot_left = 90;
constexpr double plot_right = 770;
constexpr double plot_top = 50;
constexpr double plot_bottom = 390;

// A coordinate. The picture's own are finite; anything else is drawn at the
// edge of a range no renderer minds rather than written as "nan" or "inf".
std::string num(double v) {
  char buf[32];
  v = std::isnan(v) ? 0.0 : std::clamp(v, -1e6, 1e6);
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string label(double v) {
  char buf[32];
  if (v == std::floor(v) && std::fabs(v) < 1e12) {
    std::snprintf(buf, sizeof buf, "%.0f", v == 0 ? 0.0 : v);  // counts in full, no "-0"
  } else {
    std::snprintf(buf, sizeof buf, "%.6g", v);
  }
  return buf;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// More ticks than this are never drawn (a range narrow for its magnitude
// would otherwise ask for a great many).
constexpr long long max_ticks = 1000;

// Round tick positions, about `target` of them, covering [lo, hi]; whole
// numbers only when `whole`. Counted with an integer: past 2^53 a double
// tick number stops moving when one is added.
std::vector<double> ticks(double lo, double hi, int target, bool whole) {
  std::vector<double> t;
  const double raw = (hi - lo) / target;
  if (!(raw > 0) || !std::isfinite(raw)) return t;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    step = f * mag;
    if (step >= raw) break;
  }
  if (whole && step < 1) step = 1;
  const double first = std::ceil(lo / step);
  const double last = std::floor((hi + step * 1e-9) / step);
  if (!(last >= first) || last - first >= static_cast<double>(max_ticks)) return t;
  const auto n = static_cast<long long>(last - first);
  for (long long k = 0; k <= n; ++k) t.push_back((first + static_cast<double>(k)) * step);
  return t;
}

double std_normal(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * 3.14159265358979323846); }

}  // namespace

std::string histogram_svg(const histogram& h, std::int64_t count, overlay curve, const picture_text& text) {
  const double bin_width = (h.hi - h.lo) / static_cast<double>(h.counts.size());
  const double scale = static_cast<double>(count) * bin_width;  // density to expected bin count

  // The curve, sampled across the range (uniform: its two steps exactly).
  std::vector<std::pair<double, double>> points;
  if (curve == overlay::normal) {
    const int samples = 400;
    for (int i = 0; i <= samples; ++i) {
      const double x = h.lo + (h.hi - h.lo) * i / samples;
      points.emplace_back(x, scale * std_normal(x));
    }
  } else if (curve == overlay::uniform) {
    const double a = std::clamp(0.0, h.lo, h.hi);
    const double b = std::clamp(1.0, h.lo, h.hi);
    points = {{h.lo, 0}, {a, 0}, {a, a < b ? scale : 0}, {b, a < b ? scale : 0}, {b, 0}, {h.hi, 0}};
  }

  double top = 1;
  for (std::int64_t c : h.counts) top = std::max(top, static_cast<double>(c));
  for (const auto& p : points) top = std::max(top, p.second);
  top *= 1.08;

  auto px = [&](double x) { return plot_left + (x - h.lo) / (h.hi - h.lo) * (plot_right - plot_left); };
  auto py = [&](double y) { return plot_bottom - y / top * (plot_bottom - plot_top); };

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + label(width) + "\" height=\"" + label(height) +
       "\" viewBox=\"0 0 " + label(width) + " " + label(height) + "\" font-family=\"DejaVu Sans, sans-serif\">\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text x=\"" + num(width / 2) + "\" y=\"28\" font-size=\"16\" text-anchor=\"middle\">" + escape(text.title) +
       "</text>\n";

  // Grid lines and tick labels.
  s += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  const std::vector<double> yt = ticks(0, top, 6, true);
  for (double y : yt)
    s += "<line x1=\"" + num(plot_left) + "\" x2=\"" + num(plot_right) + "\" y1=\"" + num(py(y)) + "\" y2=\"" +
         num(py(y)) + "\"/>\n";
  s += "</g>\n";

  // Bars, one path (many bins make many rectangles otherwise).
  s += "<path fill=\"#4c72b0\" d=\"";
  for (std::size_t i = 0; i < h.counts.size(); ++i) {
    if (h.counts[i] == 0) continue;
    const double x0 = px(h.lo + bin_width * static_cast<double>(i));
    const double x1 = px(h.lo + bin_width * static_cast<double>(i + 1));
    const double y = py(static_cast<double>(h.counts[i]));
    s += "M" + num(x0) + " " + num(plot_bottom) + "V" + num(y) + "H" + num(x1) + "V" + num(plot_bottom) + "Z";
  }
  s += "\"/>\n";

  if (!points.empty()) {
    s += "<polyline fill=\"none\" stroke=\"#d62728\" stroke-width=\"2\" points=\"";
    for (const auto& p : points) s += num(px(p.first)) + "," + num(py(p.second)) + " ";
    s += "\"/>\n";
  }

  // Axes, ticks and their labels.
  s += "<g stroke=\"black\" stroke-width=\"1\" fill=\"none\">\n";
  s += "<path d=\"M" + num(plot_left) + " " + num(plot_top) + "V" + num(plot_bottom) + "H" + num(plot_right) + "\"/>\n";
  const std::vector<double> xt = ticks(h.lo, h.hi, 8, false);
  for (double x : xt)
    s += "<line x1=\"" + num(px(x)) + "\" x2=\"" + num(px(x)) + "\" y1=\"" + num(plot_bottom) + "\" y2=\"" +
         num(plot_bottom + 6) + "\"/>\n";
  for (double y : yt)
    s += "<line x1=\"" + num(plot_left - 6) + "\" x2=\"" + num(plot_left) + "\" y1=\"" + num(py(y)) + "\" y2=\"" +
         num(py(y)) + "\"/>\n";
  s += "</g>\n";
  s += "<g font-size=\"12\" fill=\"black\">\n";
  for (double x : xt)
    s += "<text x=\"" + num(px(x)) + "\" y=\"" + num(plot_bottom + 20) + "\" text-anchor=\"middle\">" + label(x) +
         "</text>\n";
  for (double y : yt)
    s += "<text x=\"" + num(plot_left - 10) + "\" y=\"" + num(py(y) + 4) + "\" text-anchor=\"end\">" + label(y) +
         "</text>\n";
  s += "<text x=\"20\" y=\"" + num((plot_top + plot_bottom) / 2) +
       "\" text-anchor=\"middle\" transform=\"rotate(-90 20 " + num((plot_top + plot_bottom) / 2) +
       ")\">count per bin</text>\n";
  s += "</g>\n";

  // Caption.
  s += "<g font-size=\"13\" fill=\"black\">\n";
  double y = plot_bottom + 48;
  for (const std::string& line : text.caption) {
    s += "<text x=\"" + num(plot_left) + "\" y=\"" + num(y) + "\">" + escape(line) + "</text>\n";
    y += 19;
  }
  s += "</g>\n</svg>\n";
  return s;
}

}  // namespace ndarray_tool
