// Output files written under a temporary name and renamed when complete.
#include "tool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ndarray_tool {
namespace {

// Reads errno, so it must run before any call that could change it, cleanup included.
std::string os_error(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// The permissions a plain fopen would give: 0666 less the umask.
mode_t default_mode() {
  // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644
  // below.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Keeps the slash, so a name can be appended directly: "out/a.npy" gives "out/", and "a.npy" gives
// an empty string.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A free name beside path, starting with its name: ".NAME.KIND-XXXXXX".
// With `keep`, the empty file made to claim the name stays.
bool temp_name(const std::string& path, const char* kind, bool keep, std::string* name, int* fd) {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name stays in the target's folder, because rename and link do not work across file
  // systems.
  std::string pattern = folder_of(path) + "." + base + "." + kind + "-XXXXXX";
  // mkstemp fills in the X's in place and creates the file with mode 0600, which is why open sets
  // the permissions afterwards.
  const int f = ::mkstemp(pattern.data());
  if (f < 0) return false;
  *name = pattern;
  if (keep) {
    *fd = f;
  } else {
    ::close(f);
    ::unlink(pattern.c_str());
  }
  return true;
}

// Where a file written under path lands: path itself, or the end of the
// symbolic links it names. *mode: the permissions of the file there, if any.
bool resolve(const std::string& path, std::string* target, mode_t* mode, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "'" + path + "' is " + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file") +
               (path == "/dev/stdout" ? " (--out - writes to standard output)" : "");
      return false;
    }
    *mode = st.st_mode & 07777;
    struct stat link;
    // stat followed the links, lstat does not. A rename onto a link would replace the link itself,
    // so the real path becomes the target.
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) return *error = os_error("cannot follow the link", path), false;
      *target = real;
      std::free(real);
    } else {
      *target = path;
    }
    return true;
  }
  if (errno != ENOENT) return *error = os_error("cannot write", path), false;
  // Nothing there yet, or a link that leads nowhere: the file is made where
  // the last link points.
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link;
    if (::lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      *target = p;
      *mode = default_mode();
      return true;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return *error = os_error("cannot follow the link", p), false;
    // readlink does not terminate the text, so its length comes from n.
    const std::string to(buf, static_cast<std::size_t>(n));
    // A relative link counts from the folder holding it: "out/a" pointing to "../b" becomes
    // "out/../b".
    p = !to.empty() && to[0] == '/' ? to : folder_of(p) + to;
  }
  errno = ELOOP;
  *error = os_error("cannot follow the links of", path);
  return false;
}

}  // namespace

output_file::~output_file() { discard(); }

output_file::output_file(output_file&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      old_(std::move(other.old_)),
      committed_(other.committed_),
      fd_(other.fd_) {
  // The moved-from object's destructor still runs discard, which would close the descriptor and
  // delete the files now owned here.
  other.temp_.clear();
  other.old_.clear();
  other.committed_ = false;
  other.fd_ = -1;
}

bool output_file::open(const std::string& path, std::string* error) {
  discard();
  path_ = path;
  mode_t mode = 0;
  if (!resolve(path, &target_, &mode, error)) return false;
  if (!temp_name(target_, "tmp", true, &temp_, &fd_)) {
    *error = os_error("cannot create a file in the folder of", path);
    return false;
  }
  if (::fchmod(fd_, mode) != 0) {
    *error = os_error("cannot set the permissions of", temp_);
    // Comes after the message, since discard clears temp_ and may change errno.
    discard();
    return false;
  }
  return true;
}

bool output_file::write(const void* data, std::size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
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
  // Cleared even when close fails, so that discard does not close the descriptor again.
  fd_ = -1;
  if (rc != 0) {
    *error = os_error("cannot write", temp_);
    return false;
  }
  return true;
}

// On failure temp_ keeps its name, and discard or the destructor removes the file later.
bool output_file::commit(bool replace, std::string* error) {
  if (!close(error)) return false;
  struct stat st;
  const bool there = ::lstat(target_.c_str(), &st) == 0;
  if (replace) {
    if (there && !S_ISREG(st.st_mode)) {
      *error = "'" + path_ + "' is " + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file");
      return false;
    }
    // The old file gets a second name first, so that it can come back.
    if (there) {
      bool kept = false;
      // temp_name has freed the name again, since link needs an unused one. Another process may
      // take it in between; only that case, EEXIST, is tried again.
      for (int tries = 0; tries < 8 && !kept; ++tries) {
        int unused = -1;
        if (!temp_name(target_, "old", false, &old_, &unused)) break;
        kept = ::link(target_.c_str(), old_.c_str()) == 0;
        if (!kept && errno != EEXIST) break;
      }
      if (!kept) {
        // No link was made under this name, so undo and discard must not act on it.
        old_.clear();
        *error = os_error("cannot keep the old file while replacing", path_);
        return false;
      }
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      *error = os_error("cannot write", path_);
      if (!old_.empty()) ::unlink(old_.c_str());
      old_.clear();
      return false;
    }
  } else {
    // link() refuses an existing name, so nothing is replaced even in a race;
    // where the file system has no hard links, check, then rename.
    if (::link(temp_.c_str(), target_.c_str()) == 0) {
      ::unlink(temp_.c_str());
    } else {
      const int link_error = errno;
      const bool no_links = link_error == EPERM || link_error == EOPNOTSUPP;
      if (link_error == EEXIST || (no_links && there)) {
        *error = "'" + path_ + "' exists (use --force to replace it)";
        return false;
      }
      // The rename runs only when hard links are unavailable; its own errno is then the one
      // reported, otherwise that of link.
      if (!no_links || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        if (!no_links) errno = link_error;
        *error = os_error("cannot write", path_);
        return false;
      }
    }
  }
  temp_.clear();
  committed_ = true;
  return true;
}

// Must come before forget_old: an empty old_ is taken to mean that the target was new, and the
// target is deleted.
void output_file::undo() {
  if (!committed_) return;
  if (!old_.empty()) {
    ::rename(old_.c_str(), target_.c_str());
  } else {
    ::unlink(target_.c_str());
  }
  old_.clear();
  committed_ = false;
}

void output_file::forget_old() {
  if (!old_.empty()) ::unlink(old_.c_str());
  old_.clear();
}

// Leaves a committed target in place, but drops the old copy, after which the commit cannot be
// undone.
void output_file::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  forget_old();
}

bool commit_all(std::deque<output_file>& files, bool replace, std::string* error) {
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (!files[k].commit(replace, error)) {
      // Undone last to first: if files 0 and 1 share a target, undoing 1 brings back the output of
      // 0, and undoing 0 then brings back the original.
      for (std::size_t j = k; j-- > 0;) files[j].undo();
      return false;
    }
  }
  // Old copies go only once every commit has succeeded, as a later failure would still need them.
  for (output_file& f : files) f.forget_old();
  return true;
}

}  // namespace ndarray_tool
