// The runtime's settings from the environment: parsing, reading, warning.
#include "settings.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zivirad::hostrt::detail {

bool parse_whole_number(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out) {
  std::uint64_t value = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; ++c) {
    const auto digit = static_cast<std::uint64_t>(*c - '0');
    if (digit > hi || value > (hi - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (c == text || *c != '\0' || value < lo) return false;
  out = value;
  return true;
}

const char* setting_text(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr || *text == '\0' ? nullptr : text;
}

void warn_ignored(const char* name, const char* text, const char* expected, const char* fallback) {
  std::fprintf(stderr, "zivirad hostrt: ignoring %s=\"%s\" (not %s); %s\n", name, text, expected, fallback);
}

long long whole_number_setting(const char* name, long long lo, long long hi, long long fallback, const char* unit,
                               const char* fallback_text) {
  const char* text = setting_text(name);
  if (text == nullptr) return fallback;
  std::uint64_t value = 0;
  if (parse_whole_number(text, static_cast<std::uint64_t>(lo), static_cast<std::uint64_t>(hi), value))
    return static_cast<long long>(value);
  const std::string expected =
      std::string("a whole number") + unit + " from " + std::to_string(lo) + " to " + std::to_string(hi);
  warn_ignored(name, text, expected.c_str(), fallback_text);
  return fallback;
}

namespace {

std::atomic<int> strict_flag{-1};  // -1: not read yet

bool read_strict() {
  const char* text = setting_text("ZIVIRAD_HOSTRT_STRICT");
  if (text == nullptr || std::strcmp(text, "0") == 0) return false;
  if (std::strcmp(text, "1") == 0) return true;
  warn_ignored("ZIVIRAD_HOSTRT_STRICT", text, "0 or 1", "strict mode off");
  return false;
}

}  // namespace

bool strict_mode() {
  const int flag = strict_flag.load(std::memory_order_acquire);
  if (flag >= 0) return flag == 1;
  static const bool strict = read_strict();
  strict_flag.store(strict ? 1 : 0, std::memory_order_release);
  return strict;
}

bool strict_mode_known_on() { return strict_flag.load(std::memory_order_acquire) == 1; }

}  // namespace zivirad::hostrt::detail
