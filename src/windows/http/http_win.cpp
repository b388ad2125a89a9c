/*
 * Sends one HTTPS GET through blocking WinHTTP calls and turns the outcome into an Answer or an
 * error text. A get opens a session, a connection and a request in that order, then reads the
 * status and three headers before the body. The time left until the deadline is worked out afresh
 * as the steps go on and handed to WinHTTP as time-outs. A failing call is reported by its Step
 * and the thread's last error, which has to be read before another API call changes it.
 */
#include <windows.h>
// after windows.h
#include <winhttp.h>

#include <climits>
#include <string>
#include <vector>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/http/transport.hpp"

namespace kesp::windows::http {

namespace {

// Owns one WinHTTP handle; copying is deleted because two owners would close it twice. In get the
// request, declared last, is closed first, then the connection, then the session.
struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// The reason of a WinHTTP error: ours for the common ones, else winhttp.dll's own text (the
// system's table has no 12xxx messages).
std::string reason_of(DWORD code) {
  if (const auto reason = winhttp_reason(code)) return std::string(reason_text(*reason));
  std::string text = core::os::system_message(code, " \t\r\n", GetModuleHandleW(L"winhttp.dll"));
  if (text.empty()) text = core::text::format("error {}", code);
  return text;
}

// Must run straight after the failing call. In a return statement this text is built before the
// Handle destructors run, so closing the handles cannot replace the error code.
std::string failed(Step step) { return failure_text(step, reason_of(GetLastError())); }

// What is left of the deadline in whole milliseconds, capped to WinHTTP's int.
int remaining_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // duration_cast drops fractions, so 0.9 ms left already counts as 0, which is a deadline that
  // has passed.
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Each WinHTTP call waits at most for what is left of the whole download.
bool set_timeouts(HINTERNET h, int ms) { return WinHttpSetTimeouts(h, ms, ms, ms, ms) != FALSE; }

// The first call passes no buffer and is expected to fail with the size needed, terminator
// included; the second fetches the text and sets size without the terminator. For a value of six
// characters, bytes is 14, the buffer holds 14 / 2 + 1 = 8 characters, size comes back as 12 and
// the resize leaves 6. A missing header or another failure gives no value.
std::optional<std::string> query_header(HINTERNET request, DWORD which) {
  DWORD bytes = 0;
  if (WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &bytes, WINHTTP_NO_HEADER_INDEX) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::nullopt;
  if (bytes > kMaxHeaderValueBytes) return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return header_value(core::text::narrow(value));
}

class WinHttpTransport final : public Transport {
 public:
  std::expected<Answer, std::string> get(const Request& request) override {
    const int start_ms = remaining_ms(request.deadline);
    // Zero has to stop here, because WinHttpSetTimeouts takes 0 as no time limit.
    if (start_ms == 0) return std::unexpected(failure_text(Step::send, Reason::timed_out));

    const std::wstring agent = core::text::widen(kUserAgent);
    const Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (session.h == nullptr) return std::unexpected(failed(Step::open));
    if (!set_timeouts(session.h, start_ms)) return std::unexpected(failed(Step::timeouts));
    // WinHTTP then decodes gzip and deflate content itself, so the size limit on the body counts
    // decoded bytes.
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    // Without decompression (older systems, wine) the server is asked for plain content.
    WinHttpSetOption(session.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);

    const std::wstring host = core::text::widen(request.url.host);
    const Handle connection(WinHttpConnect(session.h, host.c_str(), request.url.port, 0));
    if (connection.h == nullptr) return std::unexpected(failed(Step::connect));

    // The path is sent as it is: check_url already encoded what needs it.
    const std::wstring path = core::text::widen(request.url.path);
    const Handle req(WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE));
    if (req.h == nullptr) return std::unexpected(failed(Step::request));
    // Redirects are followed by the caller, each target checked.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy))
      return std::unexpected(failed(Step::request));

    const std::wstring headers = core::text::widen(header_text(request.headers));
    if (!set_timeouts(req.h, remaining_ms(request.deadline)))
      return std::unexpected(failed(Step::timeouts));
    if (!WinHttpSendRequest(req.h,
                            headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(headers.size()),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return std::unexpected(failed(Step::send));
    // Sending used up part of the time, so the wait for the answer gets only the rest.
    if (const int ms = remaining_ms(request.deadline); ms == 0 || !set_timeouts(req.h, ms))
      return std::unexpected(failure_text(Step::response, Reason::timed_out));
    if (!WinHttpReceiveResponse(req.h, nullptr)) return std::unexpected(failed(Step::response));

    Answer answer;
    DWORD status = 0;
    DWORD size = sizeof status;
    // A status that cannot be read or does not fit 16 bits becomes 0. Without the range check
    // 65736 would be cut to 200 (65736 - 65536) and pass for a success.
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX) ||
        status > 65535)
      status = 0;
    answer.status = static_cast<std::uint16_t>(status);
    answer.etag = query_header(req.h, WINHTTP_QUERY_ETAG);
    answer.last_modified = query_header(req.h, WINHTTP_QUERY_LAST_MODIFIED);
    answer.location = query_header(req.h, WINHTTP_QUERY_LOCATION);
    if (answer.status != 200) return answer;

    Body body(request.limit);
    std::vector<char> buffer(kReadChunkBytes);
    for (;;) {
      // A time-out covers a single wait, so a server that sends slowly could stretch the total far
      // beyond it; setting what is left before each chunk ties the loop to the deadline.
      const int ms = remaining_ms(request.deadline);
      if (ms == 0 || !set_timeouts(req.h, ms))
        return std::unexpected(failure_text(Step::read, Reason::timed_out));
      DWORD read = 0;
      if (!WinHttpReadData(req.h, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
        return std::unexpected(failed(Step::read));
      // A successful read of zero bytes marks the end of the content.
      if (read == 0) break;
      if (!body.append(std::string_view(buffer.data(), read)))
        return std::unexpected(too_large_text(request.limit));
    }
    answer.body = body.take();
    return answer;
  }
};

}  // namespace

std::unique_ptr<Transport> system_transport() { return std::make_unique<WinHttpTransport>(); }

}  // namespace kesp::windows::http
