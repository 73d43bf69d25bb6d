// A stream holding given bytes, for tests of readers: a seekable temporary
// file, or the read end of a pipe fed by a thread.
#pragma once

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace zivirad::test {

class stream_source {
 public:
  stream_source(const std::string& bytes, bool pipe) {
    if (!pipe) {
      fp_ = std::tmpfile();
      if (fp_ != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), fp_);
        std::rewind(fp_);
      }
      return;
    }
    std::signal(SIGPIPE, SIG_IGN);  // the reader may close early
    int fds[2];
    if (::pipe(fds) != 0) return;
    fp_ = ::fdopen(fds[0], "rb");
    writer_ = std::thread([fd = fds[1], bytes] {
      for (std::size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  ~stream_source() {
    if (fp_ != nullptr) std::fclose(fp_);
    if (writer_.joinable()) writer_.join();
  }
  stream_source(const stream_source&) = delete;
  stream_source& operator=(const stream_source&) = delete;
  FILE* get() const { return fp_; }

 private:
  FILE* fp_ = nullptr;
  std::thread writer_;
};

}  // namespace zivirad::test
