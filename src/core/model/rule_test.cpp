/*
 * Checks how protocols and firewall rules are read, written and hashed. Protocol inputs go through
 * parse, from_number and the JSON codec, and must end in the same named values whichever way they
 * come. Rules are written and read back in object form, read in positional form, and refused with
 * exact messages when fields are missing, repeated or out of range. The fingerprint tests compare
 * against fixed hashes built on sample_rule and a nearly blank rule.
 */
#include "core/model/rule.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::model {
namespace {

// A second copy of the text, since the constant in rule.cpp is local to that file; the two must
// stay equal.
constexpr std::string_view kRepr = "data did not match any variant of untagged enum Repr";

TEST(Protocol, ParsesNamesAndNumbers) {
  struct Case {
    std::string_view text;
    Protocol want;
  };
  // Names are tried in several cases, and numbers with a plus or leading zeros. The last text has
  // thirteen digits but the value 47, so a limit on length would break it. 0 and 255 are the ends
  // of the range.
  const Case cases[] = {
      {"TCP", Protocol::tcp()},
      {"Tcp", Protocol::tcp()},
      {"tcp", Protocol::tcp()},
      {"*", Protocol::any()},
      {"ANY", Protocol::any()},
      {"icmp", Protocol::icmpv4()},
      {"icmpv4", Protocol::icmpv4()},
      {"ICMPV6", Protocol::icmpv6()},
      {"udp", Protocol::udp()},
      {"6", Protocol::tcp()},
      {"+6", Protocol::tcp()},
      {"006", Protocol::tcp()},
      {"17", Protocol::udp()},
      {"58", Protocol::icmpv6()},
      {"1", Protocol::icmpv4()},
      {"0", Protocol::from_ip_number(0)},
      {"255", Protocol::from_ip_number(255)},
      {"0000000000047", Protocol::from_ip_number(47)},
  };
  for (const auto& c : cases) {
    auto got = Protocol::parse(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // 0 is an ordinary protocol number here and must not be taken for any, although any stores 0
  // internally.
  EXPECT_EQ(Protocol::parse("0")->kind(), Protocol::Kind::Other);
  EXPECT_EQ(Protocol::parse("0")->number(), 0);
}

TEST(Protocol, RefusesOtherTextsQuotingTheLoweredInput) {
  // The second text of each pair is what the message must quote: lowered, but with blanks and
  // signs kept. 256 is one past the range, and "1e1" fails at the e.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" tcp", " tcp"}, {"256", "256"}, {"-6", "-6"},   {"+", "+"},     {"", ""},
      {"TCPX", "tcpx"}, {"6 ", "6 "},   {"++6", "++6"}, {"1e1", "1e1"},
  };
  for (const auto& [text, quoted] : cases) {
    auto got = Protocol::parse(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(),
              "invalid protocol '" + std::string(quoted) + "' (any|tcp|udp|icmpv4|icmpv6|0-255)");
  }
}

TEST(Protocol, FirewallNumbers) {
  EXPECT_EQ(Protocol::any().number(), 256);
  EXPECT_EQ(Protocol::tcp().number(), 6);
  EXPECT_EQ(Protocol::udp().number(), 17);
  EXPECT_EQ(Protocol::icmpv4().number(), 1);
  EXPECT_EQ(Protocol::icmpv6().number(), 58);
  EXPECT_EQ(Protocol::from_ip_number(47).number(), 47);
  // 256, larger numbers and negative ones all become any, while 0 and 2 lie in range and stay
  // plain numbers.
  EXPECT_EQ(Protocol::from_number(256), Protocol::any());
  EXPECT_EQ(Protocol::from_number(300), Protocol::any());
  EXPECT_EQ(Protocol::from_number(-1), Protocol::any());
  EXPECT_EQ(Protocol::from_number(2).kind(), Protocol::Kind::Other);
  EXPECT_EQ(Protocol::from_number(2).number(), 2);
  EXPECT_EQ(Protocol::from_number(58), Protocol::icmpv6());
  EXPECT_EQ(Protocol::from_number(0).kind(), Protocol::Kind::Other);
  // The invariant: the four named numbers never survive as other(n).
  for (std::int32_t n : {1, 6, 17, 58})
    EXPECT_NE(Protocol::from_number(n).kind(), Protocol::Kind::Other);
}

TEST(Protocol, JsonNameOrNumber) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The output depends on the protocol and not on the input's form: "47" in quotes is written as a
  // bare 47, and a bare 17 as "udp".
  const Case cases[] = {
      {"17", "\"udp\""},
      {"47", "47"},
      {"\"47\"", "47"},
      {"0", "0"},
      {"\"0\"", "0"},
      {"6", "\"tcp\""},
      {"\"6\"", "\"tcp\""},
      {"\"+6\"", "\"tcp\""},
      {"\"TCP\"", "\"tcp\""},
      {"\"tCp\"", "\"tcp\""},
      {"\"ANY\"", "\"any\""},
      {"\"*\"", "\"any\""},
      {"\"icmp\"", "\"icmpv4\""},
      {"1", "\"icmpv4\""},
      {"58", "\"icmpv6\""},
      {"\"ICMPv6\"", "\"icmpv6\""},
      {"255", "255"},
  };
  for (const auto& c : cases) {
    auto t = json::from_text<Protocol>(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().message;
    EXPECT_EQ(json::to_text(*t), c.out) << c.in;
    // The same input is read again through a value tree, which must give the same protocol as the
    // direct text reader.
    auto v = json::from_value<Protocol>(*json::parse(c.in));
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(*v, *t);
    EXPECT_EQ(json::dump(json::to_value(*t)), c.out);
  }
  // 6.0 and 6e0 equal 6 but are not written as integers, and -0 is refused although 0 is accepted.
  // The last number is 2^64, one more than a u64 can hold.
  for (std::string_view bad : {"256", "-1", "6.0", "-0", "true", "false", "null", "[]", "[6]", "{}",
                               "{\"tcp\":null}", "6e0", "18446744073709551616"}) {
    auto v = json::from_value<Protocol>(*json::parse(bad));
    ASSERT_FALSE(v.has_value()) << bad;
    EXPECT_EQ(v.error().message, kRepr) << bad;
    auto t = json::from_text<Protocol>(bad);
    ASSERT_FALSE(t.has_value()) << bad;
    // Reading from text adds the position to the message, while reading from a value gives the
    // bare message, so only the start is compared here.
    EXPECT_TRUE(t.error().message.starts_with(std::string(kRepr) + " at line 1 column "))
        << t.error().message;
  }
  auto s = json::from_value<Protocol>(json::Value("tcpx"));
  EXPECT_EQ(s.error().message, "invalid protocol 'tcpx' (any|tcp|udp|icmpv4|icmpv6|0-255)");
  // As strings, these get the message of Protocol::parse: "256" in quotes is reported as an
  // invalid protocol, while the bare number 256 above is a mismatch.
  for (std::string_view given : {"GRE", "256", "-6", "+", "", " tcp", "6.0"}) {
    auto bad = json::from_value<Protocol>(json::Value(std::string(given)));
    ASSERT_FALSE(bad) << given;
    EXPECT_EQ(bad.error().message, "invalid protocol '" + text::ascii_lower(given) +
                                       "' (any|tcp|udp|icmpv4|icmpv6|0-255)");
  }
  // These values are built from int and not parsed from text; they must still count as unsigned
  // integers, the only number type the codec accepts.
  EXPECT_EQ(*json::from_value<Protocol>(json::Value(0)), Protocol::from_ip_number(0));
  EXPECT_EQ(json::from_value<Protocol>(json::Value(0))->kind(), Protocol::Kind::Other);
  EXPECT_EQ(*json::from_value<Protocol>(json::Value(6)), Protocol::tcp());
}

TEST(RuleEnums, ExactTextsOnly) {
  EXPECT_EQ(*json::from_text<Direction>("\"out\""), Direction::Out);
  // An enum value may also come as an object whose only key is the name and whose value is null.
  EXPECT_EQ(*json::from_text<Owner>("{\"kesp-test\":null}"), Owner::KespTest);
  // Enum names must match exactly, unlike protocol names, where case is ignored.
  EXPECT_EQ(json::from_value<Action>(json::Value("Allow")).error().message,
            "unknown variant `Allow`, expected `allow` or `block`");
  EXPECT_EQ(json::from_value<Owner>(json::Value("KESP")).error().message,
            "unknown variant `KESP`, expected one of `kesp`, `kesp-test`, `foreign`");
  EXPECT_FALSE(json::from_value<Direction>(json::Value("IN")).has_value());
}

// Service, local ports, remote addresses and profiles keep their defaults. The fingerprint test
// holds fixed hashes of this rule, so changing any field here except the description calls for new
// hashes there.
FwRule sample_rule() {
  FwRule r;
  r.name = "kesp: Firefox [3f2a9c01]";
  r.description = "Managed by kesp.";
  r.grouping = "kesp";
  r.application = "C:\\Apps\\firefox.exe";
  r.direction = Direction::Out;
  r.action = Action::Allow;
  r.protocol = 6;
  r.remote_ports = "443";
  return r;
}

TEST(FwRuleJson, WritesAllKeysInOrderWithNulls) {
  // With only the name set, the text shows the defaults: protocol 256 is any, and 2147483647 is
  // kAllProfiles. The two optional fields are written as null, not left out.
  FwRule r;
  r.name = "n";
  EXPECT_EQ(
      json::to_text(r),
      R"({"name":"n","description":"","grouping":"","application":null,"service":null,)"
      R"("direction":"in","action":"allow","protocol":256,"local_ports":"","remote_ports":"",)"
      R"("remote_addresses":"","enabled":true,"profiles":2147483647})");
  // The indented layout checks that white space between the tokens does not disturb reading.
  auto back = json::from_text<FwRule>(json::to_text(r, json::Layout::Pretty));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(back->application.has_value());
  EXPECT_FALSE(back->service.has_value());
  const FwRule s = sample_rule();
  EXPECT_EQ(*json::from_value<FwRule>(json::to_value(s)), s);
}

TEST(FwRuleJson, ReadingRules) {
  // The keys come in reverse table order, application and service are absent, and the unknown note
  // holds nested values. None of this may stop the read.
  const std::string without_optionals =
      R"({"profiles":1,"enabled":false,"remote_addresses":"10.0.0.0/8","remote_ports":"",)"
      R"("local_ports":"80","protocol":17,"action":"block","direction":"out","grouping":"g",)"
      R"("description":"d","name":"x","note":[1,{"a":2}]})";
  auto r = json::from_text<FwRule>(without_optionals);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->name, "x");
  EXPECT_EQ(r->protocol, 17);
  EXPECT_EQ(r->profiles, 1);
  EXPECT_FALSE(r->application.has_value());

  // The struct's default for profiles does not stand in for a missing key.
  auto no_profiles = json::from_value<FwRule>(
      *json::parse(R"({"name":"x","description":"","grouping":"","direction":"in",)"
                   R"("action":"allow","protocol":6,"local_ports":"","remote_ports":"",)"
                   R"("remote_addresses":"","enabled":true})"));
  EXPECT_EQ(no_profiles.error().message, "missing field `profiles`");

  // Most fields are missing as well, but the repeated name is reported first.
  auto dup = json::from_text<FwRule>(R"({"name":"x","name":"y"})");
  EXPECT_TRUE(dup.error().message.starts_with("duplicate field `name` at line 1"))
      << dup.error().message;

  // 2147483648 is one more than the largest 32-bit signed value, so it must be refused and not
  // wrap to a negative number.
  auto big = json::from_value<FwRule>(
      *json::parse(R"({"name":"x","description":"","grouping":"","direction":"in",)"
                   R"("action":"allow","protocol":2147483648,"local_ports":"","remote_ports":"",)"
                   R"("remote_addresses":"","enabled":true,"profiles":1})"));
  EXPECT_TRUE(big.error().message.starts_with("invalid value: integer `2147483648`"))
      << big.error().message;

  EXPECT_EQ(json::from_value<FwRule>(json::Value("x")).error().message,
            "invalid type: string \"x\", expected struct FwRule");
}

TEST(FwRuleJson, PositionalFormNeedsAllThirteen) {
  // The null counts as an element, so "svc" in fifth place is the service and the closing 4 is the
  // profiles.
  const std::string full = R"(["x","d","g",null,"svc","in","block",6,"1","2","3",true,4])";
  auto r = json::from_text<FwRule>(full);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->service, "svc");
  EXPECT_FALSE(r->application.has_value());
  EXPECT_EQ(r->profiles, 4);

