// zivirad-cu: the host backend's source step for .cu files, run as the C++
// compiler's launcher (CMake's CXX_COMPILER_LAUNCHER, set by
// zivirad_cu_sources):
//
//   zivirad-cu <compiler> <flags...> -c file.cu -o file.cu.o
//
// preprocesses file.cu with the same flags and zivirad/hostrt/cu_prelude.hpp
// included first (so macros, included headers and
// #if __CUDA_ARCH__ are all decided, and the depfile the flags ask for names
// the user's files), rewrites what a C++ compiler cannot parse in the
// preprocessed text, and compiles that, whose line markers keep every
// diagnostic and the debug information on the user's files and lines. Any
// other input is compiled by the command as given.
//
// Three forms are rewritten, nothing else (__shared__ reaches the text as
// the marker zivirad_hostrt_shared, which cu_prelude.hpp defines it to):
//
//   K<<<C>>>(A)          ::zivirad::hostrt::detail::chevron_kernel("K", [=](auto&&... a) {K(a...);})
//                          .configure(C)(A)
//                        (K, C and A stay on their lines and columns: after
//                        each insertion a line marker resumes the user's line
//                        and spaces its column, so the compiler's diagnostics
//                        point where the user wrote; >>> becomes ")  "); an
//                        argument {B} of A becomes
//                        ::zivirad::hostrt::detail::braced_argument([&](auto t)
//                          -> typename decltype(t)::type { return {B}; })
//                        ([] for both lambdas at namespace scope)
//   extern __shared__ T s[];
//                        a reference to the block's dynamic shared memory, at
//                        which the thread-local pointer
//                        zivirad_hostrt_dynamic_shared points:
//                        T (&s)[] = reinterpret_cast<decltype(s)>(*zivirad_hostrt_dynamic_shared);
//                        in a function, `static thread_local` before it at
//                        namespace scope (bound once per thread).
//   __shared__ T s[N];   in a function, a struct of the declaration's
//                        variables and references to them in the block's
//                        shared memory, where the struct is placed (and
//                        poisoned) when the block first reaches it, through a
//                        thread-local slot:
//                        struct zivirad_shared_1 { T s[N]; }; static thread_local
//                        ::zivirad::hostrt::detail::shared_slot zivirad_shared_slot_1;
//                        auto& s = ...block_shared<zivirad_shared_1>(zivirad_shared_slot_1).s;
//                        (all on the declaration's line). At namespace scope
//                        `static thread_local`: one instance per worker thread.
//                        An initializer is an error, as with nvcc.
//
// __device__, __constant__ and __managed__ reach the text as markers too: the
// first in the declaration of a variable at namespace scope that is device
// memory (not __managed__, const, extern, ...) becomes
// __attribute__((section("zivirad_device_variables"))), which strict mode
// closes between launches; the others are removed.
// __global__ reaches the text as zivirad_hostrt_global, which is removed; the
// names it declares are the kernels, and a launch of any other name must
// launch a pointer or a reference to a function (a static_assert in the
// rewritten launch). After each definition at namespace scope of a kernel
// that is a function (not a template's pattern: an ordinary kernel, an
// explicit specialization) and each explicit instantiation (which nvcc has
// carry __global__) a static initialiser
// registers it, as a GPU knows every kernel from the program's start:
//
//   [[maybe_unused]] static const bool zivirad_kernel_1 =
//     ::zivirad::hostrt::detail::register_global_kernel(
//       static_cast<void (*)(params)>(&K), bound);
//
// (params as declared, without default arguments; bound the first value of
// its __launch_bounds__, which reaches the text as the marker
// zivirad_hostrt_launch_bounds(...) and is removed, 0 where there is none).
// A malformed launch is an error at its file and line, as a compiler gives
// it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// What nvcc gives a .cu file before its first line: its macros and
// <cuda_runtime.h>.
constexpr const char* prelude = "zivirad/hostrt/cu_prelude.hpp";

// The thread-local pointer to the dynamic shared memory (hostrt/src/block.cpp
// defines it).
constexpr const char* dynamic_shared_pointer = "zivirad_hostrt_dynamic_shared";

// What __shared__ and __global__ expand to in a .cu file.
constexpr std::string_view shared_marker = "zivirad_hostrt_shared";
constexpr std::string_view global_marker = "zivirad_hostrt_global";
constexpr std::size_t written_marker_length = 10;  // __shared__ and __global__ as written
// What __device__, __constant__ and __managed__ expand to, with the widths
// of the qualifiers as written.
struct qualifier_marker {
  std::string_view marker;
  std::size_t written;
};
constexpr qualifier_marker device_marker{"zivirad_hostrt_device", 10};
constexpr qualifier_marker constant_marker{"zivirad_hostrt_constant", 12};
constexpr qualifier_marker managed_marker{"zivirad_hostrt_managed", 11};
constexpr qualifier_marker bounds_marker{"zivirad_hostrt_launch_bounds", 17};
constexpr qualifier_marker markers[] = {{shared_marker, written_marker_length},
                                        {global_marker, written_marker_length},
                                        device_marker,
                                        constant_marker,
                                        managed_marker,
                                        bounds_marker};

// The section of the device variables (strict mode closes it between
// launches: hostrt/src/strict.cpp).
constexpr const char* device_variables = "__attribute__((section(\"zivirad_device_variables\")))";

// ---- tokens of preprocessed text ----

enum class kind { identifier, number, literal, punct };

struct token {
  kind k;
  std::size_t begin, end;  // byte offsets into the text
};

struct line_marker {
  std::size_t next_line;  // offset of the line the marker names
  long line;
  std::string file;
  std::string spelled;  // the file as the marker spells it, in quotes, and its flags 3 and 4
};

bool ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

class lexer {
 public:
  explicit lexer(std::string_view text) : s_(text) {}

