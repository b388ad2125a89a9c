// The reading rules every record reader relies on: type words and their messages, the
// descriptions of offending values, presence in both forms, times, UUIDs, lists, and the text
// parser's choices and syntax messages.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::json {
namespace {

struct Probe {
  std::string name;
  std::optional<std::string> note;
  bool on = true;
  std::vector<std::uint32_t> ids;
};

struct Two {
  std::string a;
  std::string b;
};

struct Count {
  std::size_t n = 0;
};

}  // namespace

template <>
struct RecordTraits<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields =
      std::tuple{required("name", &Probe::name), optional_field("note", &Probe::note),
                 with_default("on", &Probe::on), with_default("ids", &Probe::ids)};
};
template <>
struct RecordTraits<Two> {
  static constexpr std::string_view name = "Two";
  static constexpr auto fields = std::tuple{required("a", &Two::a), required("b", &Two::b)};
};
template <>
struct RecordTraits<Count> {
  static constexpr std::string_view name = "Count";
  static constexpr auto fields = std::tuple{required<SizeCodec>("n", &Count::n)};
};

namespace {

constexpr std::string_view kOk = "<ok>";

// The message of reading T from the parsed value of `text`, or kOk.
template <class T>
std::string from_parsed(std::string_view text) {
  auto v = parse(text);
  if (!v) return "<bad test input: " + v.error().message + ">";
  auto r = from_value<T>(*v);
  return r ? std::string(kOk) : r.error().message;
}

template <class T>
std::string from_json_text(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? std::string(kOk) : r.error().message;
}

// A count read on its own, as the records read theirs.
std::string count_from_parsed(std::string_view text) {
  auto v = parse(text);
  if (!v) return "<bad test input>";
  ValueReader r(*v);
  std::size_t out = 0;
  auto st = SizeCodec::read(r, out);
  return st ? std::string(kOk) : st.error().message;
}

TEST(ReadingRules, IntegerTypeWords) {
  struct Case {
    std::string_view type;
    std::string_view text;
    std::string_view error;  // kOk when read
  };
  const Case cases[] = {
      {"u16", "65535", kOk},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"u16", "70000", "invalid value: integer `70000`, expected u16"},
      {"u16", "-1", "invalid value: integer `-1`, expected u16"},
      {"u16", "3.0", "invalid type: floating point `3.0`, expected u16"},
      {"u16", "-0", "invalid type: floating point `-0.0`, expected u16"},
      {"u16", "\"1\"", "invalid type: string \"1\", expected u16"},
      {"u16", "null", "invalid type: null, expected u16"},
      {"u16", "true", "invalid type: boolean `true`, expected u16"},
      {"u16", "[]", "invalid type: sequence, expected u16"},
      {"u16", "{}", "invalid type: map, expected u16"},
      {"u32", "4294967295", kOk},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "-1", "invalid value: integer `-1`, expected u32"},
      {"u32", "1e3", "invalid type: floating point `1000.0`, expected u32"},
      {"u64", "0", kOk},
      {"u64", "18446744073709551615", kOk},
      {"u64", "18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"u64", "3.0", "invalid type: floating point `3.0`, expected u64"},
      {"u64", "-0", "invalid type: floating point `-0.0`, expected u64"},
      {"u64", "-1", "invalid value: integer `-1`, expected u64"},
      {"u64", "-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {"count", "18446744073709551615", kOk},
      {"count", "-1", "invalid value: integer `-1`, expected usize"},
      {"count", "1.5", "invalid type: floating point `1.5`, expected usize"},
      {"count", "\"7\"", "invalid type: string \"7\", expected usize"},
      {"count", "null", "invalid type: null, expected usize"},
      {"i32", "2147483647", kOk},
      {"i32", "-2147483648", kOk},
      {"i32", "2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"i32", "-5.0", "invalid type: floating point `-5.0`, expected i32"},
      {"i64", "9223372036854775807", kOk},
      {"i64", "-9223372036854775808", kOk},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "-9223372036854775809",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"i64", "1e21", "invalid type: floating point `1e21`, expected i64"},
  };
  for (const auto& c : cases) {
    std::string got;
    if (c.type == "u16") got = from_parsed<std::uint16_t>(c.text);
    if (c.type == "u32") got = from_parsed<std::uint32_t>(c.text);
    if (c.type == "u64") got = from_parsed<std::uint64_t>(c.text);
    if (c.type == "count") got = count_from_parsed(c.text);
    if (c.type == "i32") got = from_parsed<std::int32_t>(c.text);
    if (c.type == "i64") got = from_parsed<std::int64_t>(c.text);
    EXPECT_EQ(got, c.error) << c.type << " " << c.text;
  }
  // The same words from text, with the place where reading stopped.
  EXPECT_EQ(from_json_text<Count>(R"({"n":-1})"),
            "invalid value: integer `-1`, expected usize at line 1 column 7");
  EXPECT_EQ(from_json_text<std::uint64_t>("3.0"),
            "invalid type: floating point `3.0`, expected u64 at line 1 column 3");
  EXPECT_EQ(*from_text<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*from_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
}

TEST(ReadingRules, FoundDescribesTheValue) {
  struct Case {
    std::string_view json;
    std::string_view found;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"3.0", "floating point `3.0`"},
      {"1e21", "floating point `1e21`"},
      {"-0", "floating point `-0.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e-7", "floating point `1e-7`"},
      {"123456.789", "floating point `123456.789`"},
      {"1e16", "floating point `1e16`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"[1]", "sequence"},
      {"{\"a\":1}", "map"},
      {R"("abc")", R"(string "abc")"},
      {R"("a\\b\"c\td\re\nf\u0000g")", R"(string "a\\b\"c\td\re\nf\0g")"},
      {R"("\u001b[0m\u007f")", R"(string "\u{1b}[0m\u{7f}")"},
      // Separators, format characters, private use: not printable; letters and symbols are.
      {R"("\u00a0\u00ad\u200b\u2028\u202e\ue000")",
       R"(string "\u{a0}\u{ad}\u{200b}\u{2028}\u{202e}\u{e000}")"},
      {R"("é ' / \ud83d\ude00")", "string \"\xC3\xA9 ' / \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    // Booleans are described by a reader of text, everything else by the boolean reader.
    const bool is_bool = c.json == "true" || c.json == "false";
    const std::string want = "invalid type: " + std::string(c.found) + ", expected " +
                             (is_bool ? "a string" : "a boolean");
    EXPECT_EQ(is_bool ? from_parsed<std::string>(c.json) : from_parsed<bool>(c.json), want)
        << c.json;
    const std::string from_text_error =
        is_bool ? from_json_text<std::string>(c.json) : from_json_text<bool>(c.json);
    EXPECT_EQ(from_text_error.substr(0, want.size()), want) << c.json;
  }
}

TEST(ReadingRules, PresenceInTheObjectForm) {
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"({"name":"a"})", kOk},
      {R"({"note":null,"name":"a"})", kOk},
      {R"({"name":"a","Note":5,"x":[1,{"y":null}]})", kOk},  // unknown keys: never read
      {R"({})", "missing field `name`"},
      {R"({"note":"n"})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","note":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","on":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"a","ids":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","ids":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"a","ids":[1,2,"3",-4]})", "invalid type: string \"3\", expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct Probe"},
      {R"(null)", "invalid type: null, expected struct Probe"},
      {R"(7)", "invalid type: integer `7`, expected struct Probe"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_parsed<Probe>(c.json), c.error) << c.json;
  auto p = from_value<Probe>(*parse(R"({"name":"a","note":null})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->note, std::nullopt);
  EXPECT_TRUE(p->on);
  EXPECT_TRUE(p->ids.empty());
  // Of two absent required keys, the one declared first.
  EXPECT_EQ(from_parsed<Two>("{}"), "missing field `a`");
  EXPECT_EQ(from_parsed<Two>(R"({"b":"x"})"), "missing field `a`");
  EXPECT_EQ(from_parsed<Two>(R"({"a":"x"})"), "missing field `b`");
  // From text: a repeated key, and the places of the record errors.
  EXPECT_EQ(from_json_text<Two>(R"({"a":"x","a":"y"})"), "duplicate field `a` at line 1 column 12");
  EXPECT_EQ(from_json_text<Two>(R"({"a":"x"} )"), "missing field `b` at line 1 column 9");
}

TEST(ReadingRules, PresenceInTheArrayForm) {
  struct Case {
    std::string_view json;
    std::string_view value_error;
    std::string_view text_error;
  };
  const Case cases[] = {
      {R"(["a"])", kOk, kOk},
      {R"(["a",null,false,[1]])", kOk, kOk},
      {R"(["a",null])", kOk, kOk},
      {R"([])", "invalid length 0, expected struct Probe with 4 elements",
       "invalid length 0, expected struct Probe with 4 elements at line 1 column 2"},
      {R"([null])", "invalid type: null, expected a string",
       "invalid type: null, expected a string at line 1 column 5"},
      {R"(["a",null,null])", "invalid type: null, expected a boolean",
       "invalid type: null, expected a boolean at line 1 column 14"},
      {R"(["a",null,false,[],5])", "invalid length 5, expected fewer elements in array",
       "trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_parsed<Probe>(c.json), c.value_error) << c.json;
    EXPECT_EQ(from_json_text<Probe>(c.json), c.text_error) << c.json;
  }
  EXPECT_EQ(from_parsed<Two>(R"(["x"])"), "invalid length 1, expected struct Two with 2 elements");
  EXPECT_EQ(from_parsed<Two>(R"(["x","y","z"])"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(from_parsed<Count>("[]"), "invalid length 0, expected struct Count with 1 element");
  // After the last field the array must close, as a list does.
  const std::pair<std::string_view, std::string_view> closing[] = {
      {R"(["x","y" z])", "trailing characters at line 1 column 10"},
      {R"(["x","y",])", "trailing comma at line 1 column 10"},
      {R"(["x","y", ])", "trailing comma at line 1 column 11"},
      {R"(["x","y",)", "trailing characters at line 1 column 9"},
      {R"(["x","y")", "EOF while parsing a list at line 1 column 8"},
      {R"(["x" "y"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["x",)", "EOF while parsing a value at line 1 column 5"},
      {R"(["x")", "EOF while parsing a list at line 1 column 4"},
  };
  for (const auto& [text, error] : closing) EXPECT_EQ(from_json_text<Two>(text), error) << text;
}

TEST(ReadingRules, Times) {
  struct Case {
    std::string_view json;
    std::string_view written;  // empty: fails with `error`
    std::string_view error;
  };
  const Case cases[] = {
      {R"("2024-01-05T10:20:30Z")", "2024-01-05T10:20:30Z", ""},
      {R"("2024-01-05t10:20:30.123456789z")", "2024-01-05T10:20:30.123456789Z", ""},
      {R"("2024-01-05 12:20:30+02:00")", "2024-01-05T10:20:30Z", ""},
      {R"("2024-01-05T08:50:30\u221201:30")", "2024-01-05T10:20:30Z", ""},
      {R"("2024-01-05T10:20:30 UtC")", "2024-01-05T10:20:30Z", ""},
      {R"("2016-12-31T23:59:60.25Z")", "2016-12-31T23:59:60.250Z", ""},
      {R"("2024-01-05T10:20:30")", "", "premature end of input"},
      {R"("2024-01-05T10:20:30Z x")", "", "trailing input"},
      {R"("2024-02-30T10:20:30Z")", "", "no possible date and time matching input"},
      {R"("2024-01-05T24:20:30Z")", "", "input is out of range"},
      {R"("2024-01-05T10:20:30+24:00")", "", "input is out of range"},
      {R"("2024-01-05X10:20:30Z")", "", "input contains invalid characters"},
      {"5", "", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"null", "", "invalid type: null, expected an RFC 3339 formatted date and time string"},
  };
  for (const auto& c : cases) {
    auto t = from_value<time::Timestamp>(*parse(c.json));
    if (c.written.empty()) {
      ASSERT_FALSE(t) << c.json;
      EXPECT_EQ(t.error().message, c.error) << c.json;
    } else {
      ASSERT_TRUE(t) << c.json << ": " << t.error().message;
      EXPECT_EQ(t->to_string(), c.written) << c.json;
    }
  }
  EXPECT_EQ(from_json_text<time::Timestamp>(R"("2024-01-05T10:20:30")"),
            "premature end of input at line 1 column 21");
}

TEST(ReadingRules, Uuids) {
  const uuid::Uuid plain = *uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  for (std::string_view json :
       {R"("67e55044-10b1-426f-9247-bb680e5fe0c8")", R"("67E55044-10B1-426F-9247-BB680E5FE0C8")",
        R"("67e5504410b1426f9247bb680e5fe0c8")", R"("{67e55044-10b1-426f-9247-bb680e5fe0c8}")",
        R"("urn:uuid:67E55044-10b1-426f-9247-bb680e5fe0c8")"}) {
    auto u = from_value<uuid::Uuid>(*parse(json));
    ASSERT_TRUE(u) << json << ": " << u.error().message;
    EXPECT_EQ(*u, plain) << json;
  }
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  const Case cases[] = {
      {R"("67e55044-10b1-426f-9247-bb680e5fe0c")",
       "UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
      {R"("67e5504410b1426f9247bb680e5fe0c")", "UUID parsing failed: invalid length: found 31"},
      {R"("")", "UUID parsing failed: invalid length: found 0"},
      {R"("67e55044-10b1-426f-9247bb680e5fe0c8")",
       "UUID parsing failed: invalid group count: expected 5, found 4"},
      {R"(" 67e55044-10b1-426f-9247-bb680e5fe0c8")",
       "UUID parsing failed: invalid character: found ` ` at 0"},
      {R"("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg")",
       "UUID parsing failed: invalid character: found `g` at 44"},
      {R"("URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8")",
       "UUID parsing failed: invalid character: found `U` at 0"},
      {R"("{67e55044-10b1-426f-9247-bb680e5fe0c8")",
       "UUID parsing failed: invalid character: found `{` at 0"},
      {"true", "invalid type: boolean `true`, expected a formatted UUID string"},
      {"[]", "invalid type: sequence, expected a formatted UUID string"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_parsed<uuid::Uuid>(c.json), c.error) << c.json;
}

TEST(ReadingRules, ListsAndFreeJson) {
  EXPECT_EQ(from_parsed<std::vector<std::uint16_t>>("[1,2,70000,-1]"),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(from_parsed<std::vector<std::uint16_t>>("{}"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(from_parsed<std::vector<std::string>>("null"),
            "invalid type: null, expected a sequence");
  EXPECT_TRUE(from_value<std::vector<std::string>>(*parse("[]"))->empty());
  // Free JSON keeps every form and the order of every object.
  const std::string text =
      R"({"z":[-0.0,1.5,18446744073709551615,-9223372036854775808,1e21],"a":{"y":null,"b":"\u00e9"}})";
  auto v = from_text<Value>(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(
      dump(*v),
      R"({"z":[-0.0,1.5,18446744073709551615,-9223372036854775808,1e21],"a":{"y":null,"b":"é"}})");
  EXPECT_EQ(dump(*from_value<Value>(*v)), dump(*v));
  auto opt = from_value<std::optional<Value>>(Value());
  ASSERT_TRUE(opt);
  EXPECT_EQ(*opt, std::nullopt);
}

// The parser's choices for numbers: integers in range stay integers, everything else is a double.
TEST(TextParsing, Numbers) {
  struct Case {
    std::string_view text;
    Value::value_t type;
    std::string_view dumped;
  };
  const Case cases[] = {
      {"0", Value::value_t::number_unsigned, "0"},
      {"18446744073709551615", Value::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", Value::value_t::number_float, "1.8446744073709552e19"},
      {"-1", Value::value_t::number_integer, "-1"},
      {"-9223372036854775808", Value::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", Value::value_t::number_float, "-9.223372036854776e18"},
      {"-0", Value::value_t::number_float, "-0.0"},
      {"2.0", Value::value_t::number_float, "2.0"},
      {"1E2", Value::value_t::number_float, "100.0"},
      {"1e-400", Value::value_t::number_float, "0.0"},
      {"-1e-400", Value::value_t::number_float, "-0.0"},
      {"0.00000000000000000001e-330", Value::value_t::number_float, "0.0"},
      {"1000000000000000000000e-420", Value::value_t::number_float, "0.0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->type(), c.type) << c.text;
    EXPECT_EQ(dump(*v), c.dumped) << c.text;
  }
  EXPECT_TRUE(std::signbit(parse("-0")->get<double>()));
  EXPECT_FALSE(std::signbit(parse("0.0")->get<double>()));
  for (std::string_view big : {"1e400", "-1e400", "1E+309", "0.1e310", "1e999999999999999999"}) {
    auto v = parse(big);
    ASSERT_FALSE(v) << big;
    EXPECT_EQ(v.error().message,
              "number out of range at line 1 column " + std::to_string(big.size()));
  }
}

TEST(TextParsing, SyntaxMessages) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"nil", "expected ident at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"\xC2\xA0"
       "1",
       "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF"
       "1",
       "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12x4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\ude00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud83d\ud83d")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud83dx")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud83d\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud83d)", "EOF while parsing a string at line 1 column 7"},
      {R"("\ud83d\)", "EOF while parsing a string at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\",1}", "expected `:` at line 1 column 5"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      // Columns count bytes from the start of the line.
      {"[\"\xC3\xA9\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 9"},
      {"[1,\n2,\n x]", "expected value at line 3 column 2"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
  // White space is the space, tab, line feed and carriage return only.
  EXPECT_TRUE(parse(" \t\r\n[ \t\r\n1 \t\r\n] \t\r\n"));
  // A surrogate pair is one character; escapes decode to their characters.
  EXPECT_EQ(parse(R"("\ud83d\ude00")")->get<std::string>(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t\u00e9")")->get<std::string>(), "\"\\/\b\f\n\r\t\xC3\xA9");
}

TEST(TextParsing, SkippedValuesAreReadForTheirFormOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"x":1e400,"n":1})", kOk},
      {R"({"x":[-1e999,{"k":"\ude00\ud83dx"}],"n":1})", kOk},
      {R"({"x":{"\ud800":0},"n":1})", kOk},
      {R"({"x":01,"n":1})", "invalid number at line 1 column 7"},
      {R"({"x":"\q","n":1})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u00g0","n":1})", "invalid escape at line 1 column 11"},
      {"{\"x\":\"a\tb\",\"n\":1}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({"x":[1,],"n":1})", "trailing comma at line 1 column 9"},
      {R"({"x":{"k" 1},"n":1})", "expected `:` at line 1 column 11"},
      {R"({"x":tru,"n":1})", "expected ident at line 1 column 9"},
      {R"({"x":"open)", "EOF while parsing a string at line 1 column 10"},
      // A key that is read keeps the value rules.
      {R"({"n":1e400})", "number out of range at line 1 column 10"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(from_json_text<Count>(text), error) << text;
}

}  // namespace
}  // namespace kesp::core::json
