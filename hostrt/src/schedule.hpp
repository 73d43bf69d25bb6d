// The order in which a launch runs its blocks, and a block its threads.
#pragma once

#include <cstdint>

namespace zivirad::hostrt::detail {

enum class schedule_kind { in_order, shuffle, reverse };

struct schedule {
  schedule_kind kind = schedule_kind::in_order;
  std::uint64_t seed = 0;
};

// "default", "reverse", "shuffle" or "shuffle:SEED" (SEED in digits): true and
// the schedule in out; false for any other text. For "shuffle" alone, seeded
// is false and out.seed is left to the caller.
bool parse_schedule(const char* text, schedule& out, bool& seeded);

// The schedule in force: ZIVIRAD_HOSTRT_SCHEDULE (read at first use; a bad
// value is ignored with a one-line warning), or the last set_schedule.
schedule current_schedule();
// Makes the schedule in force the one the process started with (what
// ZIVIRAD_HOSTRT_SCHEDULE chose, else the default) and counts launches from
// there, for reset().
void restore_starting_schedule();

// The schedule for a new launch, and the launch's index among those since
// the schedule was set (by the environment, set_schedule or reset): what a
// shuffle mixes in, so that the same test under the same seed replays the
// same orders, whatever ran before the schedule was set.
struct scheduled_launch {
  schedule order;
  std::uint64_t index;
};
scheduled_launch next_launch();

// Mixes a seed with the numbers that pick one order out of many.
std::uint64_t mix_seed(std::uint64_t seed, std::uint64_t a, std::uint64_t b);

// A small, fast generator for shuffles.
struct random_bits {
  std::uint64_t state;
  std::uint64_t next();
  // Uniform in [0, n), n >= 1.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((next() >> 32) * n >> 32); }
};

// A pseudo-random bijection of [0, n) (n >= 1), by cycle walking over a
// bijection of the enclosing power of two.
class index_permutation {
 public:
  index_permutation(std::uint64_t n, std::uint64_t seed);
  std::uint64_t operator()(std::uint64_t i) const;

 private:
  std::uint64_t n_, mask_, k1_, k2_;
  int half_;
};

}  // namespace zivirad::hostrt::detail
