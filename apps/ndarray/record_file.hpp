// The records of an array record file, read in order, for the commands.
#pragma once

#include "commands.hpp"

#include "zivirad/riduririru_didi.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ndarray_tool {

// The elements of the record being visited, read in order, in pieces.
template <class T>
class elements_reader {
 public:
  elements_reader(FILE* fp, int count) : fp_(fp), left_(static_cast<std::size_t>(count)) {}
  std::size_t left() const { return left_; }
  int error() const { return error_; }
  // Reads the next n <= left() elements into dst; false for a damaged record.
  bool read(T* dst, std::size_t n) {
    if (error_ != 0 || n > left_) {
      if (error_ == 0) error_ = zivirad::ndarray_size_mismatch;
      return false;
    }
    const int rc = zivirad::fread_ndarray_elements(fp_, dst, static_cast<int>(n));
    if (rc != zivirad::ndarray_ok) {
      error_ = rc;
      return false;
    }
    left_ -= n;
    return true;
  }
  // Reads past the elements not read yet.
  bool skip_rest() {
    T chunk[4096];
    while (left_ > 0)
      if (!read(chunk, std::min(left_, sizeof chunk / sizeof(T)))) return false;
    return true;
  }

 private:
  FILE* fp_;
  std::size_t left_;
  int error_ = 0;
};

// The records of one file, read in order: next() moves to the next record,
// skipping what was not read of the current one.
template <class T>
class record_file {
 public:
  explicit record_file(std::string path) : path_(std::move(path)) {}
  ~record_file() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  record_file(const record_file&) = delete;
  record_file& operator=(const record_file&) = delete;

  // 0, or an exit status after a message.
  int open() {
    fp_ = std::fopen(path_.c_str(), "rb");
    if (fp_ == nullptr) return failure("cannot open '" + path_ + "': " + std::strerror(errno));
    struct stat st;
    if (::fstat(::fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) {
      return failure("'" + path_ + "' is a directory, not a file of array records");
    }
    return 0;
  }

  // True with a record current. False at the end of the file (*status 0) or
  // at a damaged record (*status an exit status, after a message).
  bool next(int* status) {
    *status = exit_ok;
    if (elements_) {
      if (elements_->error() != 0 || !elements_->skip_rest()) return *status = damaged(elements_->error()), false;
      offset_ += static_cast<long long>(sizeof(int)) * (1 + static_cast<long long>(shape_.size())) +
                 static_cast<long long>(sizeof(T)) * static_cast<long long>(count_);
      ++index_;
      elements_.reset();
    }
    zivirad::cuarray<int> shape;
    int count = 0;
    const int rc = zivirad::fread_ndarray_shape<T>(fp_, &shape, &count);
    if (rc == zivirad::ndarray_end) return false;
    if (rc != zivirad::ndarray_ok) return *status = damaged(rc), false;
    shape_.assign(shape.data, shape.data + shape.length);
    count_ = static_cast<std::size_t>(count);
    elements_.emplace(fp_, count);
    return true;
  }

  // A failed read of the current record's elements, reported.
  int elements_failed() { return damaged(elements_->error()); }

  const std::string& path() const { return path_; }
  int index() const { return index_; }  // of the current record; after the end, the count of records
  long long offset() const { return offset_; }
  const std::vector<std::int64_t>& shape() const { return shape_; }  // empty for a count of 0 or below
  std::size_t count() const { return count_; }
  elements_reader<T>& elements() { return *elements_; }

 private:
  int damaged(int rc) {
    if (index_ == 0 && offset_ == 0 && starts_with_npy_magic()) {
      return failure("'" + path_ + "' is a NumPy .npy file, not a file of array records (numpy.load reads it)");
    }
    return failure("'" + path_ + "': record " + std::to_string(index_) + " at byte offset " + std::to_string(offset_) +
                   " is damaged: " + zivirad::ndarray_error_text(rc));
  }

  // Only a file that can be read again from its start is looked at.
  bool starts_with_npy_magic() const {
    char head[6];
    return ::pread(::fileno(fp_), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, "\x93NUMPY", 6) == 0;
  }

  std::string path_;
  FILE* fp_ = nullptr;
  int index_ = 0;
  long long offset_ = 0;  // counted from the records, so that a pipe works too
  std::vector<std::int64_t> shape_;
  std::size_t count_ = 0;
  std::optional<elements_reader<T>> elements_;
};

// Reads the records of path in order and hands each to visit, which may read
// the record's elements (the rest is skipped) and returns 0 to go on, -1 to
// stop with success, or an exit status. Returns the exit status: a damaged
// record or an unreadable file gives a message and 1. *records_read is the
// number of records read whole.
template <class T, class Visit>
int each_record(const std::string& path, int* records_read, Visit&& visit) {
  record_file<T> file(path);
  *records_read = 0;
  if (const int status = file.open(); status != 0) return status;
  for (;;) {
    int status = exit_ok;
    const bool more = file.next(&status);
    *records_read = file.index();
    if (!more) return status;
    const int v = visit(file);
    if (file.elements().error() != 0) return file.elements_failed();
    if (v != 0) return v < 0 ? exit_ok : v;
  }
}

}  // namespace ndarray_tool
