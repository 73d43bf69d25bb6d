/*
 * Points descriptor 1 at an unlinked temporary file, then puts the old descriptor back and reads
 * the file from its start.
 */
#include "capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace zivirad::test {

stdout_capture::stdout_capture() {
  // Text buffered before the capture would otherwise be flushed into it.
  std::fflush(stdout);
  char path[] = "/tmp/zivirad-stdout-XXXXXX";
  file_fd_ = ::mkstemp(path);
  if (file_fd_ < 0) throw std::runtime_error("stdout_capture: mkstemp failed");
  ::unlink(path);
  saved_fd_ = ::dup(1);
  if (saved_fd_ < 0 || ::dup2(file_fd_, 1) < 0) throw std::runtime_error("stdout_capture: dup failed");
}

stdout_capture::~stdout_capture() {
  restore();
  if (file_fd_ >= 0) ::close(file_fd_);
}

void stdout_capture::restore() {
  if (saved_fd_ < 0) return;
  // Must come before dup2, while descriptor 1 still leads to the file, or buffered output would
  // escape the capture.
  std::fflush(stdout);
  ::dup2(saved_fd_, 1);
  ::close(saved_fd_);
  // Makes the destructor's restore do nothing after text() has run.
  saved_fd_ = -1;
}

std::string stdout_capture::text() {
  restore();
  std::string out;
  char buf[4096];
  ::lseek(file_fd_, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = ::read(file_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace zivirad::test
