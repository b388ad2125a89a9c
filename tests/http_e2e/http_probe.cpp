// Runs one download and prints what came back, for the download tests (natively and under
// wine): "status N", "etag V", "last_modified V" ("-" when absent), "bytes N", "sha256 HEX";
// or "error TEXT" with exit code 1.
//
//   kesp_http_probe URL [--etag V] [--last-modified V] [--key V] [--limit BYTES] [--timeout-ms MS]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/crypto/sha256.hpp"
#include "windows/http/http.hpp"

namespace {

void print_line(std::string_view name, std::string_view value) {
  std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
              static_cast<int>(value.size()), value.data());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kesp_http_probe URL [--etag V] [--last-modified V] [--key V] "
                         "[--limit BYTES] [--timeout-ms MS]\n");
    return 2;
  }
  kesp::windows::http::DownloadJob job;
  job.url = argv[1];
  std::uint64_t limit = 16777216;
  std::chrono::milliseconds timeout{60000};
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--etag") {
      job.etag = value;
    } else if (flag == "--last-modified") {
      job.last_modified = value;
    } else if (flag == "--key") {
      job.auth_key = value;
    } else if (flag == "--limit") {
      limit = std::stoull(value);
    } else if (flag == "--timeout-ms") {
      timeout = std::chrono::milliseconds(std::stoll(value));
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const auto got = kesp::windows::http::download(job, limit, timeout);
  if (!got) {
    print_line("error", got.error());
    return 1;
  }
  print_line("status", std::to_string(got->status));
  print_line("etag", got->etag.value_or("-"));
  print_line("last_modified", got->last_modified.value_or("-"));
  print_line("bytes", std::to_string(got->body.size()));
  print_line("sha256", kesp::core::crypto::sha256_hex(got->body));
  return 0;
}
