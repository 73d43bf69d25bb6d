// The self-test runner's command line and run loop, kept apart from its table
// of routines so that it can be run with routines of a test's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zivirad::apps {

struct selftest {
  const char* name;
  void (*run)();
  // What --check compares the output with, line by line, or null. In a line,
  // "{x}" stands for any decimal number, "{0}" for 0.000 with or without a
  // minus sign, "{1}" for 1.000 give or take a unit in the last place.
  const char* expected = nullptr;
};

// Whether one line of output matches one expected line.
inline bool line_matches(const std::string& expected, const std::string& got) {
  std::size_t e = 0;
  std::size_t g = 0;
  auto number = [&](std::size_t* at) {  // -?digits(.digits)?
    const std::size_t start = *at;
    if (*at < got.size() && got[*at] == '-') ++*at;
    const std::size_t digits = *at;
    while (*at < got.size() && got[*at] >= '0' && got[*at] <= '9') ++*at;
    if (*at == digits) return std::string();
    if (*at + 1 < got.size() && got[*at] == '.' && got[*at + 1] >= '0' && got[*at + 1] <= '9') {
      ++*at;
      while (*at < got.size() && got[*at] >= '0' && got[*at] <= '9') ++*at;
    }
    return got.substr(start, *at - start);
  };
  while (e < expected.size()) {
    if (expected.compare(e, 3, "{x}") == 0 || expected.compare(e, 3, "{0}") == 0 ||
        expected.compare(e, 3, "{1}") == 0) {
      const char kind = expected[e + 1];
      const std::string n = number(&g);
      if (n.empty()) return false;
      if (kind == '0' && n != "0.000" && n != "-0.000") return false;
      if (kind == '1' && n != "0.999" && n != "1.000" && n != "1.001") return false;
      e += 3;
      continue;
    }
    if (g >= got.size() || got[g] != expected[e]) return false;
    ++e;
    ++g;
  }
  return g == got.size();
}

// Empty when text matches expected line by line, else what differs first.
inline std::string first_difference(const std::string& expected, const std::string& text) {
  std::size_t e = 0;
  std::size_t t = 0;
  for (int line = 1;; ++line) {
    if (e >= expected.size() && t >= text.size()) return std::string();
    const std::size_t en = expected.find('\n', e);
    const std::size_t tn = text.find('\n', t);
    const std::string want = e < expected.size() ? expected.substr(e, en - e) : std::string();
    const std::string got = t < text.size() ? text.substr(t, tn - t) : std::string();
    const std::string where = "line " + std::to_string(line) + ": ";
    if (e >= expected.size()) return where + "expected no more output, got \"" + got + "\"";
    if (t >= text.size()) return where + "expected \"" + want + "\", got the end of the output";
    if (!line_matches(want, got) || (en == std::string::npos) != (tn == std::string::npos)) {
      return where + "expected \"" + want + "\", got \"" + got + "\"";
    }
    e = en == std::string::npos ? expected.size() : en + 1;
    t = tn == std::string::npos ? text.size() : tn + 1;
  }
}

// What one run works with. The routines print to standard output; out must
// be the stream they print to, since its write errors are what is checked.
struct selftest_runner {
  const selftest* tests;
  std::size_t ntests;
  const char* const* writers;  // names of the routines that write under folder
  std::size_t nwriters;
  const char* folder;  // made before the first of them runs
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // --check runs this program too and compares what it prints with banner.
  std::string banner_program{};
  const char* banner = nullptr;
  // What --help prints after the usage line: what runs and what is written.
  const char* help = nullptr;

  const selftest* find(const char* name) const {
    for (std::size_t i = 0; i < ntests; ++i)
      if (std::strcmp(tests[i].name, name) == 0) return &tests[i];
    return nullptr;
  }

  bool writes_files(const selftest& t) const {
    for (std::size_t i = 0; i < nwriters; ++i)
      if (std::strcmp(writers[i], t.name) == 0) return true;
    return false;
  }

  void usage(std::FILE* to, const char* prog) const {
    std::fprintf(to, "usage: %s [--list | --help | [--check] NAME...]\n", prog);
  }