  // Tokens, or false with the offset of an unterminated literal or comment.
  bool run(std::vector<token>& out, std::vector<line_marker>& markers, std::size_t& bad) {
    bool line_start = true;
    while (i_ < s_.size()) {
      const unsigned char c = s_[i_];
      if (c == '\n') {
        line_start = true;
        ++i_;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
        continue;
      }
      if (line_start && c == '#') {  // a line marker or a pragma: the whole line
        directive(markers);
        continue;
      }
      line_start = false;
      if (c == '/' && peek(1) == '/') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '/' && peek(1) == '*') {
        const std::size_t e = s_.find("*/", i_ + 2);
        if (e == std::string_view::npos) return fail(bad);
        i_ = e + 2;
        continue;
      }
      const std::size_t b = i_;
      if (ident_start(c)) {
        while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'') && literal_prefix(s_.substr(b, i_ - b))) {
          const bool raw = s_[i_ - 1] == 'R' && s_[i_] == '"';
          if (!(raw ? raw_string() : quoted(s_[i_]))) return fail(bad, b);
          out.push_back({kind::literal, b, i_});
        } else {
          out.push_back({kind::identifier, b, i_});
        }
        continue;
      }
      if (digit(c) || (c == '.' && digit(peek(1)))) {
        number();
        out.push_back({kind::number, b, i_});
        continue;
      }
      if (c == '"' || c == '\'') {
        if (!quoted(c)) return fail(bad, b);
        out.push_back({kind::literal, b, i_});
        continue;
      }
      ++i_;
      out.push_back({kind::punct, b, i_});
    }
    return true;
  }

 private:
  unsigned char peek(std::size_t n) const { return i_ + n < s_.size() ? s_[i_ + n] : 0; }

  bool fail(std::size_t& bad, std::size_t at = std::string_view::npos) {
    bad = at == std::string_view::npos ? i_ : at;
    return false;
  }

  static bool literal_prefix(std::string_view p) {
    return p == "L" || p == "u" || p == "U" || p == "u8" || p == "R" || p == "LR" || p == "uR" || p == "UR" ||
           p == "u8R";
  }

  // A pp-number: digits, letters, '.', digit separators and exponent signs.
  void number() {
    while (i_ < s_.size()) {
      const unsigned char c = s_[i_];
      if ((c == '+' || c == '-') && i_ > 0 &&
          (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E' || s_[i_ - 1] == 'p' || s_[i_ - 1] == 'P')) {
        ++i_;
      } else if (c == '\'' && ident_char(peek(1))) {
        i_ += 2;
      } else if (ident_char(c) || c == '.') {
        ++i_;
      } else {
        break;
      }
    }
  }

  bool quoted(char q) {
    ++i_;
    while (i_ < s_.size() && s_[i_] != q) {
      if (s_[i_] == '\n') return false;
      i_ += s_[i_] == '\\' ? 2 : 1;
    }
    if (i_ >= s_.size()) return false;
    ++i_;
    return true;
  }

  bool raw_string() {
    const std::size_t open = s_.find('(', i_);
    if (open == std::string_view::npos) return false;
    const std::string close = ")" + std::string(s_.substr(i_ + 1, open - i_ - 1)) + "\"";
    const std::size_t e = s_.find(close, open + 1);
    if (e == std::string_view::npos) return false;
    i_ = e + close.size();
    return true;
  }

  // `# 12 "file" 1 3` names the next line; other directives (pragmas) are
  // skipped whole.
  void directive(std::vector<line_marker>& markers) {
    std::size_t e = s_.find('\n', i_);
    if (e == std::string_view::npos) e = s_.size();
    std::size_t p = i_ + 1;
    while (p < e && s_[p] == ' ') ++p;
    if (p + 4 < e && s_.compare(p, 4, "line") == 0) p += 4;
    while (p < e && s_[p] == ' ') ++p;
    if (p < e && digit(s_[p])) {
      long line = 0;
      while (p < e && digit(s_[p])) line = line * 10 + (s_[p++] - '0');
      while (p < e && s_[p] == ' ') ++p;
      std::string file, spelled;
      if (p < e && s_[p] == '"') {
        const std::size_t quote = p;
        for (++p; p < e && s_[p] != '"'; ++p) {
          if (s_[p] == '\\' && p + 1 < e) ++p;
          file += s_[p];
        }
        spelled = std::string(s_.substr(quote, p + 1 - quote));
        // A system header (3) and an extern "C" one (4) stay so on a line
        // the rewrite resumes; entering (1) and returning (2) do not repeat.
        for (++p; p < e; ++p)
          if ((s_[p] == '3' || s_[p] == '4') && s_[p - 1] == ' ') spelled += std::string(" ") + s_[p];
      } else if (!markers.empty()) {
        file = markers.back().file;
        spelled = markers.back().spelled;
      }
      markers.push_back({e + 1, line, std::move(file), std::move(spelled)});
    }
    i_ = e;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ---- the rewrite ----

struct edit {
  std::size_t at, length;
  std::string text;
};

class rewriter {
 public:
  rewriter(std::string_view text, std::string_view fallback_file) : s_(text), fallback_(fallback_file) {}

  // The edits, in order; false when some launch is malformed (each said on
  // standard error).
  bool run(std::vector<edit>& edits) {
    std::size_t bad = 0;
    if (!lexer(s_).run(t_, markers_, bad)) {
      error(bad, "unterminated literal or comment");
      return false;
    }
    for (std::size_t i = 0; i < t_.size(); ++i)
      if (is(i, global_marker)) kernel_declared(i);
    bool ok = true;
    std::vector<bool> braces;  // the open braces: whether each opens a namespace
    int blocks = 0;            // the open braces that do not
    for (std::size_t i = 0; i < t_.size(); ++i) {
      if (is_run(i, '<', 3) && !(i > 0 && is(i - 1, "operator"))) {
        ok = launch(i, blocks == 0, edits) && ok;
        i += 2;
      } else if (is(i, "extern") && is(i + 1, shared_marker)) {
        dynamic_shared(i, blocks == 0, edits);
        ++i;
      } else if (is(i, global_marker)) {  // spaces as wide as __global__
        edits.push_back({t_[i].begin, t_[i].end - t_[i].begin, std::string(written_marker_length, ' ')});
        if (blocks == 0) register_kernel(i, edits);
      } else if (is(i, bounds_marker.marker)) {  // spaces, its lines kept
        const std::size_t e = t_[attribute_end(i)].end;
        std::string blank(s_.substr(t_[i].begin, e - t_[i].begin));
        for (char& c : blank)
          if (c != '\n') c = ' ';
        edits.push_back({t_[i].begin, e - t_[i].begin, blank});
      } else if (is(i, device_marker.marker) || is(i, constant_marker.marker) || is(i, managed_marker.marker)) {
        device_qualifier(i, blocks == 0, edits);
      } else if (is(i, shared_marker)) {
        ok = static_shared(i, blocks == 0, edits) && ok;
      } else if (punct(i, '{')) {
        braces.push_back(opens_namespace(i));
        blocks += braces.back() ? 0 : 1;
      } else if (punct(i, '}') && !braces.empty()) {
        blocks -= braces.back() ? 0 : 1;
        braces.pop_back();
      }
    }
    std::stable_sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.at < b.at; });
    return ok;
  }

 private:
  std::string_view text(std::size_t i) const { return s_.substr(t_[i].begin, t_[i].end - t_[i].begin); }
  bool is(std::size_t i, std::string_view v) const { return i < t_.size() && text(i) == v; }
  bool punct(std::size_t i, char c) const { return i < t_.size() && t_[i].k == kind::punct && s_[t_[i].begin] == c; }
  // Whether tokens i and i + 1 touch (as the characters of one operator).
  bool touch(std::size_t i) const { return i + 1 < t_.size() && t_[i].end == t_[i + 1].begin; }
  // n touching tokens c from i on.
  bool is_run(std::size_t i, char c, int n) const {
    for (int k = 0; k < n; ++k)
      if (!punct(i + k, c) || (k + 1 < n && !touch(i + k))) return false;
    return true;
  }
  bool arrow_head(std::size_t i) const { return punct(i, '>') && i > 0 && punct(i - 1, '-') && touch(i - 1); }
  bool scope_op(std::size_t i) const { return punct(i, ':') && i > 0 && punct(i - 1, ':') && touch(i - 1); }

  static bool opener(char c) { return c == '(' || c == '[' || c == '{'; }
  static bool closer(char c) { return c == ')' || c == ']' || c == '}'; }
  char ch(std::size_t i) const { return t_[i].k == kind::punct ? s_[t_[i].begin] : '\0'; }

  // Identifiers that cannot end an expression before '(' or '<<<'.
  bool keyword(std::size_t i) const {
    static constexpr std::string_view words[] = {
        "return",   "else",     "case",   "throw",   "do",     "new",    "delete",  "co_return",
        "co_yield", "co_await", "and",    "or",      "not",    "xor",    "bitand",  "bitor",
        "compl",    "not_eq",   "and_eq", "or_eq",   "xor_eq", "sizeof", "alignof", "if",
        "while",    "for",      "switch", "typedef", "using",  "goto",   "default"};
    if (t_[i].k != kind::identifier) return false;
    for (std::string_view w : words)
      if (text(i) == w) return true;
    return false;
  }
  bool ends_postfix(std::size_t i) const {
    const token& t = t_[i];
    if (t.k == kind::identifier) return !keyword(i);
    return t.k == kind::punct && (ch(i) == ')' || ch(i) == ']' || (ch(i) == '>' && !arrow_head(i)));
  }

  // The opener matching the closer at i, scanning back; npos if none.
  std::size_t match_back(std::size_t i) const {
    std::vector<char> stack{ch(i)};
    while (i-- > 0) {
      const char c = ch(i);
      if (closer(c)) {
        stack.push_back(c);
      } else if (opener(c)) {
        const char want = stack.back() == ')' ? '(' : stack.back() == ']' ? '[' : '{';
        if (c != want) return std::string_view::npos;
        stack.pop_back();
        if (stack.empty()) return i;
      } else if (c == ';' && stack.size() == 1) {
        return std::string_view::npos;
      }
    }
    return std::string_view::npos;
  }
  // The '<' opening the template arguments closed by the '>' at i.
  std::size_t match_angle_back(std::size_t i) const {
    int depth = 0;
    for (;; --i) {
      const char c = ch(i);
      if (c == '>' && !arrow_head(i)) {
        ++depth;
      } else if (c == '<') {
        if (--depth == 0) return i;
      } else if (closer(c)) {
        i = match_back(i);
        if (i == std::string_view::npos) return i;
      } else if (c == ';' || c == '{' || c == '}' || c == '(' || c == '[') {
        return std::string_view::npos;
      }
      if (i == 0) return std::string_view::npos;
    }
  }

  // The first token of the postfix expression ending at token j (the kernel
  // before '<<<'); npos if there is none.
  std::size_t kernel_start(std::size_t j) const {
    for (;;) {
      if (punct(j, ')') || punct(j, ']')) {
        const bool call = punct(j, ')');
        j = match_back(j);
        if (j == std::string_view::npos) return j;
        if (j > 0 && ends_postfix(j - 1)) {
          --j;
          continue;
        }
        return call ? j : std::string_view::npos;
      }
      if (punct(j, '>') && !arrow_head(j)) {
        j = match_angle_back(j);
        if (j == std::string_view::npos || j == 0 || t_[j - 1].k != kind::identifier) return std::string_view::npos;
        --j;
      }
      if (t_[j].k != kind::identifier || keyword(j)) return std::string_view::npos;
      std::size_t p = j;  // the identifier; what may stand before it
      if (p > 0 && is(p - 1, "template")) --p;
      if (p >= 2 && scope_op(p - 1)) {
        if (p >= 3 && ends_postfix(p - 3) && !punct(p - 3, ')') && !punct(p - 3, ']')) {
          j = p - 3;
          continue;
        }
        return p - 2;  // ::name
      }
      if (p >= 1 && punct(p - 1, '.')) {
        if (p < 2) return std::string_view::npos;
        j = p - 2;
        continue;
      }
      if (p >= 2 && arrow_head(p - 1)) {
        if (p < 3) return std::string_view::npos;
        j = p - 3;
        continue;
      }
      return p;
    }
  }

  // Whether the '{' at i opens a namespace (or an extern "C" block).
  bool opens_namespace(std::size_t i) const {
    if (i >= 2 && t_[i - 1].k == kind::literal && is(i - 2, "extern")) return true;
    std::size_t k = i;
    while (k > 0 && (t_[k - 1].k == kind::identifier || punct(k - 1, ':')) && !is(k - 1, "namespace")) --k;
    return k > 0 && is(k - 1, "namespace");
  }

  // Whether the '<' at i opens template arguments closed before end.
  bool template_angle(std::size_t i, std::size_t end) const {
    if (i == 0 || t_[i - 1].k != kind::identifier || keyword(i - 1)) return false;
    if (touch(i) && (punct(i + 1, '<') || punct(i + 1, '='))) return false;
    int depth = 0, nest = 0;
    for (std::size_t k = i; k < end; ++k) {
      const char c = ch(k);
      if (opener(c)) ++nest;
      if (closer(c) && --nest < 0) return false;
      if (nest > 0) continue;
      if (c == '<') ++depth;
      if (c == '>' && !arrow_head(k) && --depth == 0) return true;
      if (c == ';' || c == '{' || c == '}') return false;
    }
    return false;
  }

  // The values between <<< and >>>: top-level commas, outside template
  // arguments, plus one.
  int config_values(std::size_t begin, std::size_t end) const {
    if (begin == end) return 0;
    int values = 1, nest = 0, angle = 0;
    for (std::size_t k = begin; k < end; ++k) {
      const char c = ch(k);
      if (opener(c)) ++nest;
      if (closer(c)) --nest;
      if (nest > 0) continue;
      if (c == '<' && template_angle(k, end)) ++angle;
      if (c == '>' && angle > 0 && !arrow_head(k)) --angle;
      if (c == ',' && angle == 0) ++values;
    }
    return values;
  }

  // The name a __global__ declaration at token i declares: the identifier
  // before the first '(' of its declarator (before its template arguments,
  // for an explicit specialization).
  void kernel_declared(std::size_t i) {
    int nest = 0;
    for (std::size_t k = i + 1; k < t_.size(); ++k) {
      const char c = ch(k);
      if (nest == 0 && (is(k, "__attribute__") || is(k, "alignas") || is(k, "__declspec") || is(k, "decltype") ||
                        is(k, bounds_marker.marker))) {
        k = attribute_end(k);
        continue;
      }
      if (nest == 0 && (c == ';' || c == '{' || c == '=')) return;
      if (nest == 0 && c == '(') {
        std::size_t n = k - 1;
        if (punct(n, '>') && !arrow_head(n)) {
          n = match_angle_back(n);
          if (n == std::string_view::npos || n == 0) return;
          --n;
        }
        if (t_[n].k == kind::identifier) kernels_.insert(text(n));
        return;
      }
      if (opener(c)) ++nest;
      if (closer(c) && --nest < 0) return;
    }
  }

  // The registration of the kernel a declaration declares, after the
  // declaration (see the top of the file), whose __global__ marker is token
  // i. Nothing for a template's pattern, an explicit instantiation
  // declaration (extern template), a declaration the step does not follow
  // (several declarators, a function-try-block) or a name that is not a
  // plain declarator.
  void register_kernel(std::size_t i, std::vector<edit>& edits) {
    std::size_t b = i;  // the declaration's first token
    while (b > 0 && !punct(b - 1, ';') && !punct(b - 1, '{') && !punct(b - 1, '}')) --b;
    for (std::size_t k = b; k < i; ++k)
      if (is(k, "template") && ((punct(k + 1, '<') && !punct(k + 2, '>')) || (k > 0 && is(k - 1, "extern")))) return;
    std::string bound = "0";
    int nest = 0;
    std::size_t open = std::string_view::npos;
    for (std::size_t k = i + 1; k < t_.size(); ++k) {
      const char c = ch(k);
      if (nest == 0 && is(k, bounds_marker.marker) && punct(k + 1, '(')) {
        const std::size_t e = attribute_end(k);
        std::size_t v = k + 2;
        for (int d = 0; v < e && !(d == 0 && punct(v, ',')); ++v) {
          if (opener(ch(v))) ++d;
          if (closer(ch(v))) --d;
        }
        bound = "(" + std::string(s_.substr(t_[k + 2].begin, t_[v - 1].end - t_[k + 2].begin)) + ")";
        k = e;
        continue;
      }
      if (nest == 0 && (is(k, "__attribute__") || is(k, "alignas") || is(k, "__declspec") || is(k, "decltype"))) {
        k = attribute_end(k);
        continue;
      }
      if (nest == 0 && (c == ';' || c == '{' || c == '=')) return;
      if (nest == 0 && c == '(') {
        open = k;
        break;
      }
      if (opener(c)) ++nest;
      if (closer(c) && --nest < 0) return;
    }
    if (open == std::string_view::npos || open == 0) return;
    // The declarator's name: an identifier, its template arguments, its
    // qualifiers.
    std::size_t n = open - 1;
    if (punct(n, '>') && !arrow_head(n)) {
      n = match_angle_back(n);
      if (n == std::string_view::npos || n == 0) return;
      --n;
    }
    if (t_[n].k != kind::identifier || keyword(n) || is(n, "operator")) return;
    while (n >= 3 && scope_op(n - 1) && t_[n - 3].k == kind::identifier && touch(n - 3)) n -= 3;  // ns::name
    if (n >= 2 && scope_op(n - 1)) n -= 2;                                                        // ::name
    const std::string name(s_.substr(t_[n].begin, t_[open - 1].end - t_[n].begin));
    // The parameters, without their default arguments.
    std::string params;
    std::size_t k = open + 1;
    for (nest = 0; k < t_.size(); ++k) {
      const char c = ch(k);
      if (closer(c) && nest == 0) break;
      if (opener(c)) ++nest;
      if (closer(c)) --nest;
      if (nest == 0 && c == '=') {  // skip to the next parameter
        int d = 0, angle = 0;
        for (; k < t_.size(); ++k) {
          const char e = ch(k);
          if (opener(e)) ++d;
          if (closer(e) && --d < 0) break;
          if (d == 0 && e == '<' && template_angle(k, t_.size())) ++angle;
          if (d == 0 && e == '>' && angle > 0 && !arrow_head(k)) --angle;
          if (d == 0 && angle == 0 && e == ',') break;
        }
        if (k == t_.size() || punct(k, ')')) break;
      }
      if (k == open + 1 || t_[k - 1].end != t_[k].begin) params += ' ';  // '::' stays one
      params += text(k);
    }
    if (!punct(k, ')')) return;
    // The declaration's end: its ';' or its body's '}'.
    for (nest = 0, ++k; k < t_.size(); ++k) {
      const char c = ch(k);
      if (nest == 0 && (c == ';' || c == '{' || c == '=' || c == ',' || is(k, "try"))) break;
      if (opener(c)) ++nest;
      if (closer(c) && --nest < 0) return;
    }
    if (k == t_.size() || !(punct(k, ';') || punct(k, '{'))) return;
    // A declaration without a body registers only as an explicit
    // instantiation: a kernel declared here may be defined in no file the
    // program links (nvcc takes that while nothing uses it), and the file
    // that defines it registers it.
    if (punct(k, ';')) {
      bool instantiation = false;
      for (std::size_t t = b; t < i; ++t) instantiation = instantiation || (is(t, "template") && !punct(t + 1, '<'));
      if (!instantiation) return;
    }
    if (punct(k, '{')) {
      int d = 0;
      for (; k < t_.size(); ++k) {
        if (punct(k, '{')) ++d;
        if (punct(k, '}') && --d == 0) break;
      }
      if (k == t_.size()) return;
    }
    const std::size_t end = t_[k].end;
    edits.push_back({end, 0,
                     " [[maybe_unused]] static const bool zivirad_kernel_" + std::to_string(++kernel_count_) +
                         " = ::zivirad::hostrt::detail::register_global_kernel(static_cast<void (*)(" + params +
                         ")>(&" + name + "), " + bound + ");" + resume(end)});
  }

  // The last identifier of the kernel written in [from, to) when it is a
  // name (qualified, with template arguments or not); empty otherwise (a
  // call, a dereference, a member).
  std::string_view launched_name(std::size_t from, std::size_t to) const {
    std::string_view name;
    int angle = 0;
    for (std::size_t k = from; k < to; ++k) {
      if (angle > 0) {
        if (punct(k, '<')) ++angle;
        if (punct(k, '>') && !arrow_head(k)) --angle;
        continue;
      }
      if (t_[k].k == kind::identifier) {
        name = text(k);
      } else if (punct(k, '<') && k > from && t_[k - 1].k == kind::identifier) {
        ++angle;
      } else if (!punct(k, ':')) {
        return {};
      }
    }
    return name == "template" ? std::string_view() : name;
  }

  bool launch(std::size_t i, bool at_namespace, std::vector<edit>& edits) {
    const std::size_t chevron = t_[i].begin;
    const std::size_t k0 = i > 0 ? kernel_start(i - 1) : std::string_view::npos;
    if (k0 == std::string_view::npos) return error(chevron, "expected a kernel before '<<<'");
    // The closing >>>: the last three of a run of '>' at depth 0 (the others
    // close template arguments).
    std::size_t close = std::string_view::npos;
    int nest = 0;
    for (std::size_t k = i + 3; k < t_.size(); ++k) {
      const char c = ch(k);
      if (opener(c)) ++nest;
      if (closer(c) && --nest < 0) break;
      if (nest > 0) continue;
      if (c == ';') break;
      if (is_run(k, '<', 3)) return error(t_[k].begin, "'<<<' inside the launch configuration of another launch");
      if (c == '>' && !arrow_head(k)) {
        std::size_t n = k;
        while (n + 1 < t_.size() && touch(n) && punct(n + 1, '>')) ++n;
        if (n - k + 1 >= 3) {
          close = n - 2;
          break;
        }
        k = n;
      }
    }
    if (close == std::string_view::npos) return error(chevron, "'<<<' without a matching '>>>'");
    const int values = config_values(i + 3, close);
    if (values < 2 || values > 4)
      return error(chevron,
                   "a launch takes 2 to 4 values between '<<<' and '>>>' (grid, block, shared bytes, stream), not " +
                       std::to_string(values));
    const std::size_t open = close + 3;
    if (!punct(open, '(')) return error(t_[close].begin, "expected '(' and the kernel's arguments after '>>>'");
    nest = 0;
    std::size_t k = open;
    for (; k < t_.size(); ++k) {
      if (opener(ch(k))) ++nest;
      if (closer(ch(k)) && --nest == 0) break;
    }
    if (k == t_.size() || !punct(k, ')')) return error(t_[open].begin, "unbalanced '(' in the kernel's arguments");

    std::string name;
    for (std::size_t n = k0; n < i; ++n) {
      if (n > k0 && t_[n - 1].end != t_[n].begin) name += ' ';
      for (char c : text(n)) {
        if (c == '"' || c == '\\') name += '\\';
        name += c;
      }
    }
    // The kernel, the configuration and the arguments keep their lines and
    // columns: after each insertion a line marker resumes the user's line,
    // and spaces the column.
    const std::size_t at = t_[k0].begin;
    const std::string kernel(s_.substr(at, t_[i - 1].end - at));
    const std::string capture = at_namespace ? "[]" : "[&]";  // none at namespace scope
    // The call copies what the kernel expression names (a pointer to a
    // kernel, say): a launch held for its stream's turn outlives the scope.
    const std::string call_capture = at_namespace ? "[]" : "[=]";
    std::string prefix =
        "::zivirad::hostrt::detail::chevron_kernel(\"" + name + "\", " + call_capture + "(auto&&... zivirad_args) {";
    // A name no __global__ declaration declared must be a variable (a
    // pointer to a kernel), not a function: a host or device function is not
    // launched, as with nvcc. The assertion's condition (where the compiler
    // says it failed) and its copy of the kernel start at the kernel's
    // column.
    const std::string_view launched = launched_name(k0, i);
    if (!launched.empty() && kernels_.count(launched) == 0)
      prefix += "static_assert(::zivirad::hostrt::detail::" + resume(at) + "launchable<decltype(" + resume(at) +
                kernel + ")>, \"'" + std::string(launched) +
                "' is not a __global__ function: only a kernel is launched with <<<>>>\");";
    edits.push_back({at, 0, prefix + resume(at)});
    // Its address for a signature, for its attributes (kernel_address).
    edits.push_back(
        {chevron, 3,
         "(zivirad_args...);}, " + capture +
             "(auto zivirad_fp) -> decltype(::zivirad::hostrt::detail::kernel_address(zivirad_fp, " + kernel +
             ", ::zivirad::hostrt::detail::address_exact{})) { return "
             "::zivirad::hostrt::detail::kernel_address(zivirad_fp, " +
             kernel + ", ::zivirad::hostrt::detail::address_exact{}); }).configure(" + resume(chevron + 3)});
    edits.push_back({t_[close].begin, 3, ")  "});
    braced_arguments(open, k, capture, edits);
    return true;
  }

  // Each argument that is a braced list, between the parentheses at open and
  // close, becomes a braced_argument that copy-initialises the kernel's
  // parameter from the braces as written.
  void braced_arguments(std::size_t open, std::size_t close, const std::string& capture, std::vector<edit>& edits) {
    for (std::size_t k = open + 1; k < close; ++k) {
      const std::size_t first = k;
      int nest = 0;
      for (; k < close; ++k) {
        if (opener(ch(k))) ++nest;
        if (closer(ch(k))) --nest;
        if (nest == 0 && punct(k, ',')) break;
      }
      // [first, k): one argument; braced when it is one {...}.
      if (!punct(first, '{') || !punct(k - 1, '}') || match_back(k - 1) != first) continue;
      edits.push_back({t_[first].begin, 0,
                       "::zivirad::hostrt::detail::braced_argument(" + capture +
                           "(auto zivirad_type) -> typename decltype(zivirad_type)::type { return " +
                           resume(t_[first].begin)});
      edits.push_back({t_[k - 1].end, 0, "; })" + resume(t_[k - 1].end)});
    }
  }

  // The last token of the attribute at k (its closing parenthesis, or k
  // itself where no arguments follow).
  std::size_t attribute_end(std::size_t k) const {
    if (!punct(k + 1, '(')) return k;
    int d = 0;
    std::size_t n = k + 1;
    for (; n < t_.size(); ++n) {
      if (punct(n, '(')) ++d;
      if (punct(n, ')') && --d == 0) break;
    }
    return n;
  }

  // The name of each declarator of the declaration whose specifiers start at
  // token `from`, with the token that ends it (',', ';' or '='), until ';'.
  struct declarator {
    std::size_t id, end;
  };
  std::vector<declarator> declarators(std::size_t from) const {
    std::vector<declarator> out;
    std::size_t id = std::string_view::npos;
    int nest = 0;
    for (std::size_t k = from; k < t_.size(); ++k) {
      const char c = ch(k);
      if (nest == 0 && (is(k, "__attribute__") || is(k, "alignas") || is(k, "__declspec"))) {
        k = attribute_end(k);
        continue;
      }
      if (opener(c)) ++nest;
      if (closer(c)) {
        if (--nest < 0) break;
        continue;
      }
      if (nest > 0) continue;
      if (t_[k].k == kind::identifier) id = k;
      if (c == ',' || c == ';' || c == '=') {
        if (id != std::string_view::npos) out.push_back({id, k});
        id = std::string_view::npos;
        if (c == ';') break;
        if (c == '=') {  // skip the initializer
          int d = 0;
          for (++k; k < t_.size(); ++k) {
            if (opener(ch(k))) ++d;
            if (closer(ch(k))) --d;
            if (d == 0 && (punct(k, ',') || punct(k, ';'))) break;
          }
          if (punct(k, ';')) break;
        }
      }
    }
    return out;
  }

  // __shared__ ... name...; in a function: see the top of the file.
  bool static_shared(std::size_t i, bool at_namespace, std::vector<edit>& edits) {
    const std::size_t marker = t_[i].begin, marker_length = t_[i].end - t_[i].begin;
    const std::size_t resume_at = column(marker) + written_marker_length;  // the user's column after __shared__
    if (at_namespace) {
      edits.push_back({marker, marker_length, "static thread_local" + resume(t_[i].end, resume_at)});
      return true;
    }
    const std::vector<declarator> ds = declarators(i + 1);
    if (ds.empty()) return error(t_[i].begin, "a __shared__ declaration without a name");
    for (const declarator& d : ds)
      if (punct(d.end, '='))
        return error(t_[d.end].begin,
                     "initializer not allowed for __shared__ variable '" + std::string(text(d.id)) + "'");
    if (i > 0 && is(i - 1, "static")) edits.push_back({t_[i - 1].begin, t_[i - 1].end - t_[i - 1].begin, "      "});
    const std::string n = std::to_string(++shared_count_);
    const std::string type = "zivirad_shared_" + n, slot = "zivirad_shared_slot_" + n;
    edits.push_back({marker, marker_length, "struct " + type + " {" + resume(t_[i].end, resume_at)});
    std::string after = "}; static thread_local ::zivirad::hostrt::detail::shared_slot " + slot + ";";
    for (const declarator& d : ds) {
      const std::string name(text(d.id));
      after +=
          " auto& " + name + " = ::zivirad::hostrt::detail::block_shared<" + type + ">(" + slot + ")." + name + ";";
    }
    edits.push_back({t_[ds.back().end].end, 0, after});
    return true;
  }

  // __device__, __constant__ or __managed__ at token i: spaces as wide as
  // the qualifier, or, for the first of them in the declaration of a
  // variable at namespace scope that is device memory (not __managed__, not
  // const, constexpr, extern, inline, thread_local or a template's), the
  // section of the device variables.
  void device_qualifier(std::size_t i, bool at_namespace, std::vector<edit>& edits) {
    const qualifier_marker& q = is(i, device_marker.marker)     ? device_marker
                                : is(i, constant_marker.marker) ? constant_marker
                                                                : managed_marker;
    const std::size_t at = t_[i].begin;
    std::string text(q.written, ' ');
    if (at_namespace && i >= device_declaration_end_ && device_variable(i)) {
      text = device_variables + resume(t_[i].end, column(at) + q.written);
    }
    edits.push_back({at, t_[i].end - at, text});
  }

  // Whether the declaration with a qualifier marker at token i declares a
  // variable that is device memory; remembers where the declaration ends.
  bool device_variable(std::size_t i) {
    std::size_t b = i;  // the declaration's first token
    while (b > 0 && !punct(b - 1, ';') && !punct(b - 1, '{') && !punct(b - 1, '}')) --b;
    bool variable = false;
    int nest = 0, angle = 0;  // angle: template arguments of the type, std::pair<int, int> f();
    std::size_t k = b;
    for (; k < t_.size(); ++k) {
      const char c = ch(k);
      if (nest == 0 && (is(k, "__attribute__") || is(k, "alignas") || is(k, "__declspec") || is(k, "decltype"))) {
        k = attribute_end(k);
        continue;
      }
      if (nest == 0 && !variable && c == '<' && k > 0 && t_[k - 1].k == kind::identifier) ++angle;
      if (nest == 0 && !variable && c == '>' && angle > 0) {
        --angle;
        continue;
      }
      if (nest == 0 && !variable && angle == 0) {
        if (c == '(') {
          // A function, unless the parenthesis groups a declarator: (*name).
          if (!(punct(k + 1, '*') || punct(k + 1, '&'))) break;
          variable = true;
        }
        if (c == ';' || c == '=' || c == ',' || c == '[' || c == '{') variable = true;
      }
      if (nest == 0 && (c == ';' || (c == '{' && !variable))) break;
      if (opener(c)) ++nest;
      if (closer(c) && --nest < 0) break;
    }
    device_declaration_end_ = k;
    if (!variable) return false;
    for (std::size_t n = b; n < k; ++n) {
      if (is(n, managed_marker.marker) || is(n, "const") || is(n, "constexpr") || is(n, "extern") || is(n, "inline") ||
          is(n, "thread_local") || is(n, "template") || is(n, "typedef") || is(n, "using"))
        return false;
      if (punct(n, '=') || punct(n, '{') || punct(n, '(')) break;  // the initializer's or declarator's own
    }
    return true;
  }

  // extern __shared__ ... name[] ...;: a reference to the buffer,
  // thread-local at namespace scope.
  void dynamic_shared(std::size_t i, bool at_namespace, std::vector<edit>& edits) {
    edits.push_back({t_[i].begin, t_[i + 1].end - t_[i].begin,
                     (at_namespace ? "static thread_local" : "") +
                         resume(t_[i + 1].end, column(t_[i + 1].begin) + written_marker_length)});
    for (const declarator& d : declarators(i + 2)) {
      const bool array = punct(d.id + 1, '[');
      edits.push_back({t_[d.id].begin, 0, array ? "(&" : "&"});
      if (array) edits.push_back({t_[d.id].end, 0, ")"});
      edits.push_back(
          {t_[d.end].begin, 0,
           " = reinterpret_cast<decltype(" + std::string(text(d.id)) + ")>(*::" + dynamic_shared_pointer + ")"});
    }
  }

  // The user's line of the text at offset at, and the marker that names it
  // (null before the first). Offsets asked for mostly grow: the line is
  // counted on from the last one asked for.
  std::pair<long, const line_marker*> line_of(std::size_t at) const {
    const auto next = std::upper_bound(markers_.begin(), markers_.end(), at,
                                       [](std::size_t a, const line_marker& m) { return a < m.next_line; });
    const line_marker* m = next == markers_.begin() ? nullptr : &*(next - 1);
    const std::size_t from = m == nullptr ? 0 : m->next_line;
    if (m != cached_marker_ || at < cached_at_ || cached_at_ < from) {
      cached_marker_ = m;
      cached_at_ = from;
      cached_line_ = m == nullptr ? 1 : m->line;
    }
    cached_line_ += std::count(s_.begin() + cached_at_, s_.begin() + at, '\n');
    cached_at_ = at;
    return {cached_line_, m};
  }

  // The user's column of offset at: its column in the text, less what the
  // markers before it on its line are wider than __shared__ and __global__.
  std::size_t column(std::size_t at) const {
    const std::size_t bol = at == 0 ? std::string_view::npos : s_.rfind('\n', at - 1);
    const std::size_t from = bol == std::string_view::npos ? 0 : bol + 1;
    std::size_t col = at - from + 1;
    const std::string_view line = s_.substr(from, at - from);
    for (const qualifier_marker& m : markers)
      for (std::size_t p = line.find(m.marker); p != std::string_view::npos; p = line.find(m.marker, p + 1))
        col -= m.marker.size() - m.written;
    return col;
  }

  // A new line that the compiler takes for the user's line of offset at,
  // spaced to column col (by default at's own).
  std::string resume(std::size_t at, std::size_t col = 0) const {
    const auto [line, m] = line_of(at);
    if (col == 0) col = column(at);
    std::string out = "\n# " + std::to_string(line) + " ";
    if (m != nullptr) {
      out += m->spelled;
    } else {
      out += '"';
      for (char c : fallback_) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
    out += '\n';
    out.append(col - 1, ' ');
    return out;
  }

  bool error(std::size_t at, const std::string& message) const {
    const auto [line, m] = line_of(at);
    const std::string file = m != nullptr ? m->file : std::string(fallback_);
    std::fprintf(stderr, "%s:%ld:%zu: error: %s\n", file.c_str(), line, column(at), message.c_str());
    return false;
  }

  std::string_view s_;
  std::string_view fallback_;
  std::vector<token> t_;
  std::vector<line_marker> markers_;
  std::unordered_set<std::string_view> kernels_;  // the names __global__ declarations declare
  int shared_count_ = 0;
  int kernel_count_ = 0;
  std::size_t device_declaration_end_ = 0;              // the last declaration device_variable looked at
  mutable const line_marker* cached_marker_ = nullptr;  // line_of's last answer
  mutable std::size_t cached_at_ = 0;
  mutable long cached_line_ = 1;
};

}  // namespace

