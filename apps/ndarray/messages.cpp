// The messages and listings the commands print.
#include "commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ndarray_tool {

std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

int failure(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, printable(message).c_str());
  return exit_failed;
}

int finish_output(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const std::string why = std::strerror(errno);
    return status != exit_ok ? status : failure("cannot write to standard output: " + why);
  }
  return status;
}

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v == 0 ? 0.0 : v);
  return buf;
}

std::string moments_text(const moments& m, elem_type type, const char* fmt, bool nonfinite) {
  std::string s;
  if (m.finite > 0) {
    const char* bound = type == elem_type::int32 ? "%.0f" : fmt;  // int32 bounds in full
    s = "min " + format(bound, m.min) + ", max " + format(bound, m.max) + ", mean " + format(fmt, m.mean) + ", std " +
        format(fmt, m.stddev());
  } else {
    s = "no finite values";
  }
  if (nonfinite) {
    s += ", nan " + std::to_string(m.nan) + ", +inf " + std::to_string(m.pos_inf) + ", -inf " +
         std::to_string(m.neg_inf);
  }
  return s;
}

}  // namespace ndarray_tool
