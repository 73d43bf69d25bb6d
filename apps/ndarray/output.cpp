// Output files written under a temporary name and renamed when complete.
#include "tool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ndarray_tool {
namespace {

std::string os_error(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// The permissions a plain fopen would give: 0666 less the umask.
mode_t default_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

output_file::~output_file() { discard(); }

output_file::output_file(output_file&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  other.temp_.clear();
  other.fd_ = -1;
}

bool output_file::open(const std::string& path, std::string* error) {
  discard();
  path_ = path;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = dir + "." + base + ".tmp-XXXXXX";
  fd_ = ::mkstemp(pattern.data());
  if (fd_ < 0) {
    *error = os_error("cannot create a file in the folder of", path);
    return false;
  }
  temp_ = pattern;
  if (::fchmod(fd_, default_mode()) != 0) {
    *error = os_error("cannot set the permissions of", temp_);
    discard();
    return false;
  }
  return true;
}

bool output_file::write(const void* data, std::size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = os_error("cannot write", temp_);
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool output_file::close(std::string* error) {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) {
    *error = os_error("cannot write", temp_);
    return false;
  }
  return true;
}

bool output_file::commit(bool replace, std::string* error) {
  if (!close(error)) return false;
  if (replace) {
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
      *error = os_error("cannot write", path_);
      return false;
    }
  } else {
    // link() refuses an existing name, so nothing is replaced even in a race;
    // where the file system has no hard links, check, then rename.
    if (::link(temp_.c_str(), path_.c_str()) == 0) {
      ::unlink(temp_.c_str());
    } else {
      const int link_error = errno;
      const bool no_links = link_error == EPERM || link_error == EOPNOTSUPP;
      if (link_error == EEXIST || (no_links && ::access(path_.c_str(), F_OK) == 0)) {
        *error = "'" + path_ + "' exists (use --force to replace it)";
        return false;
      }
      if (!no_links || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        if (!no_links) errno = link_error;
        *error = os_error("cannot write", path_);
        return false;
      }
    }
  }
  temp_.clear();
  return true;
}

void output_file::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace ndarray_tool
