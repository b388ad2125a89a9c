/*
 * Sends one HTTPS GET through libcurl and hands back an Answer or a plain error text. Each get()
 * call sets up a fresh handle and an Exchange; while curl_easy_perform runs, libcurl feeds
 * on_header and on_body, which record the validators, the body and the step reached in that
 * Exchange, and get() reads it afterwards. A status other than 200 is still an answer, without a
 * body, and a redirect is returned with its Location rather than followed.
 */
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "core/text/ascii.hpp"
#include "windows/http/transport.hpp"

namespace kesp::windows::http {

namespace {

// Names the CA file that replaces the system's store; only tests set it.
constexpr const char* kTestCaFileVariable = "KESP_TEST_CA_FILE";

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The state of one transfer, passed to both callbacks as their user pointer. It sits on get()'s
// stack and only borrows `handle`.
struct Exchange {
  explicit Exchange(std::uint64_t limit) : body(limit) {}
  CURL* handle = nullptr;
  Step step = Step::send;
  Body body;
  // The transfer was stopped on purpose: no body is wanted for this status.
  bool stopped = false;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> location;
};

// libcurl calls this once per header line, the status line and the closing blank line included.
// `data` is not null-terminated. Returning anything but `n` would abort the transfer, so lines of
// no interest return `n` too.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex.step = Step::response;
  std::string_view line(data, n);
  if (line.ends_with("\r\n"))
    line.remove_suffix(2);
  else if (line.ends_with('\n'))
    line.remove_suffix(1);
  if (line.empty()) {
    ex.step = Step::read;
    return n;
  }
  if (core::text::starts_with_ascii_ci(line, "HTTP/")) {
    // A new response (after an interim one) brings its own headers.
    ex.etag.reset();
    ex.last_modified.reset();
    ex.location.reset();
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = line.substr(colon + 1);
  if (core::text::iequals_ascii(name, "ETag"))
    ex.etag = header_value(value);
  else if (core::text::iequals_ascii(name, "Last-Modified"))
    ex.last_modified = header_value(value);
  else if (core::text::iequals_ascii(name, "Location"))
    ex.location = header_value(value);
  return n;
}

// The bytes arrive already decoded, so the limit counts the unpacked size. Returning 0 for a
// non-empty block makes libcurl abort with a write error; `stopped` tells get() that the status
// was the cause, not the size.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  ex.step = Step::read;
  long status = 0;
  curl_easy_getinfo(ex.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    ex.stopped = true;
    return 0;
  }
  return ex.body.append(std::string_view(data, n)) ? n : 0;
}

class CurlTransport final : public Transport {
 public:
  std::expected<Answer, std::string> get(const Request& request) override {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
    // Has to be caught here: libcurl takes a timeout of 0 ms as no timeout at all, and a remainder
    // below 1 ms is cut to 0.
    if (left.count() <= 0) return std::unexpected(failure_text(Step::send, Reason::timed_out));

    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return std::unexpected(failure_text(Step::open, "libcurl could not start"));
    CURL* h = easy.get();
    Exchange ex(request.limit);
    ex.handle = h;

    // An empty "Accept:" drops libcurl's default, so the request matches WinHTTP's.
    curl_slist* raw_list = curl_slist_append(nullptr, "Accept:");
    const std::unique_ptr<curl_slist, ListDeleter> list(raw_list);
    for (const auto& header : request.headers) {
      const std::string line = header.name + ": " + header.value;
      // Appending to an existing list keeps its head, so `list` still owns the nodes. The text is
      // copied, so `line` may go.
      if (curl_slist_append(raw_list, line.c_str()) == nullptr)
        return std::unexpected(failure_text(Step::request, "out of memory"));
    }

    const std::string url = url_text(request.url);
    const std::string agent(kUserAgent);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are left to the caller, which checks each target and decides whether the key goes
    // along.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps segments such as /../ in the path instead of folding them.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, raw_list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    if (const char* ca = std::getenv(kTestCaFileVariable); ca != nullptr && *ca != '\0')
      curl_easy_setopt(h, CURLOPT_CAINFO, ca);

    const CURLcode code = curl_easy_perform(h);
    // Tested before `code`, because an oversized body also ends as a write error, for which
    // curl_reason has no reason.
    if (ex.body.too_large()) return std::unexpected(too_large_text(request.limit));
    if (code != CURLE_OK && !ex.stopped) {
      if (const auto reason = curl_reason(static_cast<int>(code)))
        return std::unexpected(failure_text(ex.step, *reason));
      return std::unexpected(failure_text(ex.step, curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    Answer answer;
    answer.status = status > 0 && status <= 65535 ? static_cast<std::uint16_t>(status) : 0;
    if (answer.status == 200) answer.body = ex.body.take();
    answer.etag = std::move(ex.etag);
    answer.last_modified = std::move(ex.last_modified);
    answer.location = std::move(ex.location);
    return answer;
  }
};

}  // namespace

std::unique_ptr<Transport> system_transport() { return std::make_unique<CurlTransport>(); }

}  // namespace kesp::windows::http
