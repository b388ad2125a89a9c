#pragma once

// The inside of the downloader: the portable rules (key in the address, headers, header values,
// size limit, redirects, error texts) over one small transport that sends a single GET and
// follows nothing. libcurl is the transport on POSIX systems, WinHTTP on Windows.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "windows/http/http.hpp"

namespace kesp::windows::http {

inline constexpr std::string_view kUserAgent = "kesp/" KESP_VERSION;
inline constexpr int kMaxRedirects = 5;
// Header values longer than this are treated as absent.
inline constexpr std::size_t kMaxHeaderValueBytes = 8192;
inline constexpr std::size_t kReadChunkBytes = 65536;

using Clock = std::chrono::steady_clock;

// Where a transport failed; the texts lead the error ("send: timed out").
enum class Step { open, timeouts, connect, request, send, response, read };
[[nodiscard]] std::string_view step_text(Step step);

enum class Reason {
  timed_out,
  not_resolved,
  cannot_connect,
  closed,
  certificate,
  invalid_response,
  https_to_http,
};
[[nodiscard]] std::string_view reason_text(Reason reason);
// The reason of a WinHTTP error code (GetLastError); none where the system's own text is used.
[[nodiscard]] std::optional<Reason> winhttp_reason(std::uint32_t code);
// The reason of a CURLcode; none where libcurl's own text is used.
[[nodiscard]] std::optional<Reason> curl_reason(int code);
// "{step}: {reason}".
[[nodiscard]] std::string failure_text(Step step, std::string_view reason);
[[nodiscard]] std::string failure_text(Step step, Reason reason);

struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};

// The address with the key put in, and the key that goes out as the Auth-Key header instead
// (when the address has no place for it).
struct KeyedAddress {
  std::string url;
  std::optional<std::string> header_key;
};
[[nodiscard]] std::expected<KeyedAddress, std::string> put_key(const DownloadJob& job);

// If-None-Match, If-Modified-Since, Auth-Key: in this order, only those present.
[[nodiscard]] std::expected<std::vector<Header>, std::string> request_headers(
    const DownloadJob& job, const std::optional<std::string>& header_key);
// "Name: value\r\n" per header.
[[nodiscard]] std::string header_text(const std::vector<Header>& headers);

// A response header value as kept: trailing NULs and surrounding white space removed; absent
// when longer than 8 KiB, empty, or holding a line break.
[[nodiscard]] std::optional<std::string> header_value(std::string_view raw);

// "the download is larger than {limit in whole MiB} MB".
[[nodiscard]] std::string too_large_text(std::uint64_t limit);

// A body that refuses to grow beyond its limit (checked after each chunk).
class Body {
 public:
  explicit Body(std::uint64_t limit) : limit_(limit) {}
  // False once the body holds more than the limit; the bytes are then dropped.
  bool append(std::string_view chunk);
  [[nodiscard]] bool too_large() const { return too_large_; }
  [[nodiscard]] std::string take() { return std::move(data_); }

 private:
  std::uint64_t limit_;
  bool too_large_ = false;
  std::string data_;
};

// "https://host:port/path", IPv6 hosts in brackets.
[[nodiscard]] std::string url_text(const ParsedUrl& url);
// The absolute address a Location header names, relative ones resolved against `base`.
[[nodiscard]] std::string resolve_location(const ParsedUrl& base, std::string_view location);

struct Request {
  ParsedUrl url;
  std::vector<Header> headers;
  std::uint64_t limit = 0;
  // The end of the whole download; each transport call gets what is left of it.
  Clock::time_point deadline;
};

// One answer: a 200 with its body, any other status without; `location` for redirects.
struct Answer {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> location;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One GET, no redirect followed; an error is the final text ("send: timed out").
  [[nodiscard]] virtual std::expected<Answer, std::string> get(const Request& request) = 0;
};

// The platform's transport (libcurl or WinHTTP).
[[nodiscard]] std::unique_ptr<Transport> system_transport();

// `download` over the given transport and clock.
[[nodiscard]] std::expected<DownloadResponse, std::string> download_with(
    Transport& transport, const DownloadJob& job, std::uint64_t limit,
    std::chrono::milliseconds timeout, const std::function<Clock::time_point()>& now);

}  // namespace kesp::windows::http
