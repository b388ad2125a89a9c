/*
 * Tests the downloader without a network. The helpers for addresses, keys, headers, error texts
 * and redirect targets are called directly; whole downloads run through download_with on a
 * ScriptedTransport, which hands out queued answers and records the requests. Fixture joins that
 * transport to a clock that moves only when a call is given a cost, so timeouts need no waiting.
 * Answers have to be queued before go(), and both the queue and the recorded requests carry over
 * between calls on the same Fixture.
 */
#include "windows/http/http.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "windows/http/transport.hpp"

namespace kesp::windows::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpCheckUrl, SplitsAndRefusesAddresses) {
  struct Case {
    std::string url;
    std::string host;  // empty: refused with `error`
    std::string path;
    std::uint16_t port = 443;
    std::string error;
  };
  const std::string spaces = "the address must not contain spaces or control characters";
  // Fragments are dropped from the path but still checked for spaces: "#frag" vanishes, "#c d" is
  // refused. A port may start with '+' but needs a digit, so "+8443" gives 8443 and "+" fails.
  // Bytes outside ASCII are percent-encoded, as in C3 A4 to %C3%A4, unless they form white space
  // or a control character; an existing %41 and the /../ stay untouched.
  const std::vector<Case> cases = {
      {"http://example.org/x", "", "", 0, "only https:// addresses are allowed"},
      {"ftp://example.org/x", "", "", 0, "only https:// addresses are allowed"},
      {"HTTPS://Example.org/x", "Example.org", "/x", 443, ""},
      {"https://user:pw@example.org/x", "", "", 0,
       "addresses with user information are not allowed"},
      {"https://[::1]:8443/a", "::1", "/a", 8443, ""},
      {"https://[::1]x/a", "::1", "/a", 443, ""},
      {"https://[::1/a", "", "", 0, "invalid IPv6 host"},
      {"https://[]/a", "", "", 0, "the address has no host"},
      {"https://", "", "", 0, "the address has no host"},
      {"https://:443/x", "", "", 0, "the address has no host"},
      {"https://h:99999/", "", "", 0, "invalid port '99999'"},
      {"https://h:/", "", "", 0, "invalid port ''"},
      {"https://h:+/", "", "", 0, "invalid port '+'"},
      {"https://h:8a/", "", "", 0, "invalid port '8a'"},
      {"https://h:+8443", "h", "/", 8443, ""},
      {"https://h:0", "h", "/", 0, ""},
      {"https://h:65535", "h", "/", 65535, ""},
      {"https://h?x=1", "h", "/?x=1", 443, ""},
      {"https://h#frag", "h", "/", 443, ""},
      {"https://h/a?b#c d", "", "", 0, spaces},
      {"https://h/a b", "", "", 0, spaces},
      {"https://h/a\tb", "", "", 0, spaces},
      {"https://h/a\x7f", "", "", 0, spaces},
      {"https://h/a\xc2\x85", "", "", 0, spaces},      // U+0085, a control character
      {"https://h/a\xe3\x80\x80", "", "", 0, spaces},  // U+3000, white space
      {"https://ex\\ample.org/x", "", "", 0, "invalid host 'ex\\ample.org'"},
      {"https://h/\xc3\xa4?q=\xc3\xa9", "h", "/%C3%A4?q=%C3%A9", 443, ""},
      {"https://h/%41/../b", "h", "/%41/../b", 443, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto got = check_url(c.url);
    // A refused address has only its error compared; the path and port in its row are fillers.
    if (c.host.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->host, c.host);
      EXPECT_EQ(got->path, c.path);
      EXPECT_EQ(got->port, c.port);
    }
  }
}

// A key takes one of two ways. With the placeholder, each occurrence is replaced and `header_key`
// stays empty, so the key is not sent twice; without it the address is unchanged and the key is
// handed on for the header.
TEST(HttpRequest, KeyGoesIntoTheAddressOrIntoItsHeader) {
  DownloadJob job{"https://h/{auth_key}/x?k={auth_key}", {}, {}, "AbC"};
  auto keyed = put_key(job);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->url, "https://h/AbC/x?k=AbC");
  EXPECT_FALSE(keyed->header_key);

  job.auth_key = "a b";
  EXPECT_EQ(put_key(job).error(), "the auth key contains characters not allowed in an address");
  job.auth_key.reset();
  EXPECT_EQ(put_key(job).error(), "this source needs an auth key");

  // The header way accepts a slash and a space, although a space is refused when the key goes into
  // the address.
  job = {"https://h/x", {}, {}, "a/b c"};
  keyed = put_key(job);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->url, "https://h/x");
  EXPECT_EQ(keyed->header_key, "a/b c");
}

