// Plain or streaming stores: the machine's cache sizes, the threshold they
// give, and its override.
#include "settings.hpp"

#include "zivirad/hostrt/internal.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace zivirad::hostrt::detail {
namespace {

constexpr std::size_t fallback_l2 = std::size_t(1) << 20;
constexpr std::size_t fallback_l3 = std::size_t(8) << 20;
// The most cpus whose sysfs entries are read for the processor's L3s.
constexpr long max_sysfs_cpus = 4096;

// A sysfs cache file's first line, empty where it cannot be read.
std::string read_line(const std::string& path) {
  std::ifstream f(path);
  std::string line;
  std::getline(f, line);
  return line;
}

// "1024K", "32M" or a plain count; 0 for anything else.
std::size_t parse_size(const std::string& text) {
  std::size_t value = 0, k = 0;
  for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k) value = value * 10 + (text[k] - '0');
  if (k == 0) return 0;
  const std::string unit = text.substr(k);
  if (unit.empty()) return value;
  if (unit == "K") return value << 10;
  if (unit == "M") return value << 20;
  if (unit == "G") return value << 30;
  return 0;
}

// The size of cpu's unified or data cache of `level`, by its id (-1 where
// the id is unknown); 0 where sysfs does not tell.
std::size_t sysfs_cache(int cpu, int level, long* id) {
  const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cache/index";
  for (int index = 0; index < 8; ++index) {
    const std::string base = dir + std::to_string(index) + "/";
    if (read_line(base + "level") != std::to_string(level)) continue;
    if (read_line(base + "type") == "Instruction") continue;
    const std::string id_text = read_line(base + "id");
    if (id != nullptr) *id = id_text.empty() ? -1 : std::atol(id_text.c_str());
    return parse_size(read_line(base + "size"));
  }
  return 0;
}

std::size_t sysconf_size(int name) {
  const long v = ::sysconf(name);
  return v > 0 ? static_cast<std::size_t>(v) : 0;
}

cache_sizes read_cache_sizes() {
  cache_sizes c{sysfs_cache(0, 2, nullptr), sysfs_cache(0, 3, nullptr), 0};
#if defined(_SC_LEVEL2_CACHE_SIZE) && defined(_SC_LEVEL3_CACHE_SIZE)
  const std::size_t l2 = sysconf_size(_SC_LEVEL2_CACHE_SIZE), l3 = sysconf_size(_SC_LEVEL3_CACHE_SIZE);
#else   // !(defined(_SC_LEVEL2_CACHE_SIZE) && defined(_SC_LEVEL3_CACHE_SIZE))
  const std::size_t l2 = 0, l3 = 0;
#endif  // defined(_SC_LEVEL2_CACHE_SIZE) && defined(_SC_LEVEL3_CACHE_SIZE)
  if (c.l2 == 0) c.l2 = l2;
  if (c.l3_near == 0) c.l3_near = l3;
  // The L3s of all cpus, each id once.
  std::set<long> ids;
  std::size_t total = 0;
  const long cpus = ::sysconf(_SC_NPROCESSORS_CONF);
  for (int cpu = 0; cpu < cpus && cpu < max_sysfs_cpus; ++cpu) {
    long id = -1;
    const std::size_t size = sysfs_cache(cpu, 3, &id);
    if (size == 0) continue;
    if (id < 0 || ids.insert(id).second) total += size;
  }
  c.l3_total = std::max(total, l3);
  return c;
}

// The threshold's override: unset, from the environment, or from a test.
constexpr long long unset = -1;

long long environment_threshold() {
  return whole_number_setting("ZIVIRAD_HOSTRT_NT_THRESHOLD", 0, max_streaming_threshold, unset, " of bytes",
                              "the threshold follows the cache sizes");
}

std::atomic<long long>& override_threshold() {
  static std::atomic<long long> value{environment_threshold()};
  return value;
}

}  // namespace

cache_sizes machine_cache_sizes() {
  static const cache_sizes c = read_cache_sizes();
  return c;
}

std::size_t streaming_threshold_for(const cache_sizes& c, int workers) {
  const std::size_t w = static_cast<std::size_t>(std::max(workers, 1));
  const std::size_t l2 = c.l2 != 0 ? c.l2 : fallback_l2;
  const std::size_t near = c.l3_near != 0 ? c.l3_near : fallback_l3;
  const std::size_t total = c.l3_total != 0 ? c.l3_total : w * near;
  return (w * l2 + std::min(total, w * near)) / 4 * 3;
}

long long parse_streaming_threshold(const char* text) {
  std::uint64_t value = 0;
  return parse_whole_number(text, 0, max_streaming_threshold, value) ? static_cast<long long>(value) : -1;
}

bool streams(std::size_t bytes, int workers) {
  const long long set = override_threshold().load(std::memory_order_relaxed);
  if (set >= 0) return bytes > static_cast<unsigned long long>(set);
  return bytes > streaming_threshold_for(machine_cache_sizes(), workers);
}

}  // namespace zivirad::hostrt::detail

namespace zivirad::hostrt {

void set_streaming_threshold(long long bytes) {
  const long long value =
      bytes < 0 ? detail::environment_threshold() : std::min(bytes, detail::max_streaming_threshold);
  detail::override_threshold().store(value, std::memory_order_relaxed);
}

}  // namespace zivirad::hostrt
