// Hashing the largest program file that is checked (256 MiB) as the hash worker does, from the
// page cache (aim: 1 s), and the answer for an unchanged file, which is not read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/lists/hash_file.hpp"

namespace hash_file_bench {

namespace fs = std::filesystem;
namespace lists = kesp::core::lists;

// KESP_DRIVES at a temporary folder holding C:\big.exe of 256 MiB of varied bytes.
struct BigFile {
  // Any failed step aborts the process, so no benchmark can run on a missing or shorter file.
  BigFile() {
    std::string tmpl = (fs::temp_directory_path() / "kesp-hash-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer of tmpl, and
    // root can be set only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    fs::create_directories(root / "C");
    const std::string path = (root / "C" / "big.exe").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    std::vector<unsigned char> block(1 << 20);
    // The pattern repeats every 256 bytes and takes every byte value once, as 131 is odd: i = 2
    // gives 262, stored as 6.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131);
    for (int i = 0; i < 256; ++i) {
      // The first byte numbers the block from 0 to 255, so no two of the 256 blocks of 1 MiB are
      // equal.
      block[0] = static_cast<unsigned char>(i);
      // A short write counts as a failure too.
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        std::abort();
    }
    ::close(fd);
    // Has to be set before the first hash_file call, which is why both benchmarks call big_file()
    // first.
    setenv("KESP_DRIVES", root.c_str(), 1);
  }
  ~BigFile() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// Built on the first call and shared by both benchmarks; its destructor runs at normal process
// exit.
BigFile& big_file() {
  static BigFile file;
  return file;
}

void BM_HashFile256MiB(benchmark::State& state) {
  big_file();
  const lists::HashJob job{.path = "C:\\big.exe", .previous = {}};
  for (auto _ : state) {
    auto r = lists::hash_file(job);
    if (!r.sha256) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          (std::int64_t{256} << 20));
}

void BM_HashFileUnchanged(benchmark::State& state) {
  big_file();
  lists::HashJob job{.path = "C:\\big.exe", .previous = {}};
  const auto first = lists::hash_file(job);
  // The result of one untimed hash becomes the previous answer, with the size, time and digest
  // just found, so the file on disk still agrees with it.
  job.previous = kesp::core::model::FileHash{.path = job.path,
                                             .size = *first.size,
                                             .modified = first.modified,
                                             .sha256 = first.sha256,
                                             .error = {},
                                             .checked_at = {}};
  for (auto _ : state) {
    auto r = lists::hash_file(job);
    benchmark::DoNotOptimize(r);
  }
}

// A fixed count of three stops the library from choosing its own number of passes over the file.
BENCHMARK(BM_HashFile256MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HashFileUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace hash_file_bench
