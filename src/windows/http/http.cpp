/*
 * Downloads one https address, with an auth key if the job has one, and follows redirects itself.
 * put_key places the key, check_url splits and vets the address, request_headers adds the
 * conditional headers, and download_with then sends one request at a time through a Transport. A
 * redirect target is resolved against the current address and has to pass check_url again. One
 * deadline, set at the start, covers the whole chain. Failures come back as short texts; the
 * tables of WinHTTP and curl codes map both libraries to the same reasons.
 */
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "windows/http/transport.hpp"

namespace kesp::windows::http {

namespace {

using core::text::format;
using std::unexpected;

constexpr std::string_view kScheme = "https://";
// Where this stands in an address the key replaces it; an address without it gets the key as a
// header.
constexpr std::string_view kKeyPlaceholder = "{auth_key}";
constexpr std::string_view kAuthKeyHeader = "Auth-Key";

// Decodes whole UTF-8 characters, so white space outside ASCII is judged as a character and not
// byte by byte.
bool has_space_or_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = core::text::decode_next(s, pos);
    if (core::text::is_whitespace(c) || core::text::is_control(c)) return true;
  }
  return false;
}

// The characters RFC 3986 lets stand anywhere in an address without percent-encoding; none of them
// can end a path or start a query.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Accepts one leading '+' and leading zeros, so "+443" and "00443" both give 443. Empty text or
// any other character gives nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after every digit, so the value never exceeds 65535 before the next multiplication
    // and cannot overflow however long the text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Non-ASCII bytes as %XX, so that every transport sends the same request line.
std::string encode_non_ascii(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative and pass the
    // ASCII test. Here the bytes C3 A9 become "%C3%A9", while a '%' already in the text is kept as
    // it is.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // An empty search text is found at every position, so the loop would never end.
  if (what.empty()) return;
  // Goes on behind the inserted text, so a replacement that contains the searched text is not
  // replaced again.
  for (std::size_t pos = s.find(what); pos != std::string::npos;
       pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// The key never shows in an error: where a text is made of address pieces, the key goes back
// to its placeholder.
std::string without_key(std::string text, const std::optional<std::string>& key) {
  if (key) replace_all(text, *key, kKeyPlaceholder);
  return text;
}

// The scheme needs no comparison, because check_url lets https alone through. Host names are equal
// regardless of ASCII case.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
  return a.port == b.port && core::text::iequals_ascii(a.host, b.host);
}

// 304 is left out: it answers a conditional request and is a result of its own.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// RFC 3986 dot-segment removal of a path that starts with '/'.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  bool trailing_slash = false;
  std::size_t pos = 1;
  // The "<=" lets a path that ends in '/' yield one last empty segment, which puts the slash back:
  // "/a/" stays "/a/".
  while (pos <= path.size()) {
    const std::size_t end = std::min(path.find('/', pos), path.size());
    const std::string_view seg = path.substr(pos, end - pos);
    const bool last = end == path.size();
    if (seg == ".") {
      trailing_slash = last;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      // A dot segment at the end names a directory, so "/a/b/.." becomes "/a/" and not "/a".
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    pos = end + 1;
  }
  std::string result;
  for (const auto seg : out) {
    result += '/';
    result += seg;
  }
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

bool has_scheme(std::string_view ref) {
  // The colon must come before any '/', '?' or '#', so "a/b:c" is a relative path and not a scheme
  // "a".
  const std::size_t colon = ref.find_first_of(":/?#");
  if (colon == std::string_view::npos || colon == 0 || ref[colon] != ':') return false;
  const auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(ref[0])) return false;
  return std::all_of(
      ref.begin() + 1, ref.begin() + static_cast<std::ptrdiff_t>(colon), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      });
}

}  // namespace

