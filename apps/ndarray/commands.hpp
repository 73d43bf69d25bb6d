// What the commands of vureraru2-ndarray share: exit statuses, messages and
// the commands themselves, which main.cpp runs once their options are parsed.
#pragma once

#include "tool.hpp"

#include <cstddef>
#include <string>

namespace ndarray_tool {

constexpr const char* program = "vureraru2-ndarray";
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // a damaged file, or a file that cannot be read or written
constexpr int exit_usage = 2;

// Elements are read in pieces of this many bytes: to-npy copies them so,
// hist grows its array by as much at least.
constexpr std::size_t copy_chunk_bytes = std::size_t{1} << 20;

// s with control characters and backslashes escaped (\n, \x1b, \\): a
// name printed on a line of its own cannot start another line.
std::string printable(const std::string& s);

// The message on standard error, after what standard output holds: exit_failed.
int failure(const std::string& message);

// A listing that could not be written is a failure, not a success.
int finish_output(int status);

// v as fmt prints it, -0 as 0.
std::string format(const char* fmt, double v);

// The moments; with the counts of NaN and infinities when `nonfinite`.
std::string moments_text(const moments& m, elem_type type, const char* fmt, bool nonfinite);

template <class F>
int by_type(elem_type type, F&& f) {
  return type == elem_type::float32 ? f(float{}) : f(int{});
}

int run_info(const std::string& path, elem_type type);
int run_to_npy(const std::string& path, const std::string& outdir, elem_type type, bool force);

struct hist_options {
  long record = 0;
  long bins = 50;
  bool has_range = false;
  double lo = 0;
  double hi = 1;
  overlay curve = overlay::none;
  std::string out;
};

int run_hist(const std::string& path, elem_type type, const hist_options& o);
int run_diff(const std::string& path_a, const std::string& path_b, elem_type type, const tolerance& tol);

}  // namespace ndarray_tool
