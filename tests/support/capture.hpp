// Capture of what a call writes to standard output.
#pragma once

#include <string>
#include <utility>

namespace zivirad::test {

// Redirects file descriptor 1 for its lifetime; text() ends the capture.
class stdout_capture {
 public:
  stdout_capture();
  ~stdout_capture();
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;

  std::string text();

 private:
  void restore();
  int saved_fd_ = -1;
  int file_fd_ = -1;
};

template <class F>
std::string capture_stdout(F&& f) {
  stdout_capture capture;
  std::forward<F>(f)();
  return capture.text();
}

}  // namespace zivirad::test
