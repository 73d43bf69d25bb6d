// vureraru2-ndarray: lists array record files, converts their records to NumPy
// .npy files and draws a record's histogram as an SVG picture.
// Here: the options of each command and the dispatch; the commands are in
// info.cpp, to_npy.cpp, hist.cpp and diff.cpp.
#include "commands.hpp"
#include "tool.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace ndarray_tool;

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
    "0: the line says how many pairs differ only in the sign of zero, and\n"
    "leaves them out of the largest differences); with --ulps N a pair at\n"
    "most N units in the last place apart is equal, with --atol X and\n"
    "--rtol X a pair with |a - b| <= X_atol + X_rtol * max(|a|, |b|);\n"
    "either test given suffices. Exit status: 0 when\n"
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
  // A range error with a finite result is an underflow: the number stands, as 0 or subnormal.
  if ((errno != 0 && errno != ERANGE) || *end != '\0' || !std::isfinite(v)) return false;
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

int main_info(int argc, char** argv) {
  command_line cl;
  const std::string err = parse(argc, argv, 2, {{"--type", 1}}, &cl);
  if (cl.help) return std::fputs(info_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "info");
  if (cl.positional.size() != 1) return usage_error("info takes one FILE", "info");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "info");
  return run_info(cl.positional[0], *type);
}

int main_to_npy(int argc, char** argv) {
  command_line cl;
  const std::string err = parse(argc, argv, 2, {{"--type", 1}, {"--force", 0}}, &cl);
  if (cl.help) return std::fputs(npy_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "to-npy");
  if (cl.positional.size() != 2) return usage_error("to-npy takes FILE and OUTDIR", "to-npy");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "to-npy");
  return run_to_npy(cl.positional[0], cl.positional[1], *type, cl.has("--force"));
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
  if (!parse_long(cl.value("--record"), 0, std::numeric_limits<int>::max(), &o.record)) {
    return usage_error("--record takes a record number from 0", "hist");
  }
  if (!cl.has("--out")) return usage_error("hist needs --out PICTURE.svg", "hist");
  o.out = cl.value("--out");
  if (cl.has("--bins") && !parse_long(cl.value("--bins"), 1, 100000, &o.bins)) {
    return usage_error("--bins takes a number from 1 to 100000", "hist");
  }
  if (cl.has("--range")) {
    o.has_range = true;
    if (!parse_double(cl.value("--range", 0), &o.lo) || !parse_double(cl.value("--range", 1), &o.hi) ||
        !(o.lo < o.hi) || !std::isfinite(o.hi - o.lo)) {
      return usage_error("--range takes two finite numbers LO < HI", "hist");
    }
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
  return run_hist(cl.positional[0], *type, o);
}

int main_diff(int argc, char** argv) {
  command_line cl;
  const std::string err = parse(argc, argv, 2, {{"--type", 1}, {"--ulps", 1}, {"--atol", 1}, {"--rtol", 1}}, &cl);
  if (cl.help) return std::fputs(diff_help, stdout), exit_ok;
  if (!err.empty()) return usage_error(err, "diff");
  if (cl.positional.size() != 2) return usage_error("diff takes two files, A and B", "diff");
  const auto type = parse_type(cl);
  if (!type) return usage_error("--type is float32 or int32", "diff");
  tolerance tol;
  if (cl.has("--ulps")) {
    long ulps = 0;
    if (!parse_long(cl.value("--ulps"), 0, std::numeric_limits<int>::max(), &ulps)) {
      return usage_error("--ulps takes a number from 0 to 2147483647", "diff");
    }
    tol.has_ulps = true;
    tol.ulps = ulps;
  }
  for (const char* option : {"--atol", "--rtol"}) {
    if (!cl.has(option)) continue;
    double v = 0;
    if (!parse_double(cl.value(option), &v) || v < 0) {
      return usage_error(std::string(option) + " takes a finite number from 0", "diff");
    }
    tol.has_abs = true;
    (std::strcmp(option, "--atol") == 0 ? tol.atol : tol.rtol) = v;
  }
  return run_diff(cl.positional[0], cl.positional[1], *type, tol);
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
