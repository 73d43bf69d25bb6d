// The buffer size of the memory benchmarks, from ZIVIRAD_BENCH_SIZE: a
// decimal count of megabytes or gigabytes ("100MB", the default, or "1GB").
// At 100 MB a buffer cut among all cores fits their caches (32 MB of L3 and
// 1 MB of L2 per core here); at 1 GB nothing does.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zivirad::bench {

// Bytes named by ZIVIRAD_BENCH_SIZE; exits with a message on a value it does
// not read, or one outside 1 MB .. 8 GB.
inline std::size_t buffer_bytes() {
  const char* v = std::getenv("ZIVIRAD_BENCH_SIZE");
  if (v == nullptr || *v == '\0') return 100'000'000;
  char* end = nullptr;
  const unsigned long long count = std::strtoull(v, &end, 10);
  const double unit = std::strcmp(end, "MB") == 0 ? 1e6 : std::strcmp(end, "GB") == 0 ? 1e9 : 0;
  const double bytes = static_cast<double>(count) * unit;
  if (end == v || unit == 0 || bytes < 1e6 || bytes > 8e9) {
    std::fprintf(stderr, "ZIVIRAD_BENCH_SIZE=%s: expected megabytes or gigabytes from 1MB to 8GB, as 100MB or 1GB\n",
                 v);
    std::exit(2);
  }
  return static_cast<std::size_t>(bytes);
}

// The size for a title: "100 MB", "1 GB".
inline std::string buffer_label() {
  const std::size_t b = buffer_bytes();
  return b % 1'000'000'000 == 0 ? std::to_string(b / 1'000'000'000) + " GB" : std::to_string(b / 1'000'000) + " MB";
}

// The floats of the benchmarks' buffers.
inline int buffer_floats() { return static_cast<int>(buffer_bytes() / sizeof(float)); }

}  // namespace zivirad::bench
