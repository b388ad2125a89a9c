#pragma once

// The HTTPS downloader of the filter lists: one conditional GET per call, only over HTTPS.
// Blocking, on the caller's thread; no state is kept between calls. Errors are plain texts that
// the list side stores as the list's last error; none of them holds the auth key.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::windows::http {

// One download. `url` may hold "{auth_key}", which is replaced by `auth_key` (the plain key);
// without the placeholder a present key goes out as the Auth-Key header. `etag` and
// `last_modified` are the validators of the last 200 answer, for a conditional request.
struct DownloadJob {
  std::string url;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> auth_key;
};

// A download that got an answer: 200 with the (decoded) body, or 304 with none, and the
// answer's validators.
struct DownloadResponse {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// An https:// address split up: `host` without IPv6 brackets, `path` with the query and always
// starting with '/', `port` 443 when the address names none.
struct ParsedUrl {
  std::string host;
  std::string path;
  std::uint16_t port = 443;
};

[[nodiscard]] std::expected<ParsedUrl, std::string> check_url(std::string_view url);

// Downloads `job`: the body may hold at most `limit` bytes (after decoding), and the whole
// download, redirects included, must end within `timeout`.
[[nodiscard]] std::expected<DownloadResponse, std::string> download(
    const DownloadJob& job, std::uint64_t limit, std::chrono::milliseconds timeout);

}  // namespace kesp::windows::http