std::expected<ParsedUrl, std::string> check_url(std::string_view url) {
  if (!core::text::starts_with_ascii_ci(url, kScheme))
    return unexpected("only https:// addresses are allowed");
  if (has_space_or_control(url))
    return unexpected("the address must not contain spaces or control characters");
  std::string_view rest = url.substr(kScheme.size());
  // The fragment is not sent to a server. Cutting it first also keeps a '/' or '?' inside it from
  // being taken for the end of the authority.
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // Looks at the authority alone, so an '@' in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos)
    return unexpected("addresses with user information are not allowed");

  std::string_view host;
  std::optional<std::string_view> port_text;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return unexpected("invalid IPv6 host");
    // Stored without the brackets; url_text puts them back.
    host = authority.substr(1, close - 1);
    if (host.empty()) return unexpected("the address has no host");
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      port_text = authority.substr(close + 2);
  } else {
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    // A colon with nothing after it still counts as a port, and parse_port then refuses the empty
    // text.
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (host.empty()) return unexpected("the address has no host");
  }
  // WinHTTP and libcurl would read a backslash differently (as a path or as part of the name).
  if (host.find('\\') != std::string_view::npos)
    return unexpected(format("invalid host '{}'", host));

  ParsedUrl parsed;
  parsed.host = std::string(host);
  if (port_text) {
    const auto port = parse_port(*port_text);
    if (!port) return unexpected(format("invalid port '{}'", *port_text));
    parsed.port = *port;
  }
  if (tail.empty())
    parsed.path = "/";
  else if (tail.front() == '?')
    parsed.path = "/" + encode_non_ascii(tail);
  else
    parsed.path = encode_non_ascii(tail);
  return parsed;
}

std::string_view step_text(Step step) {
  switch (step) {
    case Step::open:
      return "WinHttpOpen";
    case Step::timeouts:
      return "timeouts";
    case Step::connect:
      return "connect";
    case Step::request:
      return "request";
    case Step::send:
      return "send";
    case Step::response:
      return "response";
    case Step::read:
      return "read";
  }
  // Reached only by a value outside the enumeration.
  return "send";
}

std::string_view reason_text(Reason reason) {
  switch (reason) {
    case Reason::timed_out:
      return "timed out";
    case Reason::not_resolved:
      return "the server name could not be resolved";
    case Reason::cannot_connect:
      return "cannot connect to the server";
    case Reason::closed:
      return "the connection was closed";
    case Reason::certificate:
      return "the server's certificate could not be verified";
    case Reason::invalid_response:
      return "invalid response from the server";
    case Reason::https_to_http:
      return "redirected from HTTPS to HTTP (refused)";
  }
  return "invalid response from the server";
}

// Several codes share one reason. A code not listed gives nothing, and the caller has to find
// another text.
std::optional<Reason> winhttp_reason(std::uint32_t code) {
  switch (code) {
    case 12002:
      return Reason::timed_out;
    case 12007:
      return Reason::not_resolved;
    case 12029:
      return Reason::cannot_connect;
    case 12030:
    case 12031:
      return Reason::closed;
    case 12037:
    case 12038:
    case 12044:
    case 12045:
    case 12175:
    // Wine reports an untrusted certificate as a secure channel error.
    case 12157:
      return Reason::certificate;
    case 12152:
      return Reason::invalid_response;
    case 12156:
      return Reason::https_to_http;
    default:
      return std::nullopt;
  }
}

std::optional<Reason> curl_reason(int code) {
  switch (code) {
    case 28:  // CURLE_OPERATION_TIMEDOUT
      return Reason::timed_out;
    case 6:  // CURLE_COULDNT_RESOLVE_HOST
      return Reason::not_resolved;
    case 7:  // CURLE_COULDNT_CONNECT
      return Reason::cannot_connect;
    case 18:  // CURLE_PARTIAL_FILE
    // However the transfer broke off, with no answer, a partial one or a failed send or receive,
    // the user reads that the connection was closed.
    case 52:  // CURLE_GOT_NOTHING
    case 55:  // CURLE_SEND_ERROR
    case 56:  // CURLE_RECV_ERROR
      return Reason::closed;
    case 58:  // CURLE_SSL_CERTPROBLEM
    case 60:  // CURLE_PEER_FAILED_VERIFICATION
    case 77:  // CURLE_SSL_CACERT_BADFILE
    case 83:  // CURLE_SSL_ISSUER_ERROR
      return Reason::certificate;
    case 8:   // CURLE_WEIRD_SERVER_REPLY
    case 61:  // CURLE_BAD_CONTENT_ENCODING
      return Reason::invalid_response;
    default:
      return std::nullopt;
  }
}