  // Runs t with out sent to a temporary file; false when that cannot be had.
  bool run_captured(const selftest& t, std::string* text) const {
    std::fflush(out);
    std::FILE* tmp = std::tmpfile();
    if (tmp == nullptr) return false;
    const int saved = ::dup(::fileno(out));
    if (saved < 0 || ::dup2(::fileno(tmp), ::fileno(out)) < 0) {
      if (saved >= 0) ::close(saved);
      std::fclose(tmp);
      return false;
    }
    t.run();
    std::fflush(out);
    ::dup2(saved, ::fileno(out));
    ::close(saved);
    std::rewind(tmp);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) text->append(buf, n);
    std::fclose(tmp);
    return true;
  }

  // The banner program's verdict: empty when it printed the banner and exited 0.
  std::string banner_difference() const {
    std::string command = "'";
    for (char c : banner_program) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "' 2>&1";
    std::fflush(out);
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return std::string("cannot run it: ") + std::strerror(errno);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int status = ::pclose(p);
    if (status != 0) return "exit status " + std::to_string(status >> 8) + " (" + text.substr(0, 200) + ")";
    return first_difference(banner, text);
  }

  // Flushes out; false (after a line on err) when what was written is lost.
  bool output_kept(const char* prog) const {
    const bool flushed = std::fflush(out) == 0;
    const int e = errno;
    if (flushed && !std::ferror(out)) return true;
    std::fprintf(err, "%s: cannot write standard output: %s\n", prog, flushed ? "write error" : std::strerror(e));
    return false;
  }

  int usage_error(const char* prog) const {
    usage(err, prog);
    return 2;
  }

  // Exit status: 0 when every routine asked for ran and all output was
  // written, 1 when output was lost or a routine could not run, 2 for a bad
  // command line (nothing runs then).
  int main(int argc, char** argv) const {
    const char* prog = argc > 0 ? argv[0] : "vureraru2-selftest";
    // A closed descriptor would be handed to the next file a routine opens,
    // and the output would land in that file.
    if (::fcntl(::fileno(out), F_GETFD) == -1) {
      std::fprintf(err, "%s: standard output is closed\n", prog);
      return 1;
    }
    const bool one = argc == 2;
    if (one && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      usage(out, prog);
      if (help != nullptr) std::fputs(help, out);
      return output_kept(prog) ? 0 : 1;
    }
    if (one && std::strcmp(argv[1], "--list") == 0) {
      for (std::size_t i = 0; i < ntests; ++i) std::fprintf(out, "%s\n", tests[i].name);
      return output_kept(prog) ? 0 : 1;
    }

    const bool check = argc >= 2 && std::strcmp(argv[1], "--check") == 0;
    std::vector<const selftest*> chosen;
    for (int i = check ? 2 : 1; i < argc; ++i) {
      const char* a = argv[i];
      if (a[0] == '-') {
        if (std::strcmp(a, "--check") == 0)
          std::fprintf(err, "%s: '--check' comes first, before the names\n", prog);
        else if (std::strcmp(a, "--list") == 0 || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
          std::fprintf(err, "%s: '%s' takes no other arguments\n", prog, a);
        else
          std::fprintf(err, "%s: unknown option '%s'\n", prog, a);
        return usage_error(prog);
      }
      const selftest* t = find(a);
      if (t == nullptr) {
        std::fprintf(err, "%s: no self-test named '%s' (see --list)\n", prog, a);
        return usage_error(prog);
      }
      chosen.push_back(t);
    }
    const bool all = chosen.empty();
    if (all)
      for (std::size_t i = 0; i < ntests; ++i) chosen.push_back(&tests[i]);

    enum { untried, made, failed } folder_state = untried;
    std::vector<const char*> not_run;
    std::vector<std::string> differing;  // with --check
    for (const selftest* t : chosen) {
      if (writes_files(*t)) {
        if (folder_state == untried) {
          std::error_code ec;
          std::filesystem::create_directories(folder, ec);
          folder_state = ec ? failed : made;
          if (ec) std::fprintf(err, "%s: cannot create %s: %s\n", prog, folder, ec.message().c_str());
        }
        if (folder_state == failed) {
          not_run.push_back(t->name);
          continue;
        }
      }
      if (check) {
        std::string text;
        if (!run_captured(*t, &text)) {
          std::fprintf(err, "%s: cannot capture the output of %s: %s\n", prog, t->name, std::strerror(errno));
          return 1;
        }
        const char* verdict = "ok     ";
        std::string why;
        if (t->expected == nullptr) {
          verdict = "ran    ";
          why = "no expected output to compare with";
        } else if (!(why = first_difference(t->expected, text)).empty()) {
          verdict = "DIFFERS";
          differing.push_back(t->name);
        }
        std::fprintf(out, "%s %s%s%s\n", verdict, t->name, why.empty() ? "" : ": ", why.c_str());
      } else {
        std::fprintf(out, "== %s\n", t->name);
        t->run();
      }
      if (!output_kept(prog)) return 1;
    }
    if (check && all && banner != nullptr) {
      const std::string why = banner_difference();
      const std::string name = std::filesystem::path(banner_program).filename().string() + " (banner)";
      if (!why.empty()) differing.push_back("banner");
      std::fprintf(out, "%s %s%s%s\n", why.empty() ? "ok     " : "DIFFERS", name.c_str(), why.empty() ? "" : ": ",
                   why.c_str());
    }

    const std::size_t ran = chosen.size() - not_run.size();
    if (not_run.empty()) {
      std::fprintf(out, "-- %zu self-test%s ran\n", ran, ran == 1 ? "" : "s");
    } else {
      std::string names;
      for (const char* n : not_run) names += std::string(names.empty() ? "" : ", ") + n;
      std::fprintf(out, "-- %zu of %zu self-tests ran; not run, for want of %s: %s\n", ran, chosen.size(), folder,
                   names.c_str());
    }
    if (check) {
      if (differing.empty()) {
        std::fprintf(out, "-- every output as expected\n");
      } else {
        std::string names;
        for (const std::string& n : differing) names += (names.empty() ? "" : ", ") + n;
        std::fprintf(out, "-- %zu differ%s from the expected output: %s\n", differing.size(),
                     differing.size() == 1 ? "s" : "", names.c_str());
      }
    }
    if (!output_kept(prog)) return 1;
    return not_run.empty() && differing.empty() ? 0 : 1;
  }
};

}  // namespace zivirad::apps
