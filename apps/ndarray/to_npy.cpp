// vureraru2-ndarray to-npy: one NumPy .npy file per record, all or none.
#include "commands.hpp"
#include "record_file.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>

namespace ndarray_tool {
namespace {

namespace fs = std::filesystem;

// NumPy (1.x) arrays have at most 32 dimensions.
constexpr std::size_t npy_max_dims = 32;

std::string file_stem(const std::string& path) {
  const fs::path p(path);
  const std::string stem = p.stem().string();
  return stem.empty() ? p.filename().string() : stem;
}

template <class T>
int to_npy(const std::string& path, const std::string& outdir, elem_type type, bool force) {
  std::error_code ec;
  fs::create_directories(outdir, ec);
  if (ec) return failure("cannot create the folder '" + outdir + "': " + ec.message());
  const std::string prefix = (fs::path(outdir) / file_stem(path)).string() + ".";
  std::deque<output_file> written;
  read_buffer<T> chunk(copy_chunk_bytes / sizeof(T));
  int records = 0;
  const int status = each_record<T>(path, &records, [&](record_file<T>& r) {
    const std::string name = prefix + std::to_string(r.index()) + ".npy";
    if (!force && fs::exists(name, ec)) return failure("'" + name + "' exists (use --force to replace it)");
    if (r.shape().size() > npy_max_dims) {
      return failure("record " + std::to_string(r.index()) + " has " + std::to_string(r.shape().size()) +
                     " dimensions; NumPy arrays have at most " + std::to_string(npy_max_dims));
    }
    std::vector<std::int64_t> shape;
    for (std::int64_t s : r.shape()) shape.push_back(s > 0 ? s : 0);
    if (shape.empty()) shape.push_back(0);
    const std::string header = npy_header(shape, type);
    std::string error;
    written.emplace_back();
    output_file& out = written.back();
    if (!out.open(name, &error) || !out.write(header.data(), header.size(), &error)) return failure(error);
    while (r.elements().left() > 0) {
      const std::size_t n = std::min(r.elements().left(), chunk.size());
      if (!r.elements().read(chunk.data(), n)) return exit_failed;
      if (!out.write(chunk.data(), n * sizeof(T), &error)) return failure(error);
    }
    if (!out.close(&error)) return failure(error);
    return 0;
  });
  if (status != exit_ok) return status;  // the temporaries go with `written`
  std::string error;
  if (!commit_all(written, force, &error)) return failure(error);
  for (const output_file& f : written) std::printf("%s\n", printable(f.path()).c_str());
  return finish_output(exit_ok);
}

}  // namespace

int run_to_npy(const std::string& path, const std::string& outdir, elem_type type, bool force) {
  return by_type(type, [&](auto t) { return to_npy<decltype(t)>(path, outdir, type, force); });
}

}  // namespace ndarray_tool
