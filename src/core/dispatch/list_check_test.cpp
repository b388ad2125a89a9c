// lists.check through the dispatcher: which enabled lists hold an address or a SHA-256, what
// protects or excepts it, and its refusals. It reads and changes nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"
#include "core/lists/list_parse.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;
using testing::error_details_of;

// Sends lists.check requests against a small, fixed set of lists and compares the whole answer as
// JSON text, so key order, absent keys and the normal form of an address or hash count as much as
// the verdict. The fixture adds its lists through the dispatcher, then writes their ranges and
// hashes straight into the engine, so no download or cache file is involved. The table tests build
// their expected text from address_part. The last test asks the engine's blocked_address_lists
// about the same lists, which ties its answers to the same protection and exception rules.
const std::string kH1 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kH2 = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
// Held by the disabled list "h2" alone, so a check of it has to come back with no lists.
const std::string kH3 = std::string(64, '7');

// Changes ASCII letters and leaves digits as they are: 'c' becomes 'c' - 'a' + 'A' = 'C', while
// '7' stays '7'.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// IPv4 and IPv6 texts may be mixed in one call, as list "c" does. A text may be a single address
// or a prefix, and it has to parse, because the result is taken without a check.
engine::RangeSet ranges(std::initializer_list<std::string_view> texts) {
  std::vector<ipset::AddressRange> all;
  for (const auto t : texts) all.push_back(ipset::parse_range(t).value());
  return engine::RangeSet::from_ranges(all);
}

// Lists in stored order after the built-in ones: ip "a", ip "b" (disabled), ip "c", ip "e"
// (enabled, never cached), hash "h", hash "h2" (disabled). 8.8.8.8 is a list exception, kH2
// has a hash exception.
struct ListCheck : ::testing::Test {
  // The order matters: the lists must exist before their contents are written under their ids. The
  // direct writes come last, so adding a list cannot disturb them.
  void SetUp() override {
    ASSERT_TRUE(f.start());
    ASSERT_FALSE(f.hello(ClientKind::Cli).error);
    add("a", "ip", true);
    add("b", "ip", false);
    add("c", "ip", true);
    add("e", "ip", true);
    add("h", "hash", true);
    add("h2", "hash", false);
    auto& e = *f.engine;
    e.list_ranges["a"] = ranges({"10.0.0.0/8", "1.2.3.0/24", "8.8.8.0/24", "2001:db8::/32"});
    e.list_ranges["b"] = ranges({"9.9.9.9"});
    e.list_ranges["c"] = ranges({"1.2.3.4", "::ffff:1.2.3.0/120"});
    // Leaves an enabled list without an entry in the map, so the lookup has to cope with a missing
    // key and not just with an empty set.
    e.list_ranges.erase("e");
    e.list_hashes["h"] = {{*lists::parse_sha256(kH1), 1}, {*lists::parse_sha256(kH2), 1}};
    e.list_hashes["h2"] = {{*lists::parse_sha256(kH1), 1}, {*lists::parse_sha256(kH3), 1}};
    ASSERT_FALSE(f.call("lists.set_exceptions", R"({"exceptions":["8.8.8.8"]})").error);
    // Stored in upper case while the list holds the parsed hash, so the exception is found only if
    // letter case does not matter.
    e.state.lists.hash_exceptions.push_back(
        {upper(kH2), std::nullopt, f.harness.clock.wall(), model::ClientRef::service()});
  }

  // The parameters are joined without JSON escaping, so name and kind must hold no quotes or
  // backslashes. The names used here also serve as the ids under which SetUp stores the contents.
  void add(std::string_view name, std::string_view kind, bool enabled) {
    const std::string params = std::string(R"({"name":")") + std::string(name) +
                               R"(","url":"https://example.org/x","kind":")" + std::string(kind) +
                               R"(","enabled":)" + (enabled ? "true" : "false") + "}";
    ASSERT_FALSE(f.call("lists.add", params).error) << params;
  }

  // Uses EXPECT because googletest's ASSERT macros need a function that returns void. When there
  // is no result it returns an empty string, so the caller's comparison fails instead of reading
  // an absent value.
  std::string check(const std::string& params) {
    const auto r = f.call("lists.check", params);
    EXPECT_FALSE(r.error) << params << ": " << (r.error ? r.error->message : "");
    return r.result ? json::dump(*r.result) : std::string();
  }

  DispatchFixture f;
};