TEST(HttpRequest, HeadersInOrderAndWithoutLineBreaks) {
  DownloadJob job{"https://h/", "\"v1\"", "Tue, 01 Jan 2030 00:00:00 GMT", {}};
  auto headers = request_headers(job, std::string("k"));
  ASSERT_TRUE(headers);
  EXPECT_EQ(header_text(*headers),
            "If-None-Match: \"v1\"\r\nIf-Modified-Since: Tue, 01 Jan 2030 00:00:00 GMT\r\n"
            "Auth-Key: k\r\n");
  EXPECT_EQ(header_text(*request_headers(DownloadJob{}, std::nullopt)), "");

  struct Case {
    DownloadJob job;
    std::optional<std::string> key;
    std::string error;
  };
  // A line break inside a value would end its header and start another, as "X: y" would here, so
  // the request is refused. The error names the header but does not repeat the value, which may be
  // the key.
  const std::vector<Case> cases = {
      {{"u", "a\nb", {}, {}}, {}, "invalid If-None-Match value"},
      {{"u", {}, "a\rb", {}}, {}, "invalid If-Modified-Since value"},
      {{"u", {}, {}, {}}, "secret\r\nX: y", "invalid Auth-Key value"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_headers(c.job, c.key).error(), c.error);
}

TEST(HttpResponse, HeaderValuesSizeLimitAndReasons) {
  EXPECT_EQ(header_value("  \"abc\" \0\0"), "\"abc\"");
  // 8192 characters is the longest value kept; one more yields no value rather than a shortened
  // one.
  EXPECT_EQ(header_value(std::string(8192, 'a')), std::string(8192, 'a'));
  EXPECT_FALSE(header_value(std::string(8193, 'a')));
  EXPECT_FALSE(header_value("  \0"));
  EXPECT_FALSE(header_value("a\nb"));

  // 16777216 / 1048576 = 16, the number shown in the text.
  EXPECT_EQ(too_large_text(16777216), "the download is larger than 16 MB");
  // With a limit of 4, "ab" and "cd" fill the body exactly. The fifth byte is refused, marks the
  // body as too large and makes take() return nothing, so a cut-off list is not mistaken for a
  // whole one.
  Body body(4);
  EXPECT_TRUE(body.append("ab"));
  EXPECT_TRUE(body.append("cd"));
  EXPECT_FALSE(body.append("e"));
  EXPECT_TRUE(body.too_large());
  EXPECT_EQ(body.take(), "");

  EXPECT_EQ(failure_text(Step::send, *winhttp_reason(12007)),
            "send: the server name could not be resolved");
  EXPECT_EQ(failure_text(Step::open, "x"), "WinHttpOpen: x");
  const std::string cert = "the server's certificate could not be verified";
  // Both libraries' codes lead to the same Reason values, so a failure reads the same whichever
  // transport ran.
  for (const std::uint32_t code : {12037u, 12038u, 12044u, 12045u, 12175u, 12157u})
    EXPECT_EQ(reason_text(*winhttp_reason(code)), cert) << code;
  for (const int code : {58, 60, 77}) EXPECT_EQ(reason_text(*curl_reason(code)), cert) << code;
  for (const std::uint32_t code : {12030u, 12031u})
    EXPECT_EQ(winhttp_reason(code), Reason::closed) << code;
  for (const int code : {18, 52, 55, 56}) EXPECT_EQ(curl_reason(code), Reason::closed) << code;
  EXPECT_EQ(winhttp_reason(12002), Reason::timed_out);
  EXPECT_EQ(curl_reason(28), Reason::timed_out);
  EXPECT_EQ(curl_reason(6), Reason::not_resolved);
  EXPECT_EQ(winhttp_reason(12029), Reason::cannot_connect);
  EXPECT_EQ(curl_reason(7), Reason::cannot_connect);
  EXPECT_EQ(winhttp_reason(12152), Reason::invalid_response);
  EXPECT_EQ(curl_reason(8), Reason::invalid_response);
  EXPECT_EQ(curl_reason(61), Reason::invalid_response);
  EXPECT_EQ(reason_text(*winhttp_reason(12156)), "redirected from HTTPS to HTTP (refused)");
  EXPECT_FALSE(winhttp_reason(12001));
  // 23 is libcurl's write error, which on_body causes itself by returning 0. Codes without a
  // reason make CurlTransport fall back to libcurl's own text.
  EXPECT_FALSE(curl_reason(23));
}

TEST(HttpRedirect, LocationsResolveAgainstTheCurrentAddress) {
  const ParsedUrl base{"h", "/a/b/c?q=1", 8443};
  const ParsedUrl v6{"::1", "/x", 443};
  struct Case {
    const ParsedUrl& base;
    std::string location;
    std::string target;
  };
  const std::vector<Case> cases = {
      {base, "https://o:1/p", "https://o:1/p"},
      {base, "http://o/p", "http://o/p"},
      {base, "//o/p", "https://o/p"},
      {base, "/p?x", "https://h:8443/p?x"},
      {base, "?z=2", "https://h:8443/a/b/c?z=2"},
      {base, "d", "https://h:8443/a/b/d"},
      {base, "../d/./e", "https://h:8443/a/d/e"},
      {base, "../../../../d", "https://h:8443/d"},
      {base, "..", "https://h:8443/a/"},
      {base, "#f", "https://h:8443/a/b/c?q=1"},
      {v6, "y", "https://[::1]:443/y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_location(c.base, c.location), c.target) << c.location;
}

// A transport that answers from a script and records what it was asked.
class ScriptedTransport final : public Transport {
 public:
  std::deque<std::expected<Answer, std::string>> answers;
  std::vector<Request> seen;
  // Added to the clock at each call: the time the answer took.
  std::chrono::milliseconds cost{0};
  Clock::time_point* clock = nullptr;

  std::expected<Answer, std::string> get(const Request& request) override {
    // Recorded before the script is consulted, so a request that finds no answer left still counts
    // in `seen`.
    seen.push_back(request);
    if (clock != nullptr) *clock += cost;
    // Running out of answers is an ordinary error, with a text of its own that the expected errors
    // in the tests do not match.
    if (answers.empty()) return std::unexpected("no answer scripted");
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
};

Answer redirect_to(std::string location) {
  Answer a;
  a.status = 302;
  a.location = std::move(location);
  return a;
}

Answer ok(std::string body) {
  Answer a;
  a.status = 200;
  a.body = std::move(body);
  a.etag = "\"e\"";
  return a;
}

// Runs downloads against the script on a hand-moved clock. `now` starts at the clock's epoch, so a
// deadline can be compared with epoch plus timeout.
struct Fixture {
  ScriptedTransport transport;
  Clock::time_point now{};

  std::expected<DownloadResponse, std::string> go(const DownloadJob& job,
                                                  std::chrono::milliseconds timeout = 60s) {
    transport.clock = &now;
    return download_with(transport, job, 1000, timeout, [this] { return now; });
  }
  // Looks at the headers only; a key placed in the address does not count. An index beyond the
  // recorded requests throws.
  [[nodiscard]] bool sent_key(std::size_t i) const {
    for (const auto& h : transport.seen.at(i).headers)
      if (h.name == "Auth-Key") return true;
    return false;
  }
};

TEST(HttpDownload, StatusesBecomeAnswersOrErrors) {
  Fixture run;
  Answer not_modified;
  not_modified.status = 304;
  Answer missing;
  missing.status = 404;
  Answer bare_redirect;
  bare_redirect.status = 302;
  // The four go() calls below take these in order, one each, so the order of the calls matters.
  run.transport.answers = {ok("body"), not_modified, missing, bare_redirect};
  const DownloadJob job{"https://h/x", "\"e0\"", {}, {}};

  auto got = run.go(job);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "body");
  EXPECT_EQ(got->etag, "\"e\"");
  got = run.go(job);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->status, 304);
  EXPECT_EQ(got->body, "");
  EXPECT_EQ(run.go(job).error(), "HTTP 404");
  EXPECT_EQ(run.go(job).error(), "HTTP 302");  // a redirect that names no target
  // Compares the whole list, so an additional header would fail the test as well.
  EXPECT_EQ(run.transport.seen.at(0).headers, (std::vector<Header>{{"If-None-Match", "\"e0\""}}));
}

TEST(HttpDownload, RedirectsAreCheckedAndTheKeyStaysWithItsServer) {
  Fixture run;
  run.transport.answers = {redirect_to("/same"), redirect_to("https://h:444/other"),
                           redirect_to("https://H/back"), ok("x")};
  auto got = run.go({"https://h/x", {}, {}, "key"});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(run.transport.seen.size(), 4U);
  EXPECT_EQ(url_text(run.transport.seen[1].url), "https://h:443/same");
  EXPECT_TRUE(run.sent_key(0));
  EXPECT_TRUE(run.sent_key(1));
  EXPECT_FALSE(run.sent_key(2));  // another port
  EXPECT_TRUE(run.sent_key(3));   // the original server again

  Fixture to_http;
  to_http.transport.answers = {redirect_to("http://h/x")};
  EXPECT_EQ(to_http.go({"https://h/x", {}, {}, {}}).error(),
            "response: redirected from HTTPS to HTTP (refused)");

  Fixture to_bad;
  to_bad.transport.answers = {redirect_to("https://u@h/x")};
  EXPECT_EQ(to_bad.go({"https://h/x", {}, {}, {}}).error(),
            "response: redirected to an address that is not allowed (addresses with user "
            "information are not allowed)");

  Fixture loop;
  // Seven answers are queued but six are used, so the error stems from the redirect limit and not
  // from an empty script.
  for (int i = 0; i < 7; ++i) loop.transport.answers.push_back(redirect_to("/again"));
  EXPECT_EQ(loop.go({"https://h/x", {}, {}, {}}).error(), "response: too many redirects");
  EXPECT_EQ(loop.transport.seen.size(), 6U);  // the first request and five redirects

  // The limit is inclusive: five redirects followed by a 200 on the sixth request still succeed.
  Fixture five;
  for (int i = 0; i < 5; ++i) five.transport.answers.push_back(redirect_to("/again"));
  five.transport.answers.push_back(ok("y"));
  EXPECT_TRUE(five.go({"https://h/x", {}, {}, {}}));
}

TEST(HttpDownload, NothingIsSentForABadAddressAndNoErrorShowsTheKey) {
  struct Case {
    DownloadJob job;
    std::string error;
  };
  // The address is checked before the key is filled in, which is why the errors quote "{auth_key}"
  // and not "Secret9".
  const std::vector<Case> cases = {
      {{"https://h:{auth_key}/", {}, {}, "Secret9"}, "invalid port '{auth_key}'"},
      {{"https://h\\{auth_key}/", {}, {}, "Secret9"}, "invalid host 'h\\{auth_key}'"},
      {{"https://h/{auth_key}", {}, {}, {}}, "this source needs an auth key"},
      {{"https://h/ {auth_key}", {}, {}, "Secret9"},
       "the address must not contain spaces or control characters"},
      {{"https://h/", "a\nb", {}, {}}, "invalid If-None-Match value"},
  };
  for (const auto& c : cases) {
    Fixture run;
    EXPECT_EQ(run.go(c.job).error(), c.error) << c.job.url;
    EXPECT_TRUE(run.transport.seen.empty()) << c.job.url;
  }

  // The key echoed into a refused redirect target.
  Fixture echo;
  // The backslash makes the host invalid, and that error normally quotes the host, here containing
  // the key. The test demands that the key is gone from the final text.
  echo.transport.answers = {redirect_to("https://Secret9\\x/")};
  const auto got = echo.go({"https://h/{auth_key}", {}, {}, "Secret9"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().find("Secret9"), std::string::npos) << got.error();
  EXPECT_EQ(url_text(echo.transport.seen.at(0).url), "https://h:443/Secret9");
  // The key already went out in the address, so no header carries it.
  EXPECT_FALSE(echo.sent_key(0));
}

TEST(HttpDownload, OneDeadlineCoversEveryRedirect) {
  Fixture run;
  run.transport.cost = 25s;
  // At 25 s per answer the requests start at 0, 25 and 50 s. The third returns at 75 s, past the
  // 60 s end, so the fourth is never sent and its queued answer stays unused.
  run.transport.answers = {redirect_to("/a"), redirect_to("/b"), redirect_to("/c"), ok("x")};
  EXPECT_EQ(run.go({"https://h/x", {}, {}, {}}).error(), "send: timed out");
  EXPECT_EQ(run.transport.seen.size(), 3U);
  // Each call is handed the same end, not a fresh minute.
  EXPECT_EQ(run.transport.seen[0].deadline, run.transport.seen[2].deadline);
  EXPECT_EQ(run.transport.seen[0].deadline, Clock::time_point{} + 60s);
}

}  // namespace
}  // namespace kesp::windows::http
