// Child processes for tests, with a time limit, so that a test of something
// that may hang or end the process fails instead.
#pragma once

#include "child_body.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zivirad::test {

struct child_outcome {
  bool finished;  // false: killed at the time limit
  int status;     // as waitpid gives it
  std::string error_output;
};

inline bool exited_cleanly(const child_outcome& c) {
  return c.finished && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0;
}

// How many times part occurs in text, a child's standard error say.
inline int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline std::string describe(const child_outcome& c) {
  std::ostringstream out;
  if (!c.finished)
    out << "still running at the time limit (killed)";
  else if (WIFEXITED(c.status))
    out << "exit status " << WEXITSTATUS(c.status);
  else if (WIFSIGNALED(c.status))
    out << "killed by signal " << WTERMSIG(c.status);
  if (!c.error_output.empty()) out << "; standard error:\n" << c.error_output;
  return out.str();
}

inline child_outcome wait_for(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return {true, status, {}};
    if (r < 0 && errno != EINTR) return {true, -1, {}};
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return {false, status, {}};
}

inline constexpr std::chrono::seconds child_time_limit{20};

// Runs body in a forked child, which exits with its result.
inline child_outcome run_forked(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  if (pid < 0) return {true, -1, "fork failed"};
  return wait_for(pid, child_time_limit);
}

// The same with the child's standard error kept in error_output.
inline child_outcome run_forked_capturing(const std::function<int()>& body) {
  char err_path[] = "/tmp/zivirad_test_stderr_XXXXXX";
  const int err_fd = ::mkstemp(err_path);
  if (err_fd < 0) return {true, -1, "mkstemp failed"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err_fd, 2);
    ::_exit(body());
  }
  child_outcome c = pid < 0 ? child_outcome{true, -1, "fork failed"} : wait_for(pid, child_time_limit);
  ::close(err_fd);
  std::ifstream err(err_path);
  c.error_output.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  ::unlink(err_path);
  return c;
}

// Runs the child body `body` (ZIVIRAD_CHILD_BODY, child_body.hpp) of the test
// program `program` in a new process, with extra environment variables
// ("NAME=value", each replacing the variable of that name); its standard
// output is dropped, its standard error kept.
inline child_outcome run_child_body(const std::string& program, const std::string& body,
                                    const std::vector<std::string>& extra_env = {},
                                    std::chrono::seconds limit = child_time_limit) {
  std::vector<std::string> env(extra_env);
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra_env) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = program, child = "--zivirad-child=" + body;
  char* argv[] = {self.data(), child.data(), nullptr};

  char err_path[] = "/tmp/zivirad_test_stderr_XXXXXX";
  const int err_fd = ::mkstemp(err_path);
  if (err_fd < 0) return {true, -1, "mkstemp failed"};
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::dup2(err_fd, 2);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  child_outcome c = pid < 0 ? child_outcome{true, -1, {}} : wait_for(pid, limit);
  ::close(err_fd);
  std::ifstream err(err_path);
  c.error_output.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  ::unlink(err_path);
  return c;
}

}  // namespace zivirad::test
