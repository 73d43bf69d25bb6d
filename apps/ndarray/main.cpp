// vureraru2-ndarray: lists array record files, converts their records to NumPy
// .npy files and draws a record's histogram as an SVG picture.
#include "tool.hpp"

#include "zivirad/riduririru_didi.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

namespace fs = std::filesystem;
using namespace ndarray_tool;

constexpr const char* program = "vureraru2-ndarray";
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;  // a damaged file, or a file that cannot be read or written
// Returned through usage_error while the arguments are checked, before a record file is opened.
constexpr int exit_usage = 2;

// NumPy (1.x) arrays have at most 32 dimensions.
constexpr std::size_t npy_max_dims = 32;

// The help texts are printed with fputs, not as a printf format, so a percent sign in them would
// need no doubling.
const char* const usage_text =
    "Usage: vureraru2-ndarray COMMAND FILE ... [options]\n"
    "Looks at a file of array records as fwrite_ndarray writes them: a 32-bit\n"
    "dimension count, the 32-bit sizes, the elements, native byte order.\n"
    "\n"
    "Commands:\n"
    "  info FILE [--type float32|int32]\n"
    "      one line per record: index, shape, element count, byte offset and,\n"
    "      for records with elements, min, max, mean, standard deviation\n"
    "  to-npy FILE OUTDIR [--type float32|int32] [--force]\n"
    "      one NumPy .npy file per record, OUTDIR/STEM.K.npy\n"
    "  hist FILE --record K --out PICTURE.svg [--bins N] [--range LO HI]\n"
    "       [--overlay uniform|normal] [--type float32|int32]\n"
    "      a histogram of record K as an SVG picture\n"
    "  diff A B [--ulps N] [--atol X] [--rtol X] [--type float32|int32]\n"
    "      compares two files record by record: shapes, then elements\n"
    "\n"
    "'vureraru2-ndarray COMMAND --help' tells more. Exit status: 0 success,\n"
    "1 a damaged file or one that cannot be read or written (diff: or files\n"
    "that differ), 2 a usage error.\n";

const char* const info_help =
    "Usage: vureraru2-ndarray info FILE [--type float32|int32]\n"
    "Lists the records of FILE, one line each:\n"
    "  K: shape (S1, S2, ...), N elements, offset BYTES[, min, max, mean, std]\n"
    "The moments are computed in double over the finite elements; NaN, +inf\n"
    "and -inf are counted apart (float32). std divides by the count. The\n"
    "elements are read as --type (default float32): the file does not say.\n"
    "A damaged record ends the listing with a message naming its offset and\n"
    "what is wrong; the records before it are listed, and the exit status is 1.\n";

// The shape rules told here are carried out in run_to_npy, which replaces sizes below 0 by 0 and
// an empty shape by (0,). Change both together.
const char* const npy_help =
    "Usage: vureraru2-ndarray to-npy FILE OUTDIR [--type float32|int32] [--force]\n"
    "Writes each record K of FILE as OUTDIR/STEM.K.npy (STEM: FILE's name less\n"
    "its extension): NumPy format 1.0, '<f4' or '<i4' as --type says (default\n"
    "float32), C order, the shape as written. A record with a dimension count\n"
    "of 0 or below becomes an empty array of shape (0,); sizes of 0 or below\n"
    "become 0. OUTDIR is created. Existing files are kept unless --force is\n"
    "given. The files are written under temporary names and renamed only when\n"
    "every record was read: on any failure no .npy file is created or replaced\n"
    "(files already replaced are put back). A symbolic link is followed and the\n"
    "file it leads to replaced; a name that is not a regular file is refused.\n"
    "The names written are printed one a line, control characters escaped.\n"
    "Load one with: python3 -c \"import numpy; a = numpy.load('OUTDIR/STEM.0.npy')\"\n";

// The numbers in this text are written out by hand: 50 is the default of hist_options::bins,
// 100000 the limit main_hist gives parse_long, and 16 is min_bin_ulps. A change to one of them has
// to be made here too.
const char* const hist_help =
    "Usage: vureraru2-ndarray hist FILE --record K --out PICTURE.svg [--bins N]\n"
    "       [--range LO HI] [--overlay uniform|normal] [--type float32|int32]\n"
    "Draws the histogram of record K (from 0) of FILE as an SVG picture: N bins\n"
    "(default 50, at most 100000) of equal width over [LO, HI] (default: the\n"
    "record's finite minimum and maximum), the last bin closed; NaN and\n"
    "infinities are left out and counted in the caption, with the shape, the\n"
    "count and the moments. --overlay draws the uniform density on [0, 1] or\n"
    "the standard normal density, times the count and the bin width, over the\n"
    "bars. LO and HI must leave each bin at least 16 units in the last place\n"
    "of the larger bound. PICTURE.svg is replaced if it exists, once the\n"
    "picture is complete (through a symbolic link, the file it leads to); a\n"
    "name that is not a regular file is refused, and '--out -' writes the\n"
    "picture to standard output.\n";