  auto short3 = json::from_value<FwRule>(*json::parse(R"(["x","d","g"])"));
  EXPECT_EQ(short3.error().message, "invalid length 3, expected struct FwRule with 13 elements");
  // Only the last value, profiles, is missing here; the positional form fills in no defaults.
  auto short12 = json::from_value<FwRule>(
      *json::parse(R"(["x","d","g",null,null,"in","block",6,"","","",true])"));
  EXPECT_EQ(short12.error().message, "invalid length 12, expected struct FwRule with 13 elements");
  // A fourteenth element is refused too. Just the failure is checked, so the wording of that error
  // stays open.
  auto extra =
      json::from_text<FwRule>(R"(["x","d","g",null,null,"in","block",6,"","","",true,1,0])");
  EXPECT_FALSE(extra.has_value());
}

TEST(FwRuleFingerprint, FixedBytesAndState) {
  FwRule r = sample_rule();
  // Stored records hold such fingerprints, so a different hash here means they would no longer
  // match their rules.
  EXPECT_EQ(r.fingerprint(), "c9f56552a58d3ad2");
  FwRule described = r;
  // The description is not hashed, so editing it leaves the fingerprint as it was; the enabled
  // state below is hashed and changes it.
  described.description = "something else";
  EXPECT_EQ(described.fingerprint(), r.fingerprint());
  FwRule disabled = r;
  disabled.enabled = false;
  EXPECT_EQ(disabled.fingerprint(), "e4a5316a2cf18dbd");
  // The two rules differ under ==, since one holds an empty text and the other nothing, yet both
  // feed the same bytes to the hash.
  FwRule empty_app = r;
  empty_app.application = "";
  FwRule no_app = r;
  no_app.application.reset();
  EXPECT_EQ(empty_app.fingerprint(), no_app.fingerprint());
  // The direction stays inbound and the protocol 256, so these defaults are part of the expected
  // hash.
  FwRule blank;
  blank.action = Action::Block;
  blank.enabled = false;
  blank.profiles = 0;
  EXPECT_EQ(blank.fingerprint(), "4d545848a2a7caa6");  // leading digits stay
  EXPECT_EQ(blank.fingerprint().size(), 16U);
}

}  // namespace
}  // namespace kesp::core::model
