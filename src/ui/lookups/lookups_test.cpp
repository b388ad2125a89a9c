/*
 * Pins the lookup functions with tables of inputs and expected results: checking a URL template,
 * percent-encoding, telling public addresses from reserved ones, and normalising a value.
 * build_url is then tested as the sum of these: template check, value check, filling in. The last
 * two tests cover LookupTemplates, whose from_json reads the four templates and whose validate_all
 * replaces refused ones. The tests share no state, and the expected messages are compared word for
 * word, so a changed wording fails here.
 */
#include "ui/lookups/lookups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"

namespace kesp::ui::lookups {
namespace {

// A message of nullopt means the template is accepted.
struct TemplateCase {
  std::string tmpl;
  std::optional<std::string> message;
};

// One message comes back per template, so the order of the rules shows when several are broken:
// the blank input also lacks a scheme and {0}, yet is only told to enter an address.
TEST(ValidateTemplate, RulesInOrder) {
  const std::string host = "https://example.com/";
  // Exactly 2048 bytes once trimmed; one more is too long even though "{0}" is missing then.
  std::string at_limit = host + "{0}";
  // The host is 20 bytes and "{0}" three, so 2025 letters fill it up to 2048.
  at_limit += std::string(2048 - at_limit.size(), 'a');
  const std::string over_limit = host + std::string(2049 - host.size(), 'a');
  // These stop the test if the inputs miss the boundary, since the two length cases below would
  // then prove nothing.
  ASSERT_EQ(at_limit.size(), 2048U);
  ASSERT_EQ(over_limit.size(), 2049U);

  // Trimming covers tabs, newlines and the no-break space; the same characters inside the text,
  // and controls such as U+0085 and DEL, are refused as spaces. The host part ends at the first
  // "/", "?" or "#", and {0} has to come after that. User info before the host is refused even
  // with {0} in the path, while the "@" in "?q={0}@x" lies past the host and passes.
  const std::vector<TemplateCase> cases = {
      {"  HTTPS://example.com/q?ip={0}  ", std::nullopt},
      {"http://example.com/{0}", std::nullopt},
      {"", "Enter an address."},
      {" \t\u00a0 ", "Enter an address."},
      {"  " + at_limit + "\n", std::nullopt},
      {over_limit, "At most 2048 characters."},
      {"ftp://example.com/{0}", "Must start with https:// or http://."},
      {"example.com/{0}", "Must start with https:// or http://."},
      {"https://example.com/a b/{0}", "Must not contain spaces."},
      {"https://example.com/\t{0}", "Must not contain spaces."},
      {"https://example.com/\u00a0{0}", "Must not contain spaces."},
      {"https://example.com/\u0085{0}", "Must not contain spaces."},
      {"https://example.com/\x7f{0}", "Must not contain spaces."},
      {"https://example.com/", "Must contain {0} where the value goes."},
      {"https://{0}", "Needs a host name before {0}."},
      {"https:///{0}", "Needs a host name before {0}."},
      {"https://?q={0}", "Needs a host name before {0}."},
      {"https://#{0}", "Needs a host name before {0}."},
      // The value must never pick the site the browser goes to.
      {"https://{0}.example.com/", "Needs a host name before {0}."},
      {"https://example.{0}/x", "Needs a host name before {0}."},
      {"https://lookup@{0}/x", "Needs a host name before {0}."},
      {"https://user@example.com/{0}", "Needs a host name before {0}."},
      {"https://example.com?q={0}@x", std::nullopt},
      {"https://example.com#{0}", std::nullopt},
  };
  for (const auto& c : cases) {
    // The cut to 60 bytes keeps the 2 KB templates from flooding a failure's output.
    EXPECT_EQ(validate_template(c.tmpl), c.message) << c.tmpl.substr(0, 60);
  }
}

// validate_all puts a default in place of a refused template, so a default that failed the check
// itself would leave a bad one behind.
TEST(ValidateTemplate, DefaultsPassAndFitTheirPaths) {
  for (LookupKind kind : kAllKinds) {
    EXPECT_EQ(validate_template(default_template(kind)), std::nullopt);
    EXPECT_TRUE(default_template(kind).starts_with("https://"));
  }
  // Only the tails are compared: they fix the place in the path where the value lands.
  EXPECT_TRUE(kDefaultIpTemplate.ends_with("/scan/{0}/"));
  EXPECT_TRUE(kDefaultSha256Template.ends_with("/file/{0}/analysis/"));
  EXPECT_TRUE(kDefaultWhoisTemplate.ends_with("/whois-ip/ip-address/{0}"));
  EXPECT_TRUE(kDefaultPortTemplate.ends_with("/port_{0}.htm"));
}

// The colon stays as it is beside the unreserved characters, which keeps IPv6 addresses readable
// in a URL.
TEST(PercentEncode, KeepsUnreservedAndEncodesEveryOtherByte) {
  // Encoding goes byte by byte with upper-case hex: U+00E4 is the two UTF-8 bytes C3 A4 and so
  // becomes "%C3%A4".
  EXPECT_EQ(percent_encode("a /\u00e4"), "a%20%2F%C3%A4");
  EXPECT_EQ(percent_encode("2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(percent_encode("AZaz09-._~:"), "AZaz09-._~:");
  // The percent sign is encoded too, so text that already holds escapes is escaped a second time.
  EXPECT_EQ(percent_encode("?&=#%+{}"), "%3F%26%3D%23%25%2B%7B%7D");
  // The explicit length is needed, as a string built from the bare literal would end at the NUL.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
  EXPECT_EQ(percent_encode(""), "");
}

struct IpCase {
  const char* text;
  bool is_public;
};

TEST(IsPublicIp, Ranges) {
  const std::vector<IpCase> cases = {
      // IPv4 boundaries
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"100.64.0.1", false},
      {"100.128.0.0", true},
      {"172.15.0.1", true},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"198.17.0.1", true},
      {"198.19.255.255", false},
      {"192.0.1.1", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"10.1.2.3", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.88.98.255", true},
      {"192.88.99.1", false},
      {"192.88.100.0", true},
      {"192.168.1.10", false},
      {"198.51.100.7", false},
      {"203.0.113.5", false},
      {"224.0.0.1", false},
      {"239.255.255.255", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      // IPv6
      {"::", false},
      {"::1", false},
      {"::ffff:10.1.2.3", false},
      {"::ffff:8.8.8.8", true},
      {"::8.8.8.8", true},
      {"::10.1.2.3", false},
      {"::127.0.0.1", false},
      {"64:ff9b::8.8.8.8", true},
      {"64:ff9b::192.168.0.1", false},
      {"64:ff9b:1::c0a8:1", true},
      {"2002:0808:0808::1", true},
      {"2002:c0a8:0101::1", false},
      {"2002:7f00:1::", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"feff::1", false},
      {"fd00::1", false},
      {"fc00::1", false},
      {"ff02::1", false},
      {"2001:db8:1::1", false},
      {"2001:db9::1", true},
      {"100::1", false},
      {"100:0:0:1::1", true},
      {"2001:2::1", false},
      {"2001:2:0:1::1", false},
      {"2001:2:1::1", true},
      {"2606:4700::1111", true},
  };
  for (const auto& c : cases) {
    const auto ip = IpAddress::parse(c.text);
    // Guards the dereference below; a text that does not parse ends the test here.
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(is_public_ip(*ip), c.is_public) << c.text;
  }
}

// When ok is false, result holds the expected error text instead of a value.
struct ValueCase {
  LookupKind kind;
  std::string value;
  std::string result;  // the normalised value
  bool ok;
};

// Values are trimmed before they are checked, and an error quotes the trimmed text: " 65536 " is
// reported as '65536'.
TEST(CheckValue, ByKind) {
  // 64 hex digits in mixed case; the rows derive 63 digits, 65 digits and a non-hex first letter
  // from it.
  const std::string hex = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
  const std::string lower_hex = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
  const std::vector<ValueCase> cases = {
      {LookupKind::Sha256, " " + hex + " ", lower_hex, true},
      {LookupKind::Sha256, hex.substr(1), "Not a SHA-256 hash.", false},
      {LookupKind::Sha256, hex + "a", "Not a SHA-256 hash.", false},
      {LookupKind::Sha256, "g" + hex.substr(1), "Not a SHA-256 hash.", false},
      {LookupKind::Port, " 443 ", "443", true},
      {LookupKind::Port, "+80", "80", true},
      {LookupKind::Port, "0080", "80", true},
      {LookupKind::Port, "+0443", "443", true},
      {LookupKind::Port, "65535", "65535", true},
      {LookupKind::Port, "0", "'0' is not a port number.", false},
      {LookupKind::Port, " 65536 ", "'65536' is not a port number.", false},
      {LookupKind::Port, "-80", "'-80' is not a port number.", false},
      {LookupKind::Port, "+", "'+' is not a port number.", false},
      {LookupKind::Port, "", "'' is not a port number.", false},
      {LookupKind::Port, "8 0", "'8 0' is not a port number.", false},
      {LookupKind::Ip, " 8.8.8.8 ", "8.8.8.8", true},
      {LookupKind::Whois, "[[2606:4700:0:0::1111]]", "2606:4700::1111", true},
      {LookupKind::Ip, "[2001:db8::1]", "2001:db8::1 is a local or reserved address.", false},
      {LookupKind::Ip, "192.168.1.10", "192.168.1.10 is a local or reserved address.", false},
      {LookupKind::Ip, "::FFFF:10.0.0.1", "::ffff:10.0.0.1 is a local or reserved address.", false},
      {LookupKind::Ip, " 01.2.3.4 ", "'01.2.3.4' is not an IP address.", false},
      {LookupKind::Ip, "1.2.3", "'1.2.3' is not an IP address.", false},
      {LookupKind::Ip, "fe80::1%eth0", "'fe80::1%eth0' is not an IP address.", false},
      {LookupKind::Whois, "8.8.8.8:53", "'8.8.8.8:53' is not an IP address.", false},
      // A value from the service cannot put controls into the status line.
      {LookupKind::Ip, "x\u202e1", "'x\\u{202e}1' is not an IP address.", false},
  };
  for (const auto& c : cases) {
    const auto got = check_value(c.kind, c.value);
    if (c.ok) {
      // The streamed error() is evaluated only when the assertion fails, so it is not read from a
      // result that holds a value.
      ASSERT_TRUE(got) << c.value << ": " << got.error();
      EXPECT_EQ(*got, c.result);
    } else {
      ASSERT_FALSE(got) << c.value;
      EXPECT_EQ(got.error(), c.result);
    }
  }
}

// What goes into the URL is the normalised value from check_value, not the typed text: "+0443"
// fills in as 443 and a bracketed IPv6 address loses its brackets. Errors of either check come
// through unchanged.
TEST(BuildUrl, TrimsAndFillsEveryPlaceholder) {
  EXPECT_EQ(build_url(LookupKind::Ip, "  https://x.example/{0}?again={0}  ", "8.8.8.8").value(),
            "https://x.example/8.8.8.8?again=8.8.8.8");
  EXPECT_EQ(build_url(LookupKind::Whois, "https://x.example/{0}", "[2606:4700::1111]").value(),
            "https://x.example/2606:4700::1111");
  EXPECT_EQ(build_url(LookupKind::Port, "https://x.example/port_{0}.htm", "+0443").value(),
            "https://x.example/port_443.htm");
  EXPECT_EQ(build_url(LookupKind::Ip, "ftp://x/{0}", "8.8.8.8").error(),
            "Must start with https:// or http://.");
  EXPECT_EQ(build_url(LookupKind::Ip, "https://x.example/{0}", "10.0.0.1").error(),
            "10.0.0.1 is a local or reserved address.");
  // The template is checked first.
  EXPECT_EQ(build_url(LookupKind::Ip, "", "nonsense").error(), "Enter an address.");
}

// Refused templates are replaced in place and their kinds returned; accepted ones stay untouched.
TEST(LookupTemplates, ValidateAllPutsDefaultsBack) {
  LookupTemplates t;
  t.ip = "https://a.example/{0}";
  t.sha256 = "https://b.example/{0}";
  t.whois = "https://c.example/{0}";
  t.port = "https://d.example/{0}";
  const LookupTemplates before = t;
  EXPECT_TRUE(t.validate_all().empty());
  EXPECT_EQ(t, before);

  // Whois is broken before Ip here, yet the result lists Ip first: the order is that of the kinds.
  t.whois = "";
  t.ip = "ftp://a/{0}";
  EXPECT_EQ(t.validate_all(), (std::vector<LookupKind>{LookupKind::Ip, LookupKind::Whois}));
  EXPECT_EQ(t.ip, kDefaultIpTemplate);
  EXPECT_EQ(t.whois, kDefaultWhoisTemplate);
  EXPECT_EQ(t.sha256, before.sha256);
  EXPECT_EQ(t.port, before.port);
}

// An empty error marks a row whose read must succeed; templates is compared only then.
struct ReadCase {
  std::string text;
  std::vector<std::string> templates;  // ip, sha256, whois, port when the read succeeds
  std::string error;                   // otherwise the reader's message
};

// Reading accepts an object by field name or an array by position, in the order ip, sha256, whois,
// port. Absent fields keep their defaults and unknown ones are skipped, however deeply nested.
// Templates are not validated at this point: "a" is taken as it stands, and refusing it is left to
// validate_all.
TEST(LookupTemplates, FromJson) {
  const std::string ip = std::string(kDefaultIpTemplate);
  const std::string sha = std::string(kDefaultSha256Template);
  const std::string whois = std::string(kDefaultWhoisTemplate);
  const std::string port = std::string(kDefaultPortTemplate);
  // The columns count from 1. A fifth array element is reported where it begins, at column 18, and
  // a repeated key at its closing quote, column 14, before its value is read.
  const std::vector<ReadCase> cases = {
      {R"({"ip":"https://x/{0}"})", {"https://x/{0}", sha, whois, port}, ""},
      {"{}", {ip, sha, whois, port}, ""},
      {"[]", {ip, sha, whois, port}, ""},
      {R"(["a","b"])", {"a", "b", whois, port}, ""},
      {R"(["a","b","c","d"])", {"a", "b", "c", "d"}, ""},
      {R"({"port":"","other":{"deep":[1,2,{"x":null}]}})", {ip, sha, whois, ""}, ""},
      {R"(["a","b","c","d","e"])", {}, "trailing characters at line 1 column 18"},
      {R"(["a",])", {}, "trailing comma at line 1 column 6"},
      {"null", {}, "invalid type: null, expected struct LookupTemplates at line 1 column 4"},
      {"5", {}, "invalid type: integer `5`, expected struct LookupTemplates at line 1 column 1"},
      {R"({"ip":null})", {}, "invalid type: null, expected a string at line 1 column 10"},
      {R"({"ip":3})", {}, "invalid type: integer `3`, expected a string at line 1 column 7"},
      {R"([null])", {}, "invalid type: null, expected a string at line 1 column 5"},
      {R"({"ip":"a","ip":"b"})", {}, "duplicate field `ip` at line 1 column 14"},
      {"", {}, "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    // Each row gets a reader of its own, so a failed read cannot affect the next one.
    core::json::TextReader r(c.text);
    const auto got = LookupTemplates::from_json(r);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message;
      // The order here has to match that of ReadCase::templates.
      EXPECT_EQ((std::vector<std::string>{got->ip, got->sha256, got->whois, got->port}),
                c.templates)
          << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message, c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace kesp::ui::lookups