namespace {

// ---- the commands ----

// Runs args (the first found on PATH); with out non-null its standard output
// is read into *out. Returns the exit status, 1 for a signal or a failed start.
int run(const std::vector<std::string>& args, std::string* out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fd[2] = {-1, -1};
  if (out != nullptr) {
    if (pipe(fd) != 0) {
      std::perror("zivirad-cu: pipe");
      return 1;
    }
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    posix_spawn_file_actions_addclose(&actions, fd[0]);
    posix_spawn_file_actions_addclose(&actions, fd[1]);
  }
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) close(fd[1]);
  if (e != 0) {
    std::fprintf(stderr, "zivirad-cu: cannot run %s: %s\n", argv[0], std::strerror(e));
    if (out != nullptr) close(fd[0]);
    return 1;
  }
  if (out != nullptr) {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = read(fd[0], buf, sizeof buf);
      if (n > 0) {
        out->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(fd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Options whose value is the next argument, among those the steps drop or change.
bool dependency_option(std::string_view a) { return a == "-MF" || a == "-MT" || a == "-MQ"; }
bool dependency_flag(std::string_view a) { return a == "-MD" || a == "-MMD" || a == "-MP"; }
bool include_option(std::string_view a) { return a == "-include" || a == "-imacros"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: zivirad-cu <compiler> <flags...> -c <file.cu> -o <object>\n");
    return 2;
  }
  const std::vector<std::string> cmd(argv + 1, argv + argc);
  std::size_t input = std::string::npos;
  std::string object;
  for (std::size_t i = 0; i + 1 < cmd.size(); ++i) {
    if (cmd[i] == "-c" && cmd[i + 1][0] != '-') input = i + 1;
    if (cmd[i] == "-o") object = cmd[i + 1];
  }
  if (input == std::string::npos || !ends_with(cmd[input], ".cu")) {
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "zivirad-cu: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  if (object.empty()) {
    const std::size_t slash = cmd[input].rfind('/');
    object = cmd[input].substr(slash == std::string::npos ? 0 : slash + 1) + ".o";
  }

  // The preprocessed text, on standard output; the depfile, if asked for,
  // names the user's files.
  std::vector<std::string> pre;
  bool depfile = false, target = false;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    if (cmd[i] == "-o") {
      ++i;
      continue;
    }
    depfile = depfile || cmd[i] == "-MD" || cmd[i] == "-MMD";
    target = target || cmd[i] == "-MT" || cmd[i] == "-MQ";
    if (cmd[i] == "-c") {
      pre.insert(pre.end(), {"-include", prelude, "-E"});
    } else {
      pre.push_back(cmd[i]);
    }
  }
  if (depfile && !target) pre.insert(pre.end(), {"-MT", object});
  std::string text;
  if (const int rc = run(pre, &text); rc != 0) return rc;

  std::vector<edit> edits;
  if (!rewriter(text, cmd[input]).run(edits)) return 1;
  std::string out;
  out.reserve(text.size() + edits.size() * 64);
  std::size_t from = 0;
  for (const edit& e : edits) {
    out.append(text, from, e.at - from);
    out += e.text;
    from = e.at + e.length;
  }
  out.append(text, from, std::string::npos);

  const std::string ii = (ends_with(object, ".o") ? object.substr(0, object.size() - 2) : object) + ".ii";
  std::FILE* f = std::fopen(ii.c_str(), "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "zivirad-cu: cannot write %s: %s\n", ii.c_str(), std::strerror(errno));
    return 1;
  }

  // The compile of the rewritten text, without the steps preprocessing did.
  std::vector<std::string> compile;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    if (dependency_option(cmd[i]) || include_option(cmd[i])) {
      ++i;
    } else if (dependency_flag(cmd[i])) {
    } else if (i == input) {
      // Narrowing in braces is an error, as nvcc makes it.
      compile.insert(compile.end(), {"-Werror=narrowing", "-x", "c++-cpp-output", ii});
    } else {
      compile.push_back(cmd[i]);
    }
  }
  // The rewritten text stays beside the object where the compile failed, or
  // with ZIVIRAD_CU_KEEP set.
  const int rc = run(compile, nullptr);
  if (rc == 0 && std::getenv("ZIVIRAD_CU_KEEP") == nullptr) std::remove(ii.c_str());
  return rc;
}