// s with control characters and backslashes escaped (\n, \x1b, \\): a
// name printed on a line of its own cannot start another line.
std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative numbers below 0x20; they
    // pass through unchanged, which keeps UTF-8 names readable.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      // An escape takes four characters and the terminator, as in \x1b.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

const char* const diff_help =
    "Usage: vureraru2-ndarray diff A B [--ulps N] [--atol X] [--rtol X]\n"
    "       [--type float32|int32]\n"
    "Compares the records of A and B in order, one line each: a different\n"
    "shape is named; otherwise the line counts the elements that differ and\n"
    "gives the largest difference in units in the last place, absolute and\n"
    "relative (to the larger magnitude of the two), each with the index where\n"
    "it first occurs (the last dimension varying fastest). NaN matches NaN of\n"
    "any payload, an infinity the infinity of its sign, and nothing else.\n"
    "By default finite values must be equal bit for bit (so -0 differs from\n"
    "0); with --ulps N a pair at most N units in the last place apart is\n"
    "equal, with --atol X and --rtol X a pair with |a - b| <= X_atol +\n"
    "X_rtol * max(|a|, |b|); either test given suffices. Exit status: 0 when\n"
    "every record is equal within them, 1 when not (or a file is damaged, as\n"
    "info reports it), 2 for a usage error.\n";

// Messages may quote an argument, so they are escaped here once for all callers. A null command
// means that none was recognised, and the hint then names the general help.
int usage_error(const std::string& message, const char* command) {
  std::fprintf(stderr, "%s: %s\n", program, printable(message).c_str());
  if (command != nullptr) {
    std::fprintf(stderr, "Try '%s %s --help'.\n", program, command);
  } else {
    std::fprintf(stderr, "Try '%s --help'.\n", program);
  }
  return exit_usage;
}

int failure(const std::string& message) {
  // Lines already listed are written out first, so that the message follows them when both streams
  // go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, printable(message).c_str());
  return exit_failed;
}

// The command line of one command: positionals, and options with their values.
struct command_line {
  std::vector<std::string> positional;
  // The keys keep their dashes. An option that takes no values is stored with an empty vector, so
  // its presence is the information.
  std::map<std::string, std::vector<std::string>> options;
  bool help = false;
  bool has(const std::string& name) const { return options.count(name) != 0; }
  // Call it after has() and with i below the option's number of values: at() throws
  // std::out_of_range otherwise.
  const std::string& value(const std::string& name, std::size_t i = 0) const { return options.at(name).at(i); }
};

// Parses argv[first..argc) against the options a command takes (name ->
// number of values). Returns an error message, empty on success.
std::string parse(int argc, char** argv, int first, const std::map<std::string, int>& known, command_line* out) {
  bool options_end = false;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone '-' counts as a positional, as does everything after '--', even when it starts with a
    // dash.
    if (options_end || a.size() < 2 || a[0] != '-') {
      out->positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // Parsing goes on after a help request, and an error may still follow. The commands look at
    // help before the error, so '--help --bogus' prints the help, while '--bogus --help' stops at
    // the unknown option.
    if (a == "--help" || a == "-h") {
      out->help = true;
      continue;
    }
    const auto option = known.find(a);
    if (option == known.end()) return "unknown option '" + a + "'";
    // Refused rather than letting the last one win, which also keeps the vector below at exactly
    // the number of values the option takes.
    if (out->has(a)) return "option '" + a + "' given twice";
    std::vector<std::string>& values = out->options[a];
    // Values are taken as they stand, without a look at a leading dash, so that '--range -1 1' and
    // '--out -' work.
    for (int k = 0; k < option->second; ++k) {
      if (i + 1 >= argc) return "option '" + a + "' needs " + std::to_string(option->second) + " value(s)";
      values.push_back(argv[++i]);
    }
  }
  return std::string();
}

// Numbers are refused with leading white space, as strtol and strtod would skip it.
bool number_start(const std::string& s) { return !s.empty() && !std::isspace(static_cast<unsigned char>(s[0])); }