// The lists argument is ready JSON, such as ["a","c"], and goes in unquoted. The blocked flag is
// passed in rather than worked out from the others, so the tests state the verdict themselves.
std::string address_part(std::string_view address, std::string_view lists, bool is_protected,
                         bool excepted, bool blocked) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string(R"({"address":")") + std::string(address) + R"(","lists":)" +
         std::string(lists) + R"(,"protected":)" + b(is_protected) + R"(,"excepted":)" +
         b(excepted) + R"(,"blocked":)" + b(blocked) + "}";
}

TEST_F(ListCheck, AddressesAgainstListsProtectedRangesAndExceptions) {
  struct Row {
    std::string address;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"1.2.3.4", address_part("1.2.3.4", R"(["a","c"])", false, false, true)},
      {" \t1.2.3.5\u00a0", address_part("1.2.3.5", R"(["a"])", false, false, true)},
      {"10.1.2.3", address_part("10.1.2.3", R"(["a"])", true, false, false)},
      {"8.8.8.8", address_part("8.8.8.8", R"(["a"])", false, true, false)},
      {"8.8.8.9", address_part("8.8.8.9", R"(["a"])", false, false, true)},
      {"9.9.9.9", address_part("9.9.9.9", "[]", false, false, false)},
      {"5.5.5.5", address_part("5.5.5.5", "[]", false, false, false)},
      // An IPv4 address in IPv6 form is IPv6: only the IPv6 range of "c" holds it.
      {"::ffff:1.2.3.4", address_part("::ffff:1.2.3.4", R"(["c"])", true, false, false)},
      {"::FFFF:0102:0304", address_part("::ffff:1.2.3.4", R"(["c"])", true, false, false)},
      {"2001:DB8:0:0::1", address_part("2001:db8::1", R"(["a"])", false, false, true)},
      {"2001:db9::1", address_part("2001:db9::1", "[]", false, false, false)},
  };
  for (const auto& row : rows) {
    std::string params = R"({"address":)";
    // Quoting through the writer is needed here: one row holds a tab, which JSON does not allow
    // unescaped inside a string.
    json::append_quoted(params, row.address);
    params += "}";
    EXPECT_EQ(check(params), R"({"address":)" + row.expected + "}") << row.address;
  }
}

TEST_F(ListCheck, HashesAreAnsweredInLowerCaseWithTheirListsAndException) {
  EXPECT_EQ(check(R"({"sha256":")" + upper(kH1) + R"("})"),
            R"({"sha256":{"sha256":")" + kH1 + R"(","lists":["h"],"excepted":false}})");
  EXPECT_EQ(check(R"({"sha256":" )" + kH2 + R"( "})"),
            R"({"sha256":{"sha256":")" + kH2 + R"(","lists":["h"],"excepted":true}})");
  EXPECT_EQ(check(R"({"sha256":")" + kH3 + R"("})"),
            R"({"sha256":{"sha256":")" + kH3 + R"(","lists":[],"excepted":false}})");
  // The answer puts the address first although the request names the hash first.
  EXPECT_EQ(check(R"({"sha256":")" + kH1 + R"(","address":"1.2.3.5"})"),
            R"({"address":)" + address_part("1.2.3.5", R"(["a"])", false, false, true) +
                R"(,"sha256":{"sha256":")" + kH1 + R"(","lists":["h"],"excepted":false}})");
  // Parameters may also come by position, address before hash. A null counts as not given, so the
  // answer has no sha256 key.
  EXPECT_EQ(check(R"(["9.9.9.9",null])"),
            R"({"address":)" + address_part("9.9.9.9", "[]", false, false, false) + "}");
}