// Puts the step before the reason, as in "send: timed out".
std::string failure_text(Step step, std::string_view reason) {
  return format("{}: {}", step_text(step), reason);
}

std::string failure_text(Step step, Reason reason) {
  return failure_text(step, reason_text(reason));
}

// The key goes either into the address or into header_key, never both; download_with tells the two
// cases apart by whether header_key is set.
std::expected<KeyedAddress, std::string> put_key(const DownloadJob& job) {
  KeyedAddress out;
  out.url = job.url;
  if (job.url.find(kKeyPlaceholder) == std::string::npos) {
    // A job without a key leaves this empty, and no key header is sent.
    out.header_key = job.auth_key;
    return out;
  }
  if (!job.auth_key) return unexpected("this source needs an auth key");
  // The key is inserted without encoding, so a '/', '&' or '#' in it would change the structure of
  // the address.
  if (!std::all_of(job.auth_key->begin(), job.auth_key->end(), is_unreserved))
    return unexpected("the auth key contains characters not allowed in an address");
  replace_all(out.url, kKeyPlaceholder, *job.auth_key);
  return out;
}

std::expected<std::vector<Header>, std::string> request_headers(
    const DownloadJob& job, const std::optional<std::string>& header_key) {
  std::vector<Header> headers;
  const auto add = [&](std::string_view name, const std::optional<std::string>& value) -> bool {
    // A missing value means the header is not sent, which is no error.
    if (!value) return true;
    // A line break would end this header and turn the rest of the value into another one.
    if (value->find_first_of("\r\n") != std::string::npos) return false;
    headers.push_back({std::string(name), *value});
    return true;
  };
  if (!add("If-None-Match", job.etag)) return unexpected("invalid If-None-Match value");
  if (!add("If-Modified-Since", job.last_modified))
    return unexpected("invalid If-Modified-Since value");
  if (!add(kAuthKeyHeader, header_key)) return unexpected("invalid Auth-Key value");
  return headers;
}

std::string header_text(const std::vector<Header>& headers) {
  std::string text;
  for (const auto& h : headers) text += format("{}: {}\r\n", h.name, h.value);
  return text;
}

std::optional<std::string> header_value(std::string_view raw) {
  // The limit applies to the raw length, before trailing zero bytes and white space are cut.
  if (raw.size() > kMaxHeaderValueBytes) return std::nullopt;
  while (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  const std::string_view value = core::text::trim(raw);
  if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

std::string too_large_text(std::uint64_t limit) {
  // Whole units of 1048576 bytes, rounded down: 5242880 shows as 5.
  return format("the download is larger than {} MB", limit / 1048576);
}

// Once the limit is passed every later call fails too. A body of exactly the limit is accepted,
// since the check comes after appending and uses ">".
bool Body::append(std::string_view chunk) {
  if (too_large_) return false;
  data_.append(chunk);
  if (data_.size() > limit_) {
    too_large_ = true;
    // Swapping with an empty string releases the memory, which clear() need not do.
    std::string().swap(data_);
    return false;
  }
  return true;
}

std::string url_text(const ParsedUrl& url) {
  // A colon in the host can only come from an IPv6 address, because check_url has split off the
  // port.
  const bool v6 = url.host.find(':') != std::string::npos;
  return format("https://{}{}{}:{}{}", v6 ? "[" : "", url.host, v6 ? "]" : "", url.port, url.path);
}

// Builds the absolute address a Location header means, seen from base. The result is not vetted
// here; the caller passes it to check_url.
std::string resolve_location(const ParsedUrl& base, std::string_view location) {
  if (has_scheme(location)) return std::string(location);
  if (location.starts_with("//")) return "https:" + std::string(location);
  const ParsedUrl origin{base.host, "", base.port};
  const std::string root = url_text(origin);
  const std::string_view base_path = std::string_view(base.path).substr(0, base.path.find('?'));
  // Both forms point at the current address itself, so its query is kept.
  if (location.empty() || location.starts_with('#')) return url_text(base);
  if (location.starts_with('?')) return root + std::string(base_path) + std::string(location);

  std::string merged;
  if (location.starts_with('/')) {
    merged = std::string(location);
  } else {
    // Replaces what follows the last slash: base "/a/b" and location "c" give "/a/c".
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1));
    merged += location;
  }
  // Splits the query off first, so that dots and slashes in it, as in "?x=../y", are left alone.
  const std::size_t query = merged.find_first_of("?#");
  const std::string path = merged.substr(0, query);
  const std::string rest = query == std::string::npos ? std::string() : merged.substr(query);
  return root + remove_dot_segments(path) + rest;
}