bool parse_long(const std::string& s, long lo, long hi, long* out) {
  // This also refuses the empty string, which strtol would turn into 0 with end at the terminator,
  // just as after a good number.
  if (!number_start(s)) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // errno catches a number too large for long, and the test of end catches trailing text such as
  // '12x'. *out is left alone on failure, so a default stored there survives.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parse_double(const std::string& s, double* out) {
  if (!number_start(s)) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod reads 'inf' and 'nan' without an error, hence the test for a finite value.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Without --type the elements are float32. An unknown name gives nullopt, and the caller words the
// message.
std::optional<elem_type> parse_type(const command_line& cl) {
  if (!cl.has("--type")) return elem_type::float32;
  const std::string& t = cl.value("--type");
  if (t == "float32") return elem_type::float32;
  if (t == "int32") return elem_type::int32;
  return std::nullopt;
}

// The elements of the record being visited, read in order, in pieces.
template <class T>
class elements_reader {
 public:
  // The count must not be negative, since it is converted to an unsigned type.
  elements_reader(FILE* fp, int count) : fp_(fp), left_(static_cast<std::size_t>(count)) {}
  std::size_t left() const { return left_; }
  int error() const { return error_; }
  // Reads the next n <= left() elements into dst; false for a damaged record.
  bool read(T* dst, std::size_t n) {
    // A request for more than is left is refused before the file is touched, as it would run into
    // the next record. The first error sticks: later reads fail at once and error() keeps its
    // code.
    if (error_ != 0 || n > left_) {
      if (error_ == 0) error_ = zivirad::ndarray_size_mismatch;
      return false;
    }
    // n is at most left_, which began as an int, so the cast loses nothing.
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
    // With elements of 4 bytes this is 16 KiB on the stack. The rest is read and dropped instead
    // of sought over, so that a pipe works too.
    T chunk[4096];
    while (left_ > 0)
      if (!read(chunk, std::min(left_, sizeof chunk / sizeof(T)))) return false;
    return true;
  }

 private:
  FILE* fp_;
  std::size_t left_;
  // The library's code for the first failed read; 0 while all is well.
  int error_ = 0;
};

// The records of one file, read in order: next() moves to the next record,
// skipping what was not read of the current one.
template <class T>
class record_file {
 public:
  // The file is opened in open(), not here, so that a failure can be returned as an exit status.
  explicit record_file(std::string path) : path_(std::move(path)) {}
  ~record_file() {
    if (fp_ != nullptr) std::fclose(fp_);
  }
  // The object owns the FILE, and a copy would close it a second time.
  record_file(const record_file&) = delete;
  record_file& operator=(const record_file&) = delete;

  // 0, or an exit status after a message.
  int open() {
    fp_ = std::fopen(path_.c_str(), "rb");
    if (fp_ == nullptr) return failure("cannot open '" + path_ + "': " + std::strerror(errno));
    struct stat st;
    // On Linux fopen for reading succeeds on a directory and just the reads fail, so this case is
    // told apart here with a clearer message.
    if (::fstat(::fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) {
      return failure("'" + path_ + "' is a directory, not a file of array records");
    }
    return 0;
  }

  // True with a record current. False at the end of the file (*status 0) or
  // at a damaged record (*status an exit status, after a message).
  bool next(int* status) {
    *status = exit_ok;
    // Elements are set while a record is current, so this part is passed over on the first call.
    // The rest of the record has to be read before the next shape can be.
    if (elements_) {
      // Covers both an error left by an earlier read and one met while skipping. The index and
      // offset have not moved yet, so the message names the record that failed.
      if (elements_->error() != 0 || !elements_->skip_rest()) return *status = damaged(elements_->error()), false;
      // One int for the dimension count, one for each size, then the elements. A float32 record of
      // shape (2, 3) takes 4 * (1 + 2) + 4 * 6 = 36 bytes. The products are taken in long long, as
      // a record may exceed what an int can count.
      offset_ += static_cast<long long>(sizeof(int)) * (1 + static_cast<long long>(shape_.size())) +
                 static_cast<long long>(sizeof(T)) * static_cast<long long>(count_);
      ++index_;
      elements_.reset();
    }
    zivirad::cuarray<int> shape;
    int count = 0;
    const int rc = zivirad::fread_ndarray_shape<T>(fp_, &shape, &count);
    // The status is still exit_ok, which tells the end of the file from damage. No record is
    // current now, so elements() must not be called.
    if (rc == zivirad::ndarray_end) return false;
    if (rc != zivirad::ndarray_ok) return *status = damaged(rc), false;
    shape_.assign(shape.data, shape.data + shape.length);
    count_ = static_cast<std::size_t>(count);
    // From here the next call of next() has to finish this record first.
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
  // Valid while a record is current, that is after next() returned true and until it is called
  // again.
  elements_reader<T>& elements() { return *elements_; }

 private:
  int damaged(int rc) {
    // A .npy file shows up as a damaged first record, so the signature is looked for just when
    // nothing was read whole before.
    if (index_ == 0 && offset_ == 0 && starts_with_npy_magic()) {
      return failure("'" + path_ + "' is a NumPy .npy file, not a file of array records (numpy.load reads it)");
    }
    return failure("'" + path_ + "': record " + std::to_string(index_) + " at byte offset " + std::to_string(offset_) +
                   " is damaged: " + zivirad::ndarray_error_text(rc));
  }

  // Only a file that can be read again from its start is looked at.
  bool starts_with_npy_magic() const {
    // pread leaves the stream's position alone and fails on a pipe, in which case the answer is no
    // and the plain message about damage is given.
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
  // Set by next() for the current record and reset once that record was skipped to its end.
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
  // open() has already printed its message when the status is not 0.
  if (const int status = file.open(); status != 0) return status;
  for (;;) {
    int status = exit_ok;
    const bool more = file.next(&status);
    *records_read = file.index();
    if (!more) return status;
    const int v = visit(file);
    // Looked at before the visitor's own result. A visitor whose read failed just returns a
    // nonzero status without a message, and the damage is reported here, once.
    if (file.elements().error() != 0) return file.elements_failed();
    // A negative result ends the reading early with success, so the records after it are not
    // checked for damage.
    if (v != 0) return v < 0 ? exit_ok : v;
  }
}

std::string format(const char* fmt, double v) {
  char buf[64];
  // -0 compares equal to 0 and is replaced by it, so that no '-0' is printed. The buffer suffices
  // for the formats in use: '%.0f' is passed for int32 bounds and differences alone, at most 11
  // characters.
  std::snprintf(buf, sizeof buf, fmt, v == 0 ? 0.0 : v);
  return buf;
}

// The moments; with the counts of NaN and infinities when `nonfinite`.
std::string moments_text(const moments& m, elem_type type, const char* fmt, bool nonfinite) {
  std::string s;
  // Without a finite value there is no minimum, maximum or mean to show.
  if (m.finite > 0) {
    const char* bound = type == elem_type::int32 ? "%.0f" : fmt;  // int32 bounds in full
    s = "min " + format(bound, m.min) + ", max " + format(bound, m.max) + ", mean " + format(fmt, m.mean) + ", std " +
        format(fmt, m.stddev());
  } else {
    s = "no finite values";
  }
  if (nonfinite) {
    s += ", nan " + std::to_string(m.nan) + ", +inf " + std::to_string(m.pos_inf) + ", -inf " +
         std::to_string(m.neg_inf);
  }
  return s;
}

// Small int32 values read as float32 are subnormal (and zero stays zero): a
// record of nothing else was most likely written as int32.
bool looks_like_int32(const moments& m) {
  // The int32 value 1 read as float32 is about 1.4e-45, far below the smallest normal float of
  // about 1.2e-38; so is every value up to 8388607. Small negative ones such as -1 read as NaN and
  // are not among the finite values. The second condition keeps records of zeros alone from being
  // reported.
  return m.finite > 0 && std::max(std::fabs(m.min), std::fabs(m.max)) < std::numeric_limits<float>::min() &&
         (m.min != 0 || m.max != 0);
}

// A listing that could not be written is a failure, not a success.
int finish_output(int status) {
  // Output is buffered, so an error may first appear at this flush; ferror adds one met by an
  // earlier write.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // The text is fetched at once, before another call can change errno.
    const std::string why = std::strerror(errno);
    // After an earlier failure its status is kept, and no second message is printed.
    return status != exit_ok ? status : failure("cannot write to standard output: " + why);
  }
  return status;
}

template <class T>
int run_info(const std::string& path, elem_type type) {
  int records = 0;
  const int status = each_record<T>(path, &records, [&](record_file<T>& r) {
    std::string line = std::to_string(r.index()) + ": shape " + shape_text(r.shape()) + ", " +
                       std::to_string(r.count()) + " elements, offset " + std::to_string(r.offset());
    if (r.count() > 0) {
      moments m;
      // The elements are handed over in pieces through the callback. On a failed read the visitor
      // leaves without a message, since each_record gives it, and the unfinished line is not
      // printed.
      if (!read_moments(
              r.count(), [&](T* dst, std::size_t n) { return r.elements().read(dst, n); }, &m))
        return exit_failed;
      // Counts of NaN and infinities are shown for float32 alone, as an int32 has neither.
      line += ", " + moments_text(m, type, "%.9g", type == elem_type::float32);
      if (type == elem_type::float32 && looks_like_int32(m))
        line += " (every finite value is subnormal: int32? try --type int32)";
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  });
  // Called for a failed status as well, so that the records listed before the damage are flushed.
  return finish_output(status);
}

std::string file_stem(const std::string& path) {
  const fs::path p(path);
  // Just the last extension goes: 'data/run.1.bin' gives 'run.1', and its first record becomes
  // 'run.1.0.npy'.
  const std::string stem = p.stem().string();
  return stem.empty() ? p.filename().string() : stem;
}

// Elements are copied to the .npy files in pieces of this many bytes.
constexpr std::size_t copy_chunk_bytes = std::size_t{1} << 20;

template <class T>
int run_to_npy(const std::string& path, const std::string& outdir, elem_type type, bool force) {
  std::error_code ec;
  // This overload reports through ec instead of throwing. A folder that exists already is no
  // error.
  fs::create_directories(outdir, ec);
  if (ec) return failure("cannot create the folder '" + outdir + "': " + ec.message());
  const std::string prefix = (fs::path(outdir) / file_stem(path)).string() + ".";
  // Holds the finished but not yet committed files of all records. A deque does not move its
  // elements as it grows, so output_file need be neither copyable nor movable, and the reference
  // taken below stays valid.
  std::deque<output_file> written;
  // One buffer serves all records: 1 MiB, or 262144 elements of 4 bytes.
  read_buffer<T> chunk(copy_chunk_bytes / sizeof(T));
  int records = 0;
  const int status = each_record<T>(path, &records, [&](record_file<T>& r) {
    const std::string name = prefix + std::to_string(r.index()) + ".npy";
    // Checked as each record comes up, so a name that is taken stops the work before this record's
    // elements are copied.
    if (!force && fs::exists(name, ec)) return failure("'" + name + "' exists (use --force to replace it)");
    if (r.shape().size() > npy_max_dims) {
      return failure("record " + std::to_string(r.index()) + " has " + std::to_string(r.shape().size()) +
                     " dimensions; NumPy arrays have at most " + std::to_string(npy_max_dims));
    }
    std::vector<std::int64_t> shape;
    // NumPy has no negative sizes: (3, -2) becomes (3, 0), which holds no elements.
    for (std::int64_t s : r.shape()) shape.push_back(s > 0 ? s : 0);
    if (shape.empty()) shape.push_back(0);
    const std::string header = npy_header(shape, type);
    std::string error;
    written.emplace_back();
    output_file& out = written.back();
    // The calls stop at the first failure, so error holds the message of the step that failed.
    if (!out.open(name, &error) || !out.write(header.data(), header.size(), &error)) return failure(error);
    // A record without elements skips this loop, and its file is the header alone.
    while (r.elements().left() > 0) {
      const std::size_t n = std::min(r.elements().left(), chunk.size());
      // No message here: each_record sees the reader's error and reports the damaged record.
      if (!r.elements().read(chunk.data(), n)) return exit_failed;
      if (!out.write(chunk.data(), n * sizeof(T), &error)) return failure(error);
    }
    // Closed within the visit, so that a late write error is met here, before anything is
    // committed.
    if (!out.close(&error)) return failure(error);
    return 0;
  });
  if (status != exit_ok) return status;  // the temporaries go with `written`
  std::string error;
  // Reached only when every record was read and written. Committing inside the visit would leave
  // some files replaced when a later record turns out to be damaged.
  if (!commit_all(written, force, &error)) return failure(error);
  // Printed after the commit, so that the names listed are those of files in place.
  for (const output_file& f : written) std::printf("%s\n", printable(f.path()).c_str());
  return finish_output(exit_ok);
}

std::string basename_of(const std::string& path) { return fs::path(path).filename().string(); }

// What main_hist has checked for run_hist: record lies in 0 to INT_MAX and bins in 1 to 100000. lo
// and hi count only with has_range; without it the record's own bounds are used.
struct hist_options {
  long record = 0;
  long bins = 50;
  bool has_range = false;
  double lo = 0;
  double hi = 1;
  overlay curve = overlay::none;
  std::string out;
};

template <class T>
int run_hist(const std::string& path, elem_type type, const hist_options& o) {
  int records = 0;
  bool found = false;
  const int status = each_record<T>(path, &records, [&](record_file<T>& r) {
    // Other records are left unread here, and next() skips their elements.
    if (r.index() != o.record) return 0;
    found = true;
    // Two passes over the elements (moments, then bins): the record is read
    // whole, its array grown as the elements arrive, as a pipe may end early.
    std::vector<T> v;
    // The array starts with at most 262144 elements and then doubles, each step read before the
    // next is allocated. A damaged count that claims hundreds of millions of elements in a short
    // file thus fails early instead of claiming all that memory first.
    while (r.elements().left() > 0) {
      const std::size_t have = v.size();
      v.resize(have + std::min(r.elements().left(), std::max(have, copy_chunk_bytes / sizeof(T))));
      // The first `have` elements are filled already; the new ones go after them.
      if (!r.elements().read(v.data() + have, v.size() - have)) return exit_failed;
    }
    const moments m = compute_moments(v.data(), v.size());
    // Tested before the bounds are used, as without finite values m.min and m.max mean nothing.
    if (m.finite == 0) {
      return failure("record " + std::to_string(r.index()) + " of '" + path + "' has no finite values to draw");
    }
    double lo = o.lo;
    double hi = o.hi;
    if (!o.has_range) {
      lo = m.min;
      hi = m.max;
      // A record of one repeated value has a range of width 0, which cannot be cut into bins, so
      // it is widened on both sides.
      if (lo == hi) {
        // Half a unit, or a thousandth of the value where a unit is below its precision.
        const double half = std::max(0.5, std::fabs(lo) * 1e-3);
        // A value of 3 gives [2.5, 3.5], and 1e6 gives half = 1000 and so [999000, 1001000]. Half
        // a unit added to a very large double would round away and leave the range empty.
        lo -= half;
        hi += half;
      }
    }
    // The cast is harmless, as bins is at most 100000.
    const histogram h = make_histogram(v.data(), v.size(), static_cast<int>(o.bins), lo, hi);
    picture_text text;
    text.title = basename_of(path) + ", record " + std::to_string(r.index());
    text.caption.push_back("shape " + shape_text(r.shape()) + ", " + std::to_string(m.finite) + " finite values");
    text.caption.push_back(moments_text(m, type, "%.6g", false));
    // The range is shown as it is used, so a widened one appears here and not in the line of the
    // moments.
    std::string second = std::to_string(o.bins) + (o.bins == 1 ? " bin over [" : " bins over [") + format("%.6g", lo) +
                         ", " + format("%.6g", hi) + "], " + std::to_string(h.below + h.above) + " values outside";
    if (type == elem_type::float32) {
      second += "; nan " + std::to_string(m.nan) + ", +inf " + std::to_string(m.pos_inf) + ", -inf " +
                std::to_string(m.neg_inf);
    }
    text.caption.push_back(second);
    if (o.curve == overlay::uniform) text.caption.push_back("red: uniform density on [0, 1] x count x bin width");
    if (o.curve == overlay::normal) text.caption.push_back("red: standard normal density x count x bin width");
    // The curve's count is that of the finite values, those outside the range included, so that
    // with --range the bars and the curve keep the same scale.
    const std::string svg = histogram_svg(h, m.finite, o.curve, text);
    if (o.out == "-") {
      std::fwrite(svg.data(), 1, svg.size(), stdout);
      // -1 stops each_record with success. A failed write was reported by finish_output, and its
      // status is passed on.
      return finish_output(exit_ok) == exit_ok ? -1 : exit_failed;
    }
    std::string error;
    output_file out;
    // The file's name is taken over by the commit alone, the last step, so a failure before it
    // leaves an existing picture as it was.
    if (!out.open(o.out, &error) || !out.write(svg.data(), svg.size(), &error) || !out.commit(true, &error)) {
      return failure(error);
    }
    // Nothing after the drawn record is read, so damage further on goes unreported.
    return -1;
  });
  if (status != exit_ok) return status;
  // The status is also 0 when the file ended before record K, so it takes the flag to tell the
  // cases apart. The file was read to its end then, and records is the full count.
  if (!found) {
    return failure("'" + path + "' holds " + std::to_string(records) + " records; there is no record " +
                   std::to_string(o.record));
  }
  return exit_ok;
}

// Appended to text that is already there, hence the leading space and semicolon. integral prints
// absolute differences of int32 in full.
std::string difference_text(const difference_stats& d, const std::vector<std::int64_t>& shape, bool integral) {
  std::string s;
  if (d.kind > 0) s += " (" + std::to_string(d.kind) + " NaN or infinity against another value)";
  // The three largest differences are noted together, so one flag stands for all. It stays unset
  // when the only differences involve NaN or infinity, which have no distance.
  if (d.ulps.seen) {
    char ulps[32];
    std::snprintf(ulps, sizeof ulps, "%.0f", d.ulps.value);
    s += "; largest difference " + std::string(ulps) + " ulps at " + index_text(shape, d.ulps.index) + ", abs " +
         format(integral ? "%.0f" : "%.9g", d.abs.value) + " at " + index_text(shape, d.abs.index) + ", rel " +
         format("%.3g", d.rel.value) + " at " + index_text(shape, d.rel.index);
  }
  return s;
}

template <class T>
int run_diff(const std::string& path_a, const std::string& path_b, const tolerance& tol) {
  record_file<T> a(path_a);
  record_file<T> b(path_b);
  // If b cannot be opened, a is closed by its destructor.
  if (const int status = a.open(); status != 0) return status;
  if (const int status = b.open(); status != 0) return status;
  // 65536 elements from each file at a time, so memory does not grow with the record.
  constexpr std::size_t piece = std::size_t{1} << 16;
  read_buffer<T> ea(piece);
  read_buffer<T> eb(piece);
  int differing = 0;
  for (;;) {
    int status_a = exit_ok;
    int status_b = exit_ok;
    const bool more_a = a.next(&status_a);
    // Both files move on by one record each round, a first; with damage in both at the same
    // record, that of a is reported. The comparisons printed so far are flushed.
    if (status_a != exit_ok) return finish_output(status_a);
    const bool more_b = b.next(&status_b);
    if (status_b != exit_ok) return finish_output(status_b);
    if (!more_a || !more_b) {
      // Count the rest of the longer file.
      record_file<T>& longer = more_a ? a : b;
      int status = exit_ok;
      if (more_a || more_b) {
        // The body is empty because next() itself reads past each record. This gives the count for
        // the message and also finds damage in the rest.
        while (longer.next(&status)) {
        }
        if (status != exit_ok) return finish_output(status);
        std::printf("%s holds %d records, %s %d\n", printable(path_a).c_str(), a.index(), printable(path_b).c_str(),
                    b.index());
        // The extra records count as one difference, however many they are.
        ++differing;
      }
      break;
    }
    const std::string head = std::to_string(a.index()) + ": ";
    // From here on both records have the same shape, so the count of a serves for both.
    if (a.shape() != b.shape()) {
      std::printf("%sshapes differ: %s against %s\n", head.c_str(), shape_text(a.shape()).c_str(),
                  shape_text(b.shape()).c_str());
      ++differing;
      // The elements of both are left unread, and the calls of next() above skip them.
      continue;
    }
    difference_stats d;
    for (std::size_t at = 0; at < a.count();) {
      // The last piece may be shorter: 100000 elements are compared as 65536 and then 34464.
      const std::size_t n = std::min(piece, a.count() - at);
      if (!a.elements().read(ea.data(), n)) return finish_output(a.elements_failed());
      if (!b.elements().read(eb.data(), n)) return finish_output(b.elements_failed());
      // The piece's start goes along, so that the indexes noted in d count from the start of the
      // record and not of the piece.
      compare_elements(ea.data(), eb.data(), n, at, tol, &d);
      at += n;
    }
    std::string line = head + "shape " + shape_text(a.shape()) + ", " + std::to_string(a.count()) + " elements: ";
    // With '--ulps 0', a record whose one difference is -0 against 0 has unequal 1 and differ 0,
    // and is reported as within tolerance, not as the same.
    if (d.unequal == 0) {
      line += "same";
    } else if (d.differ == 0) {
      line += "within tolerance" + difference_text(d, a.shape(), std::is_same_v<T, int>);
    } else {
      line += std::to_string(d.differ) + " differ" + difference_text(d, a.shape(), std::is_same_v<T, int>);
      ++differing;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (differing == 0) {
    std::printf("-- every record equal\n");
  } else {
    std::printf("-- %d of %d records differ\n", differing, std::max(a.index(), b.index()));
  }
  // Differences give the same exit status as a damaged file; in a script the message on standard
  // error tells them apart.
  return finish_output(differing == 0 ? exit_ok : exit_failed);
}

// Turns the type known at run time into a template argument. f gets a zero whose value is not
// used: the callers take decltype of it. Both instances of f must return the same type.
template <class F>
int by_type(elem_type type, F&& f) {
  return type == elem_type::float32 ? f(float{}) : f(int{});
}

int main_info(int argc, char** argv) {
  command_line cl;
  // Parsing starts at 2, after the program's name and the command.
  const std::string err = parse(argc, argv, 2, {{"--type", 1}}, &cl);
  // Help comes before the error and the count of positionals, so 'info --help' works without a
  // FILE.
  if (cl.help) return std::fputs(info_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "info");
  if (cl.positional.size() != 1) return usage_error("info takes one FILE", "info");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "info");
  return by_type(*type, [&](auto t) { return run_info<decltype(t)>(cl.positional[0], *type); });
}

int main_to_npy(int argc, char** argv) {
  command_line cl;
  // --force takes no value; cl.has() below asks whether it was given.
  const std::string err = parse(argc, argv, 2, {{"--type", 1}, {"--force", 0}}, &cl);
  if (cl.help) return std::fputs(npy_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "to-npy");
  if (cl.positional.size() != 2) return usage_error("to-npy takes FILE and OUTDIR", "to-npy");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "to-npy");
  return by_type(*type, [&](auto t) {
    return run_to_npy<decltype(t)>(cl.positional[0], cl.positional[1], *type, cl.has("--force"));
  });
}

// Bins narrower than this, in units in the last place of the range's larger
// bound, would have edges that round together.
constexpr int min_bin_ulps = 16;

// The distance to the next double above v, about 2.2e-16 for 1. It grows with the magnitude, so
// callers pass the larger bound's absolute value.
double ulp_of(double v) { return std::nextafter(v, std::numeric_limits<double>::infinity()) - v; }
// bins must be at least 1, which main_hist has checked.
double bin_width(double lo, double hi, long bins) { return (hi - lo) / static_cast<double>(bins); }

int main_hist(int argc, char** argv) {
  command_line cl;
  const std::string err =
      parse(argc, argv, 2,
            {{"--type", 1}, {"--record", 1}, {"--bins", 1}, {"--range", 2}, {"--overlay", 1}, {"--out", 1}}, &cl);
  if (cl.help) return std::fputs(hist_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "hist");
  if (cl.positional.size() != 1) return usage_error("hist takes one FILE", "hist");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "hist");
  hist_options o;
  if (!cl.has("--record")) return usage_error("hist needs --record K", "hist");
  // The limit is that of int, the type of the record index it is compared with.
  if (!parse_long(cl.value("--record"), 0, std::numeric_limits<int>::max(), &o.record)) {
    return usage_error("--record takes a record number from 0", "hist");
  }
  if (!cl.has("--out")) return usage_error("hist needs --out PICTURE.svg", "hist");
  o.out = cl.value("--out");
  // Without --bins the default in hist_options stands.
  if (cl.has("--bins") && !parse_long(cl.value("--bins"), 1, 100000, &o.bins)) {
    return usage_error("--bins takes a number from 1 to 100000", "hist");
  }
  if (cl.has("--range")) {
    o.has_range = true;
    // Two finite bounds can still be too far apart: -1e308 to 1e308 has a width beyond the largest
    // double, and the bin width would be infinite.
    if (!parse_double(cl.value("--range", 0), &o.lo) || !parse_double(cl.value("--range", 1), &o.hi) ||
        !(o.lo < o.hi) || !std::isfinite(o.hi - o.lo)) {
      return usage_error("--range takes two finite numbers LO < HI", "hist");
    }
    // With 50 bins, '--range 1 1.0000000000001' gives bins of about 2e-15, below 16 units of about
    // 2.2e-16 (3.6e-15), and is refused. With an upper bound of 1.000000000001 a bin spans about
    // 2e-14 and passes.
    if (!(bin_width(o.lo, o.hi, o.bins) >= min_bin_ulps * ulp_of(std::max(std::fabs(o.lo), std::fabs(o.hi))))) {
      return usage_error("--range " + cl.value("--range", 0) + " " + cl.value("--range", 1) +
                             " is too narrow for the precision of its bounds: a bin must span at least " +
                             std::to_string(min_bin_ulps) + " units in the last place of the larger one",
                         "hist");
    }
  }
  if (cl.has("--overlay")) {
    const std::string& c = cl.value("--overlay");
    if (c == "uniform") {
      o.curve = overlay::uniform;
    } else if (c == "normal") {
      o.curve = overlay::normal;
    } else {
      return usage_error("--overlay is uniform or normal", "hist");
    }
  }
  return by_type(*type, [&](auto t) { return run_hist<decltype(t)>(cl.positional[0], *type, o); });
}

int main_diff(int argc, char** argv) {
  command_line cl;
  const std::string err = parse(argc, argv, 2, {{"--type", 1}, {"--ulps", 1}, {"--atol", 1}, {"--rtol", 1}}, &cl);
  if (cl.help) return std::fputs(diff_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "diff");
  if (cl.positional.size() != 2) return usage_error("diff takes two files, A and B", "diff");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "diff");
  // With neither option given both tests stay off, and any two finite values with different bits
  // differ.
  tolerance tol;
  if (cl.has("--ulps")) {
    long ulps = 0;
    if (!parse_long(cl.value("--ulps"), 0, std::numeric_limits<int>::max(), &ulps)) {
      return usage_error("--ulps takes a number from 0 to 2147483647", "diff");
    }
    // A flag of its own, because 0 is a real limit: '--ulps 0' makes -0 equal to 0, which the
    // default does not.
    tol.has_ulps = true;
    tol.ulps = ulps;
  }
  // The two options feed one test, which adds both terms, so either of them turns it on. They
  // share the same check: finite and not negative.
  for (const char* option : {"--atol", "--rtol"}) {
    if (!cl.has(option)) continue;
    double v = 0;
    if (!parse_double(cl.value(option), &v) || v < 0) {
      return usage_error(std::string(option) + " takes a finite number from 0", "diff");
    }
    tol.has_abs = true;
    (std::strcmp(option, "--atol") == 0 ? tol.atol : tol.rtol) = v;
  }
  return by_type(*type, [&](auto t) { return run_diff<decltype(t)>(cl.positional[0], cl.positional[1], tol); });
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // No command is known yet, so the null pointer makes the hint name the general help.
    if (argc < 2) return usage_error("no command given", nullptr);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") return std::fputs(usage_text, stdout), exit_ok;
    if (command == "info") return main_info(argc, argv);
    if (command == "to-npy") return main_to_npy(argc, argv);
    if (command == "hist") return main_hist(argc, argv);
    if (command == "diff") return main_diff(argc, argv);
    return usage_error("unknown command '" + command + "'", nullptr);
  } catch (const std::bad_alloc&) {
    // Reached when an allocation fails anywhere below, for example while run_hist grows its array.
    // The stack has been unwound by then, so the record files are closed.
    return failure("out of memory");
  }
}