TEST_F(ListCheck, RefusalsNameTheirFieldAndChangeNothing) {
  struct Row {
    std::string params;
    std::string field;
    std::string message;
  };
  const std::string bad_hash = "expected 64 hexadecimal characters";
  // The message quotes the address as it was sent, spaces included. A bad hash refuses the whole
  // request even beside a good address, and when both are bad the address is reported.
  const std::vector<Row> rows = {
      {"{}", "address", "give an address or a SHA-256"},
      {"", "address", "give an address or a SHA-256"},
      {"[]", "address", "give an address or a SHA-256"},
      {R"({"address":null,"sha256":null})", "address", "give an address or a SHA-256"},
      {R"({"address":"1.2.3.0/24"})", "address", "'1.2.3.0/24' is not an IP address"},
      {R"({"address":" nope "})", "address", "' nope ' is not an IP address"},
      {R"({"address":""})", "address", "'' is not an IP address"},
      {R"({"address":"1.2.3.4-1.2.3.5"})", "address", "'1.2.3.4-1.2.3.5' is not an IP address"},
      {R"({"address":"[::1]"})", "address", "'[::1]' is not an IP address"},
      {R"({"address":"fe80::1%1"})", "address", "'fe80::1%1' is not an IP address"},
      {R"({"address":"01.2.3.4"})", "address", "'01.2.3.4' is not an IP address"},
      {R"({"sha256":"abc"})", "sha256", bad_hash},
      {R"({"sha256":")" + std::string(63, 'a') + "g\"}", "sha256", bad_hash},
      {R"({"address":"1.2.3.4","sha256":"abc"})", "sha256", bad_hash},
      {R"({"address":"nope","sha256":"abc"})", "address", "'nope' is not an IP address"},
  };
  const model::State before = f.engine->state;
  const std::size_t audits = f.audit_entries().size();
  for (const auto& row : rows) {
    const auto r = f.call("lists.check", row.params);
    ASSERT_TRUE(r.error) << row.params;
    EXPECT_FALSE(r.result) << row.params;
    EXPECT_EQ(error_code_of(r), "E_INVALID_ARGUMENT") << row.params;
    EXPECT_EQ(r.error->message, row.message) << row.params;
    EXPECT_EQ(error_details_of(r)["field"], row.field) << row.params;
  }
  // A value of the wrong JSON type is refused while the parameters are read, with that step's
  // message instead of "is not an IP address".
  const auto typed = f.call("lists.check", R"({"address":5})");
  ASSERT_TRUE(typed.error);
  EXPECT_EQ(typed.error->message, "invalid params: invalid type: integer `5`, expected a string");

  // A successful check runs before the comparisons, so they cover it along with the refusals
  // above.
  check(R"({"address":"1.2.3.4","sha256":")" + kH1 + R"("})");
  EXPECT_EQ(f.engine->state, before);
  EXPECT_EQ(f.audit_entries().size(), audits);
}

// The blocked-connection intake names the lists of a remote address only when the lists would
// block it.
TEST_F(ListCheck, BlockedConnectionsNameListsOnlyOfBlockableAddresses) {
  const auto& e = *f.engine;
  // The ids come in the stored order of the lists.
  EXPECT_EQ(e.blocked_address_lists("1.2.3.4"), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(e.blocked_address_lists("2001:db8::5"), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(e.blocked_address_lists("10.1.2.3").empty()) << "protected";
  EXPECT_TRUE(e.blocked_address_lists("8.8.8.8").empty()) << "excepted";
  EXPECT_TRUE(e.blocked_address_lists("::ffff:1.2.3.4").empty()) << "protected";
  EXPECT_TRUE(e.blocked_address_lists("9.9.9.9").empty()) << "disabled list";
  // Text that is not an address, the empty string included, gives an empty answer and no error.
  EXPECT_TRUE(e.blocked_address_lists("example.org").empty());
  EXPECT_TRUE(e.blocked_address_lists("").empty());
}

}  // namespace
}  // namespace kesp::core::dispatch
