// Schedules: the fixed order, the reversed one and seeded shuffles.
#include "schedule.hpp"

#include "settings.hpp"

#include "zivirad/hostrt.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace zivirad::hostrt::detail {
namespace {

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Parses text as a schedule, picking a seed for an unseeded shuffle and
// saying which, so that a run can be repeated.
bool resolve(const char* text, schedule& out) {
  bool seeded = true;
  if (!parse_schedule(text, out, seeded)) return false;
  if (!seeded) {
    out.seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
    std::fprintf(stderr, "zivirad hostrt: schedule shuffle:%llu (set it to repeat this order)\n",
                 static_cast<unsigned long long>(out.seed));
  }
  return true;
}

struct schedule_state {
  std::mutex mutex;
  schedule current;
  schedule starting;           // what the environment chose, seed included
  std::uint64_t launches = 0;  // since current was set
  schedule_state() {
    const char* text = setting_text("ZIVIRAD_HOSTRT_SCHEDULE");
    if (text != nullptr && !resolve(text, current))
      warn_ignored("ZIVIRAD_HOSTRT_SCHEDULE", text, "default, reverse, shuffle or shuffle:SEED", "default schedule");
    starting = current;
  }
};

schedule_state& state() {
  static schedule_state* const s = new schedule_state;  // never destroyed: launches may come late
  return *s;
}

}  // namespace

bool parse_schedule(const char* text, schedule& out, bool& seeded) {
  seeded = true;
  if (std::strcmp(text, "default") == 0) {
    out = schedule{schedule_kind::in_order, 0};
    return true;
  }
  if (std::strcmp(text, "reverse") == 0) {
    out = schedule{schedule_kind::reverse, 0};
    return true;
  }
  if (std::strncmp(text, "shuffle", 7) != 0) return false;
  const char* c = text + 7;
  if (*c == '\0') {
    seeded = false;
    out.kind = schedule_kind::shuffle;
    return true;
  }
  if (*c++ != ':' || *c == '\0') return false;
  std::uint64_t seed = 0;
  if (!parse_whole_number(c, 0, UINT64_MAX, seed)) return false;
  out = schedule{schedule_kind::shuffle, seed};
  return true;
}

schedule current_schedule() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.current;
}

scheduled_launch next_launch() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return scheduled_launch{s.current, s.launches++};
}

void restore_starting_schedule() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.current = s.starting;
  s.launches = 0;
}

std::uint64_t mix_seed(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
  return splitmix(splitmix(splitmix(seed) ^ a) ^ b);
}

std::uint64_t random_bits::next() {
  state += 0x9E3779B97F4A7C15ull;
  return splitmix(state);
}

index_permutation::index_permutation(std::uint64_t n, std::uint64_t seed)
    : n_(n), k1_(splitmix(seed) | 1), k2_(splitmix(seed + 1)) {
  int bits = 1;
  while (bits < 64 && (std::uint64_t(1) << bits) < n) ++bits;
  mask_ = bits == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << bits) - 1;
  half_ = (bits + 1) / 2;
}

std::uint64_t index_permutation::operator()(std::uint64_t i) const {
  // Each step is a bijection of the low bits: an odd multiplier, an added
  // key and a right shift xored in. Values past n walk on until they land.
  std::uint64_t x = i;
  do {
    x = (x * k1_ + k2_) & mask_;
    x ^= x >> half_;
    x = (x * k1_) & mask_;
    x ^= x >> half_;
  } while (x >= n_);
  return x;
}

}  // namespace zivirad::hostrt::detail

namespace zivirad::hostrt {

bool set_schedule(const char* text) {
  detail::schedule s;
  if (text == nullptr || !detail::resolve(text, s)) return false;
  auto& st = detail::state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.current = s;
  st.launches = 0;
  return true;
}

}  // namespace zivirad::hostrt
