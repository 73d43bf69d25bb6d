// The environment variables that set the host runtime (the table in
// README.md): one parser for their whole numbers, one reader and one warning.
#pragma once

#include <cstdint>

namespace zivirad::hostrt::detail {

// Digits alone spelling a value from lo to hi: true and the value in out;
// false for any other text (out untouched).
bool parse_whole_number(const char* text, std::uint64_t lo, std::uint64_t hi, std::uint64_t& out);

// The text of environment variable name; null when unset or empty (its
// default holds, without a word).
const char* setting_text(const char* name);

// The one warning for a value that is ignored, on one line of standard error:
//   zivirad hostrt: ignoring NAME="TEXT" (not EXPECTED); FALLBACK
void warn_ignored(const char* name, const char* text, const char* expected, const char* fallback);

// A whole-number setting from lo to hi: its value, or fallback when unset or
// empty, or, with the warning, for any other text. unit follows "a whole
// number" in the warning (" of bytes", or ""); fallback_text says what holds.
long long whole_number_setting(const char* name, long long lo, long long hi, long long fallback, const char* unit,
                               const char* fallback_text);

// ZIVIRAD_HOSTRT_STRICT, read once: unset, empty or 0 off, 1 on; any other
// text is ignored with the warning.
bool strict_mode();
// The same for a signal handler: false until strict_mode() has been read.
bool strict_mode_known_on();

}  // namespace zivirad::hostrt::detail