std::expected<DownloadResponse, std::string> download_with(
    Transport& transport, const DownloadJob& job, std::uint64_t limit,
    std::chrono::milliseconds timeout, const std::function<Clock::time_point()>& now) {
  // Taken once, so redirects use up the same time and do not start it anew.
  const Clock::time_point deadline = now() + timeout;
  auto keyed = put_key(job);
  if (!keyed) return unexpected(keyed.error());
  // The key that went into the address, which no error text may show.
  const std::optional<std::string> address_key = keyed->header_key ? std::nullopt : job.auth_key;

  auto first = check_url(keyed->url);
  if (!first) {
    if (address_key && !address_key->empty() &&
        first.error().find(*address_key) != std::string::npos) {
      // The same fault shows in the address as stored, with the placeholder in place of the key.
      if (auto stored = check_url(job.url); !stored) return unexpected(stored.error());
      // Reached when the address is refused only with the key in it; the key is then swapped for
      // its placeholder.
      return unexpected(without_key(first.error(), address_key));
    }
    return unexpected(first.error());
  }
  auto headers = request_headers(job, keyed->header_key);
  if (!headers) return unexpected(headers.error());

  const ParsedUrl origin = *first;
  Request request{*first, {}, limit, deadline};
  for (int redirects = 0;; ++redirects) {
    // Starts from the full set on every hop, so a chain that comes back to the first server
    // carries the key again.
    request.headers = *headers;
    // The key belongs to the server it was issued for, never to a host we are sent on to.
    if (!same_origin(request.url, origin))
      std::erase_if(request.headers, [](const Header& h) { return h.name == kAuthKeyHeader; });
    if (now() >= deadline) return unexpected(failure_text(Step::send, Reason::timed_out));

    auto answer = transport.get(request);
    if (!answer) return unexpected(answer.error());

    // A redirect without a Location cannot be followed and ends below as "HTTP 302" or the like.
    if (is_redirect(answer->status) && answer->location) {
      // The count is of redirects already followed, so at most kMaxRedirects + 1 requests are
      // sent.
      if (redirects == kMaxRedirects) return unexpected("response: too many redirects");
      const std::string target = resolve_location(request.url, *answer->location);
      // Tested before check_url, which would refuse the address too but with a less exact text.
      if (core::text::starts_with_ascii_ci(target, "http://"))
        return unexpected(failure_text(Step::response, Reason::https_to_http));
      auto next = check_url(target);
      // The server may repeat the key in its Location even when it was sent as a header, so the
      // job's key is masked here and not just address_key.
      if (!next)
        return unexpected(without_key(
            format("response: redirected to an address that is not allowed ({})", next.error()),
            job.auth_key));
      request.url = std::move(*next);
      continue;
    }
    switch (answer->status) {
      case 200:
        return DownloadResponse{200, std::move(answer->body), std::move(answer->etag),
                                std::move(answer->last_modified)};
      case 304:
        return DownloadResponse{304, {}, std::move(answer->etag), std::move(answer->last_modified)};
      default:
        // Any other status is a failure, even another 2xx such as 206, whose body would be
        // incomplete.
        return unexpected(format("HTTP {}", answer->status));
    }
  }
}

std::expected<DownloadResponse, std::string> download(const DownloadJob& job, std::uint64_t limit,
                                                      std::chrono::milliseconds timeout) {
  const auto transport = system_transport();
  return download_with(*transport, job, limit, timeout, [] { return Clock::now(); });
}

}  // namespace kesp::windows::http
