// The self-test runner's command line and run loop, kept apart from its table
// of routines so that it can be run with routines of a test's own.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
};

// What one run works with. The routines print to standard output; out must
// be the stream they print to, since its write errors are what is checked.
struct selftest_runner {
  const selftest* tests;
  std::size_t ntests;
  const char* const* writers;  // names of the routines that write under folder
  std::size_t nwriters;
  const char* folder = "./test_scripts";
  std::FILE* out = stdout;
  std::FILE* err = stderr;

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
    std::fprintf(to, "usage: %s [--list | --help | NAME...]\n", prog);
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
      return output_kept(prog) ? 0 : 1;
    }
    if (one && std::strcmp(argv[1], "--list") == 0) {
      for (std::size_t i = 0; i < ntests; ++i) std::fprintf(out, "%s\n", tests[i].name);
      return output_kept(prog) ? 0 : 1;
    }

    std::vector<const selftest*> chosen;
    for (int i = 1; i < argc; ++i) {
      const char* a = argv[i];
      if (a[0] == '-') {
        if (std::strcmp(a, "--list") == 0 || std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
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
    if (argc <= 1)
      for (std::size_t i = 0; i < ntests; ++i) chosen.push_back(&tests[i]);

    enum { untried, made, failed } folder_state = untried;
    std::vector<const char*> not_run;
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
      std::fprintf(out, "== %s\n", t->name);
      t->run();
      if (!output_kept(prog)) return 1;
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
    if (!output_kept(prog)) return 1;
    return not_run.empty() ? 0 : 1;
  }
};

template <std::size_t N, std::size_t M>
int run_selftests(const selftest (&tests)[N], const char* const (&writers)[M], int argc, char** argv) {
  return selftest_runner{tests, N, writers, M}.main(argc, argv);
}

}  // namespace zivirad::apps
