/*
 * Checks the JSON layer from raw syntax up to records, enumerations and request parameters, mostly
 * by comparing exact output and exact error messages. Small record and enumeration types are
 * declared first, then described to the codecs through trait specialisations, and the tests read
 * and write them. Many cases run through two helpers that turn a read into a plain string, one
 * reading straight from text and one from an already parsed value. The two routes share their
 * rules but differ in positions and in a few messages, so a change of wording or column in the
 * readers shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "core/api/params.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::json {
namespace {

// The enumerators keep the default numbering from 0, because a codec uses the number as an index
// into the names and casts the index back.
enum class Color : std::uint8_t { Red, Green };
enum class Dir : std::uint8_t { In, Out, Both };

struct Inner {
  std::string a;
  std::uint16_t port = 0;
};

// Covers one field of each main kind: text, flag, optional, list, map, enumeration, nested record
// and free-form value.
struct Sample {
  std::string name;
  bool enabled = true;
  std::optional<std::string> note;
  std::vector<std::uint32_t> ids;
  std::map<std::string, std::int32_t> counts;
  Color color = Color::Red;
  std::optional<Inner> inner;
  Value extra;
};

// The defaulted field stands between two required ones, which is what makes the short array forms
// below interesting.
struct Pair {
  std::string first;
  std::uint16_t second = 7;
  std::string third;
};

// The nested record has no key of its own in JSON; its members appear beside `id` and `on`.
struct Flat {
  std::uint64_t id = 0;
  Inner body;
  bool on = false;
};

struct One {
  std::string id;
};

struct Deep {
  std::optional<Value> v;
};

}  // namespace

// A template can only be specialised in a namespace that encloses it, so the unnamed namespace is
// closed above and opened again after the traits.
template <>
struct EnumTraits<Color> {
  static constexpr std::array<std::string_view, 2> names = {"red", "green"};
};
template <>
struct EnumTraits<Dir> {
  static constexpr std::array<std::string_view, 3> names = {"in", "out", "both"};
};
template <>
struct RecordTraits<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields =
      std::tuple{required("a", &Inner::a), required("port", &Inner::port)};
};
template <>
struct RecordTraits<Sample> {
  static constexpr std::string_view name = "Sample";
  // The order here is the order of writing. The third argument decides when a field is left out:
  // an empty `ids` or a null `extra` disappears, while an unset `inner` is still written as null.
  static constexpr auto fields = std::tuple{
      required("name", &Sample::name),
      with_default("enabled", &Sample::enabled),
      optional_field("note", &Sample::note),
      with_default("ids", &Sample::ids, Omit::Empty),
      with_default("counts", &Sample::counts),
      with_default("color", &Sample::color),
      optional_field("inner", &Sample::inner, Omit::Never),
      with_default("extra", &Sample::extra, Omit::Empty),
  };
};
template <>
struct RecordTraits<Pair> {
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields =
      std::tuple{required("first", &Pair::first), with_default("second", &Pair::second),
                 required("third", &Pair::third)};
};
template <>
struct RecordTraits<Flat> {
  static constexpr std::string_view name = "Flat";
  // The place of the flattened entry counts: the body's members are written after `id` and before
  // `on`.
  static constexpr auto fields =
      std::tuple{required("id", &Flat::id), flatten(&Flat::body), with_default("on", &Flat::on)};
};
template <>
struct RecordTraits<One> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = std::tuple{required("id", &One::id)};
};

namespace {

// Gives the error message of a read from text, or the marker `<ok>`, so that tables can hold
// successes and failures in one column.
template <class T>
std::string text_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

template <class T>
std::string value_error(std::string_view text) {
  auto v = parse(text);
  // A case whose text is not valid JSON gets its own marker, so a slip in the test data cannot
  // pass for an error of the value reader.
  if (!v) return "<bad test input: " + v.error().message + ">";
  auto r = from_value<T>(*v);
  return r ? std::string("<ok>") : r.error().message;
}

TEST(JsonSyntax, ErrorsCarryPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count bytes from 1 and start again on each line. An offending byte is named by its own
  // column, and an early end by the number of bytes read on that line: `[1 2]` fails at its fourth
  // byte, `[1,2` ends at 4. In the last case é takes two bytes, so the stray x is at 6. The lone
  // surrogate fails at 8, the closing quote, where a second escape had to start.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\"é\" x", "trailing characters at line 1 column 6"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
}

// Strings are scanned eight bytes at a time: whatever ends a plain run (a quote, an escape, a
// control character, a multi-byte sequence, a bad byte) must be seen at every offset in the word.
TEST(JsonSyntax, StringRunsEndAtEveryOffset) {
  struct Case {
    std::string_view text;     // placed after k plain characters
    std::string_view decoded;  // empty: the string fails
    std::string_view error;    // with {} for the column of the placed text
  };
  const Case cases[] = {
      {"\\\"x", "\"x", ""},
      {"\\u00e9", "\xC3\xA9", ""},
      {"\xC3\xA9", "\xC3\xA9", ""},
      {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82", ""},
      {"\x7F", "\x7F", ""},
      {"\xFF", "", "invalid unicode code point at line 1 column {}"},
      {"\xC3(", "", "invalid unicode code point at line 1 column {}"},
      {"\x1F", "",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column {}"},
  };
  for (const auto& c : cases) {
    // Lengths 0 to 16 move the placed text through every offset of two eight-byte words and onto
    // the start of a third.
    for (std::size_t k = 0; k < 17; ++k) {
      const std::string plain(k, 'a');
      // The nine characters after the placed text are more than one word, so scanning has to
      // resume correctly once the run was interrupted.
      const std::string text = "\"" + plain + std::string(c.text) + "bcdefghij\"";
      auto v = parse(text);
      if (c.decoded.empty()) {
        ASSERT_FALSE(v) << k;
        std::string want(c.error);
        // The opening quote is column 1 and the k plain characters fill columns 2 to k + 1, so the
        // bad sequence starts at k + 2. With k = 3 that is column 5.
        want.replace(want.find("{}"), 2, std::to_string(k + 2));
        EXPECT_EQ(v.error().message, want) << k;
        continue;
      }
      ASSERT_TRUE(v) << k << ": " << v.error().message;
      EXPECT_EQ(v->get<std::string>(), plain + std::string(c.decoded) + "bcdefghij") << k;
      // The same text as a record key and as a value read without a copy of its own, from
      // text and from a parsed value.
      std::string key = "{";
      // Builds an object whose first key is the tested string, with the value 1, and whose `id` is
      // the same string. The record does not know the first key, so the reader must decode it,
      // skip its member and still find `id`.
      key.append(text).append(":1,\"id\":").append(text).append("}");
      auto from_text_record = from_text<One>(key);
      ASSERT_TRUE(from_text_record) << k;
      EXPECT_EQ(from_text_record->id, v->get<std::string>()) << k;
      auto parsed = parse(key);
      ASSERT_TRUE(parsed) << k;
      EXPECT_EQ(from_value<One>(*parsed)->id, v->get<std::string>()) << k;
    }
  }
  EXPECT_EQ(text_error<One>("{\"i\\u0064\":\"a\",\"id\":\"b\"}"),
            "duplicate field `id` at line 1 column 19");
  // Sixteen plain characters fill exactly two words and then the text ends, so the scan must stop
  // at the end instead of looking for a quote in a further word.
  EXPECT_EQ(text_error<One>("{\"id\":\"abcdefghijklmnop"),
            "EOF while parsing a string at line 1 column 23");
  // The escape stands for `Z`. The timestamp parser must be given the decoded text, not the raw
  // bytes between the quotes.
  EXPECT_EQ(text_error<time::Timestamp>("\"2024-03-01T10:00:00\\u005a\""), "<ok>");
}

TEST(JsonSyntax, RecursionLimit) {
  auto nested = [](std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  // 127 open containers are accepted and the 128th is refused at its own bracket, hence column
  // 128.
  EXPECT_TRUE(parse(nested(127)));
  auto deep = parse(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  // Skipped members count too.
  EXPECT_EQ(text_error<One>("{\"x\":" + nested(127) + ",\"id\":\"a\"}"),
            "recursion limit exceeded at line 1 column 132");
  // The object around the skipped member is a level itself: 126 arrays inside it make 127 and
  // pass, while the 127 above make 128 and fail at column 5 + 127 = 132.
  EXPECT_EQ(text_error<One>("{\"x\":" + nested(126) + ",\"id\":\"a\"}"), "<ok>");
}

TEST(JsonValue, NumbersStayExact) {
  // The largest unsigned 64-bit integer. Together with 2^53 + 1, which a double cannot hold, and
  // the smallest signed 64-bit integer, it shows that integers never pass through a double.
  const std::string big = "18446744073709551615";
  auto v = parse(big);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->is_number_unsigned());
  EXPECT_EQ(dump(*v), big);
  EXPECT_EQ(dump(*parse("9007199254740993")), "9007199254740993");
  EXPECT_EQ(dump(*parse("-9223372036854775808")), "-9223372036854775808");
  // One step past either end of the 64-bit range the number becomes floating point instead of
  // wrapping or failing.
  EXPECT_TRUE(parse("18446744073709551616")->is_number_float());
  EXPECT_TRUE(parse("-9223372036854775809")->is_number_float());
  struct Case {
    double v;
    std::string_view text;
  };
  // Whole doubles keep `.0`, so they read back as floating point. The exponent form starts
  // somewhere above 1e15 and no later than 1e16, and at the small end somewhere below 1e-5.
  const Case doubles[] = {{1.0, "1.0"},
                          {1.5, "1.5"},
                          {1000.0, "1000.0"},
                          {1e16, "1e16"},
                          {1e15, "1000000000000000.0"},
                          {0.1, "0.1"},
                          {1e-5, "0.00001"},
                          {1.5e-7, "1.5e-7"},
                          {-2.5, "-2.5"},
                          {1e300, "1e300"},
                          {0.0, "0.0"}};
  for (const auto& c : doubles) EXPECT_EQ(format_double(c.v), c.text);
  // JSON has no infinity, so null is written in its place.
  EXPECT_EQ(dump(Value(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonValue, DuplicateMembersKeepFirstPlaceAndLastValue) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump(*v), R"({"a":3,"b":2})");
  // Same rule past the size where the hash index takes over.
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k5\":\"x\"}";
  auto w = parse(big);
  ASSERT_TRUE(w);
  // The repeated `k5` replaces a value and adds no member, so the count stays at 100 and `k0` is
  // still first.
  EXPECT_EQ(w->size(), 100U);
  EXPECT_EQ((*w)["k5"], "x");
  EXPECT_EQ(w->begin().key(), "k0");
}

TEST(JsonWriter, EscapingAndLayouts) {
  // Only quotes, backslashes and control characters below 0x20 are escaped; the slash, é and 0x7F
  // go out as they are.
  EXPECT_EQ(dump(Value("a\x01/é\x7f\t\"\\")), "\"a\\u0001/é\x7f\\t\\\"\\\\\"");
  EXPECT_EQ(dump(Value("\x1f\b\f\n\r")), "\"\\u001f\\b\\f\\n\\r\"");
  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes EF BF BD, so the output stays
  // valid text.
  EXPECT_EQ(dump(Value("bad\xFFutf8")), "\"bad\xEF\xBF\xBDutf8\"");
  auto v = parse(R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(dump(*v), R"({"a":[],"b":{},"c":[1,{"d":null}],"e":"x"})");
  EXPECT_EQ(dump(*v, Layout::Pretty),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n"
            "  ],\n  \"e\": \"x\"\n}");
  EXPECT_EQ(dump(Value::array(), Layout::Pretty), "[]");
}

TEST(JsonRecord, RoundTripInFieldOrderWithOmissions) {
  Sample s;
  s.name = "web";
  s.counts = {{"z", 1}, {"a", -2}};
  // `note`, `ids` and `extra` are left out, whereas `enabled` and `color` are written although
  // they hold their defaults. The members of `counts` come out sorted because the map is ordered,
  // not in the order given above.
  EXPECT_EQ(to_text(s),
            R"({"name":"web","enabled":true,"counts":{"a":-2,"z":1},"color":"red","inner":null})");
  s.note = "n";
  s.ids = {1, 2};
  s.inner = Inner{"x", 80};
  s.extra = *parse(R"({"k":[1.5,true]})");
  const std::string text = to_text(s);
  EXPECT_EQ(text, R"({"name":"web","enabled":true,"note":"n","ids":[1,2],"counts":{"a":-2,"z":1},)"
                  R"("color":"red","inner":{"a":"x","port":80},"extra":{"k":[1.5,true]}})");
  auto back = from_text<Sample>(text);
  ASSERT_TRUE(back) << back.error().message;
  // Records have no comparison of their own here, so a second writing that equals the first stands
  // for equality.
  EXPECT_EQ(to_text(*back), text);
  auto pretty = from_text<Sample>(to_text(s, Layout::Pretty));
  ASSERT_TRUE(pretty);
  EXPECT_EQ(to_text(*pretty), text);
  // The value is made by writing and parsing again, so this also checks that parsed objects keep
  // the order of their members.
  EXPECT_EQ(dump(to_value(s)), text);
}

TEST(JsonRecord, ReadingRulesFromText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A wrong scalar is reported at its last byte, since it has been read by then. A wrong container
  // has not been entered, so the column is that of the byte before it: 21 for the `[` at 22 in
  // `counts`. A missing field is reported at the closing brace. Keys are case-sensitive, unknown
  // members are skipped but must still be valid JSON, and a repeated key is an error in a record
  // yet allowed in a map.
  const Case cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"({"Name":"a"})", "missing field `name` at line 1 column 12"},
      {R"({"name":"a","unknown":{"deep":[1,{"x":null}]}})", "<ok>"},
      {R"({"name":"a","unknown":[1,})", "expected value at line 1 column 26"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","enabled":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 28"},
      {R"({"name":"a","enabled":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 23"},
      {R"({"name":"a","ids":null})", "invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"name":"a","ids":[1,-1]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"name":"a","counts":[]})", "invalid type: sequence, expected a map at line 1 column 21"},
      {R"({"name":"a","counts":{"x":1,"x":2}})", "<ok>"},
      {R"({"name":"a","inner":{"a":"x","port":70000}})",
       "invalid value: integer `70000`, expected u16 at line 1 column 41"},
      {R"({"name":"a","inner":{"a":"x","port":8080.0}})",
       "invalid type: floating point `8080.0`, expected u16 at line 1 column 42"},
      {R"({"name":"a","inner":{"a":"x","port":8e3}})",
       "invalid type: floating point `8000.0`, expected u16 at line 1 column 39"},
      {R"({"name":"a","inner":{"a":"x","port":"80"}})",
       "invalid type: string \"80\", expected u16 at line 1 column 40"},
      {R"({"name":"a","inner":5})",
       "invalid type: integer `5`, expected struct Inner at line 1 column 21"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"("a\"b\\c\n\t\u0007")",
       R"(invalid type: string "a\"b\\c\n\t\u{7}", expected struct Sample at line 1 column 19)"},
      {R"({"name":"a"} {})", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Sample>(c.text), c.error) << c.text;
}

TEST(JsonRecord, ArrayForm) {
  auto p = from_text<Pair>(R"(["a", 5, "c"])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->second, 5);
  // The length named is the index of the first required element that is absent, not the number
  // given: element 0 is read, element 1 falls back to its default, and element 2 has none, hence
  // 2.
  EXPECT_EQ(text_error<Pair>(R"(["a"])"),
            "invalid length 2, expected struct Pair with 3 elements at line 1 column 5");
  EXPECT_EQ(text_error<Pair>(R"([])"),
            "invalid length 0, expected struct Pair with 3 elements at line 1 column 2");
  // The two readers differ on a surplus element. Text stops at the start of the fourth one, column
  // 12, while a parsed array knows its full length and reports 4.
  EXPECT_EQ(text_error<Pair>(R"(["a",1,"c","d"])"), "trailing characters at line 1 column 12");
  EXPECT_EQ(value_error<Pair>(R"(["a",1,"c","d"])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(value_error<Pair>(R"(["a"])"),
            "invalid length 2, expected struct Pair with 3 elements");
  EXPECT_EQ(value_error<One>(R"([])"), "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(value_error<One>(R"(true)"), "invalid type: boolean `true`, expected struct One");
  // Records with a flattened body have no positional form.
  EXPECT_EQ(text_error<Flat>(R"([1])"),
            "invalid type: sequence, expected struct Flat at line 1 column 0");
}

TEST(JsonRecord, FlattenedFieldsReadAndWriteInline) {
  // The body's fields come on both sides of `id`, so reading must not depend on order; the output
  // below returns to the declared order. The id is the largest 64-bit value and must survive
  // unchanged.
  auto f = from_text<Flat>(R"({"on":true,"a":"x","id":18446744073709551615,"port":9})");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->body.port, 9);
  EXPECT_EQ(to_text(*f), R"({"id":18446744073709551615,"a":"x","port":9,"on":true})");
  // Inside the body the rules for required and repeated fields are those of the outer record, and
  // the messages do not show that the field was flattened.
  EXPECT_EQ(text_error<Flat>(R"({"id":1,"a":"x"})"), "missing field `port` at line 1 column 16");
  EXPECT_EQ(text_error<Flat>(R"({"id":1,"a":"x","a":"y"})"),
            "duplicate field `a` at line 1 column 19");
}

TEST(JsonEnum, Forms) {
  struct Holder {
    Dir d = Dir::In;
  };
  struct Case {
    std::string_view text;
    std::string_view value_error;
    std::string_view text_error;
  };
  // An enumeration is either a string or an object with one member whose value is null. For an
  // empty object, a second member or another kind of value, the text reader gives only `expected
  // value` where the value reader describes the problem, so each case carries both messages.
  const Case cases[] = {
      {R"("out")", "<ok>", "<ok>"},
      {R"({"both":null})", "<ok>", "<ok>"},
      {R"("Out")", "unknown variant `Out`, expected one of `in`, `out`, `both`",
       "unknown variant `Out`, expected one of `in`, `out`, `both` at line 1 column 5"},
      {R"({"out":{}})", "invalid type: map, expected unit",
       "invalid type: map, expected unit at line 1 column 7"},
      {R"({})", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 2"},
      {R"({"in":null,"out":null})", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 16"},
      {R"(5)", "invalid type: integer `5`, expected string or map",
       "expected value at line 1 column 0"},
      {R"(null)", "invalid type: null, expected string or map",
       "expected value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v);
    auto fv = from_value<Dir>(*v);
    EXPECT_EQ(fv ? std::string("<ok>") : fv.error().message, c.value_error) << c.text;
    auto ft = from_text<Dir>(c.text);
    EXPECT_EQ(ft ? std::string("<ok>") : ft.error().message, c.text_error) << c.text;
  }
  EXPECT_EQ(expected_variants(EnumTraits<Color>::names), "`red` or `green`");
  const std::array<std::string_view, 1> single = {"only"};
  EXPECT_EQ(expected_variants(single), "`only`");
  // Null is refused for a bare enumeration, but the optional codec takes it first and leaves the
  // result unset.
  EXPECT_EQ(*from_text<std::optional<Dir>>("null"), std::nullopt);
}

TEST(JsonRecord, ReadFromValueHasNoPosition) {
  // A parsed value no longer knows where it stood in the text, so the same errors come without a
  // line and column.
  EXPECT_EQ(value_error<Sample>("{}"), "missing field `name`");
  EXPECT_EQ(value_error<Sample>(R"({"name":"a","inner":{"a":"x","port":-1}})"),
            "invalid value: integer `-1`, expected u16");
  // A duplicate key in a parsed value has already collapsed to its last value.
  auto v = parse(R"({"id":"a","id":"b"})");
  EXPECT_EQ(from_value<One>(*v)->id, "b");
}

TEST(JsonDocument, WrittenBackAsRead) {
  // Numbers beyond 64-bit integers and every non-integer keep their text; integers stay integers.
  const std::string text =
      R"({"b":1.50,"a":[1e400,-0.0,123456789012345678901234567890,0.1000000000000000000001],)"
      R"("n":-9223372036854775808,"u":18446744073709551615,"s":"x\u00e9","o":{},"l":[],"z":null})";
  auto v = parse_document(text);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(
      dump(*v),
      R"({"b":1.50,"a":[1e400,-0.0,123456789012345678901234567890,0.1000000000000000000001],)"
      R"("n":-9223372036854775808,"u":18446744073709551615,"s":"xé","o":{},"l":[],"z":null})");
  // A number that fits 64 bits stays a true integer and has no kept text, which is why asking for
  // the text of `u` gives nothing while `b` gives `1.50`.
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_EQ(as_number_text((*v)["b"]), "1.50");
  EXPECT_EQ(as_number_text((*v)["u"]), std::nullopt);
  // An arbitrary binary value must not be mistaken for a number's text; it has none and is written
  // as null.
  EXPECT_EQ(as_number_text(Value::binary({1, 2})), std::nullopt);
  EXPECT_EQ(dump(Value::binary({1, 2})), "null");
  EXPECT_EQ(dump(*v, Layout::Pretty).substr(0, 14), "{\n  \"b\": 1.50,");
}

TEST(JsonDocument, RefusesDuplicatesAndBadText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // 40 members, so that the duplicate is found through the index of a large object.
  std::string large = "{";
  for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The first ten members take 7 bytes each and the other thirty 9 each; with the opening brace
  // that is 341 bytes, so the closing quote of the second `k7` is byte 345.
  large += R"("k7":0})";
  // In the nested case two containers are opened and closed between the two `a` keys, so the keys
  // seen so far must outlast inner values.
  const std::vector<Case> cases = {
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
      {R"({"x":{"a":{},"b":[],"a":2}})", "duplicate field `a` at line 1 column 23"},
      {large, "duplicate field `k7` at line 1 column 345"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":01})", "invalid number at line 1 column 7"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    auto v = parse_document(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
  // The plain parse keeps its rule: the first place, the last value.
  EXPECT_EQ(dump(*parse(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
  EXPECT_EQ(dump(*parse(large)).substr(0, 21), R"({"k0":0,"k1":1,"k2":2)");
  EXPECT_EQ((*parse(large))["k7"], 0);
}

TEST(JsonTimeUuid, FieldsReadAndWrite) {
  // The second argument is in nanoseconds: 120,000,000 gives `.120`. The next timestamp has no
  // fraction and is written without one.
  EXPECT_EQ(to_text(time::Timestamp::from_unix(1709287200, 120'000'000)),
            "\"2024-03-01T10:00:00.120Z\"");
  // The offset is applied when reading and not kept: 10:00 at +02:00 is written as 08:00 in UTC.
  auto t = from_text<time::Timestamp>("\"2024-03-01T10:00:00+02:00\"");
  ASSERT_TRUE(t);
  EXPECT_EQ(to_text(*t), "\"2024-03-01T08:00:00Z\"");
  // The column is the closing quote, ten characters plus two quotes, because the string is read
  // whole before it is parsed as a time.
  EXPECT_EQ(text_error<time::Timestamp>("\"2024-03-01\""),
            "premature end of input at line 1 column 12");
  EXPECT_EQ(value_error<time::Timestamp>("5"),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
  // Braces and capitals are accepted on reading, but writing uses the plain lower-case form.
  auto u = from_text<uuid::Uuid>("\"{67E55044-10B1-426F-9247-BB680E5FE0C8}\"");
  ASSERT_TRUE(u);
  EXPECT_EQ(to_text(*u), "\"67e55044-10b1-426f-9247-bb680e5fe0c8\"");
  EXPECT_EQ(value_error<uuid::Uuid>("true"),
            "invalid type: boolean `true`, expected a formatted UUID string");
  // The last group is one digit short. Only the prefix is compared, so the UUID parser's own
  // wording may change freely.
  EXPECT_TRUE(value_error<uuid::Uuid>("\"67e55044-10b1-426f-9247-bb680e5fe0c\"")
                  .starts_with("UUID parsing failed: "));
  std::map<uuid::Uuid, int> m;
  m[*u] = 1;
  m[uuid::Uuid::nil()] = 2;
  // Keys are written in the map's order, so the nil UUID comes first although it was inserted
  // last.
  EXPECT_EQ(
      to_text(m),
      R"({"00000000-0000-0000-0000-000000000000":2,"67e55044-10b1-426f-9247-bb680e5fe0c8":1})");
}

TEST(ApiError, WireForms) {
  // An empty name still appears between its quotes.
  EXPECT_EQ(api::KespError::not_found("rule", "").message, "rule '' not found");
  auto field = api::KespError::invalid_field("a.b", "bad");
  EXPECT_EQ(dump(field.details), R"({"field":"a.b"})");
  // Codes go on the wire as upper-case words joined by underscores behind `E_`, so these texts are
  // part of the interface to callers.
  EXPECT_EQ(api::error_code_text(api::ErrorCode::BroadPatternUnconfirmed),
            "E_BROAD_PATTERN_UNCONFIRMED");
  EXPECT_EQ(api::error_code_text(api::ErrorCode::McpOff), "E_MCP_OFF");
  EXPECT_EQ(api::error_code_text(api::ErrorCode::Internal), "E_INTERNAL");
}

TEST(ApiParams, AbsentNullAndErrors) {
  struct Opt {
    bool flag = false;
  };
  auto null = Value();
  // Absent parameters and an explicit null are treated alike: both fail on the first required
  // field, as an empty object would, and not as a wrong type.
  EXPECT_EQ(api::read_params<One>(nullptr).error().message, "invalid params: missing field `id`");
  EXPECT_EQ(api::read_params<One>(&null).error().message, "invalid params: missing field `id`");
  auto bad = Value(5);
  auto e = api::read_params<One>(&bad).error();
  EXPECT_EQ(e.code, api::ErrorCode::InvalidArgument);
  // The reader's message is kept whole behind the prefix and has no position, since the parameters
  // come as a parsed value.
  EXPECT_EQ(e.message, "invalid params: invalid type: integer `5`, expected struct One");
  EXPECT_TRUE(e.details.is_null());
}

}  // namespace
}  // namespace kesp::core::json
