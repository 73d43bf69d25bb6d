// The documented self-test output (selftest_expected.hpp) made concrete: its
// number placeholders ({x}, {0}, {1}) filled in, or the lines after them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zivirad::test {

// The documented text with its placeholders replaced, in order, by values:
// what one run prints. A missing value shows as "<no value>", values left
// over as "<unused values>" at the end, so a wrong count fails the comparison.
inline std::string with_values(const std::string& documented, const std::vector<std::string>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < documented.size();) {
    const bool placeholder = documented.compare(at, 3, "{x}") == 0 || documented.compare(at, 3, "{0}") == 0 ||
                             documented.compare(at, 3, "{1}") == 0;
    if (!placeholder) {
      out += documented[at++];
      continue;
    }
    out += next < values.size() ? values[next] : std::string("<no value>");
    ++next;
    at += 3;
  }
  if (next < values.size()) out += "<unused values>";
  return out;
}

// The documented lines after the last one that holds a placeholder: the
// ones every run prints alike.
inline std::string fixed_tail(const std::string& documented) {
  std::size_t last = std::string::npos;
  for (const char* p : {"{x}", "{0}", "{1}"}) {
    const std::size_t at = documented.rfind(p);
    if (at != std::string::npos && (last == std::string::npos || at > last)) last = at;
  }
  if (last == std::string::npos) return documented;
  const std::size_t end = documented.find('\n', last);
  return end == std::string::npos ? std::string() : documented.substr(end + 1);
}

// The first line, with its newline.
inline std::string first_line(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

}  // namespace zivirad::test
