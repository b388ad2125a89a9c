// Program details: rereading an unchanged file (one metadata query and a cache lookup; aim under
// 20 µs), and a first reading of a 256 MiB file against a plain read-and-hash of it from the page
// cache (aim: within 1.2 times).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/sha256.hpp"
#include "windows/details/details.hpp"

namespace details_bench {

namespace fs = std::filesystem;
namespace details = kesp::windows::details;

// A temporary folder with C:\big.exe (256 MiB, the largest hashed size) and C:\small.exe (128 KiB)
// under KESP_DRIVES.
struct Files {
  Files() {
    std::string tmpl = (fs::temp_directory_path() / "kesp-details-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    fs::create_directories(root / "C");
    write("big.exe", 256);
    write("small.exe", 0);
    setenv("KESP_DRIVES", root.c_str(), 1);
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // `mib` blocks of 1 MiB, or 128 KiB when 0; starts with "MZ" like a program.
  void write(const char* name, int mib) const {
    const std::string path = (root / "C" / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    std::vector<unsigned char> block(mib == 0 ? 128 * 1024 : 1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131);
    block[0] = 'M';
    block[1] = 'Z';
    for (int i = 0; i < (mib == 0 ? 1 : mib); ++i) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        std::abort();
    }
    ::close(fd);
  }
  fs::path root;
};

Files& files() {
  static Files f;
  return f;
}

void BM_RereadUnchanged(benchmark::State& state) {
  (void)files();
  details::DetailsCache cache;
  auto first = details::read_program_details_with("C:\\small.exe", details::system_calls(), cache);
  if (!first->sha256) state.SkipWithError("the file was not read");
  for (auto _ : state) {
    auto d = details::read_program_details_with("C:\\small.exe", details::system_calls(), cache);
    benchmark::DoNotOptimize(d.get());
  }
}
BENCHMARK(BM_RereadUnchanged);

void BM_FirstReading256MiB(benchmark::State& state) {
  (void)files();
  for (auto _ : state) {
    details::DetailsCache cache;
    auto d = details::read_program_details_with("C:\\big.exe", details::system_calls(), cache);
    if (!d->sha256) state.SkipWithError("not hashed");
    benchmark::DoNotOptimize(d.get());
  }
}
BENCHMARK(BM_FirstReading256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// The floor: open, read in 64 KiB blocks, SHA-256.
void BM_PlainReadAndHash256MiB(benchmark::State& state) {
  const std::string path = (files().root / "C" / "big.exe").string();
  std::vector<std::uint8_t> buffer(details::kHashBlock);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    kesp::core::crypto::Sha256 hasher;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
      hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    ::close(fd);
    benchmark::DoNotOptimize(hasher.finish());
  }
}
BENCHMARK(BM_PlainReadAndHash256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace details_bench
