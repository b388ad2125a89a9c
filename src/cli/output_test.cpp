/*
 * Checks the printers' exact text and JSON, the escaping of outside text, the holding of
 * documents, and the exit codes and code texts of CliError. Tests that print create a Capture
 * first, which sends out() and err() into string streams, and then compare what these collected.
 * The streams and the held documents are global to the output code, so a test has to end each
 * holding it starts, or the next one would inherit its documents.
 */
#include "cli/output.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "cli/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::output {
namespace {

namespace json = core::json;
using core::api::ErrorCode;
using core::api::KespError;

// Dereferences the result unchecked, so the text must be well-formed JSON.
json::Value parse(std::string_view s) { return *json::parse(s); }

// Catches both streams for its lifetime. Several may stand in one scope: the newest receives the
// output, and the older ones keep what they had. Destruction goes back to the standard streams,
// not to an earlier Capture, so an inner one that ends leaves the outer one cut off.
struct Capture {
  std::ostringstream o, e;
  Capture() { redirect(&o, &e); }
  ~Capture() { restore_streams(); }
};

TEST(Output, ListWidthsCountCharactersAndTrimLineEnds) {
  Capture c;
  // The ID column is 4 wide because of "a1b2", so "ID" is followed by two blanks of padding and
  // the two-blank gap. The row with "é" and an empty name would end in five blanks; they are
  // trimmed.
  print_list(false, json::Value(), {"ID", "NAME"}, {{"a1b2", "x"}, {"é", ""}});
  EXPECT_EQ(c.o.str(), "ID    NAME\na1b2  x\né\n");
  Capture none;
  print_list(false, parse(R"({"items":[]})"), {"ID"}, {});
  EXPECT_EQ(none.o.str(), "(none)\n");
  Capture js;
  // With JSON an empty list is still a document; "(none)" belongs to text mode.
  print_list(true, parse(R"({"items":[]})"), {"ID"}, {});
  EXPECT_EQ(js.o.str(), "{\n  \"items\": []\n}\n");
}

TEST(Output, TextFormOfObjects) {
  Capture c;
  // Has a member for each branch of print_text: boolean, empty array, plain array, empty object,
  // nested object and array of objects. "enabled" sets the key width to 7; the nested blocks
  // measure their own keys, so "k" and "id" are not padded to it.
  print_json(false, parse(R"({"enabled":true,"groups":[],"tags":["a","b"],"empty":{},)"
                          R"("nested":{"k":null},"items":[{"id":1}]})"));
  EXPECT_EQ(c.o.str(),
            "enabled  yes\n"
            "groups   -\n"
            "tags     a, b\n"
            "empty    {}\n"
            "nested:\n"
            "  k  -\n"
            "items:\n"
            "  id  1\n"
            "\n");
  Capture arr;
  // A value that is no object has no keys to line up and is shown as compact JSON.
  print_json(false, parse(R"([1,"a"])"));
  EXPECT_EQ(arr.o.str(), "[1,\"a\"]\n");
}

TEST(Output, ControlCharactersFromOutsideAreEscapedInTextOnly) {
  Capture c;
  const json::Value v = parse(R"({"name":"evil\u001b[2J","path":"C:\\Apps\\web.exe"})");
  print_json(false, v);
  EXPECT_EQ(c.o.str().find('\x1b'), std::string::npos);
  // Escaping works value by value: the ESC in "name" does not double the backslashes in "path".
  EXPECT_NE(c.o.str().find("C:\\Apps\\web.exe"), std::string::npos);  // plain text untouched
  print_list(false, v, {"NAME"}, {{field_text(v, "name")}});
  print_error(false, CliError::service(KespError(ErrorCode::NotFound, "rule 'a\x1b' not found")));
  EXPECT_EQ(c.o.str().find('\x1b'), std::string::npos);
  EXPECT_EQ(c.e.str().find('\x1b'), std::string::npos);
  Capture j;
  print_json(true, v);
  // JSON output has no raw ESC either, because the writer must escape C0 controls inside strings.
  EXPECT_EQ(j.o.str().find('\x1b'), std::string::npos);
}

// Each bidirectional control is escaped as C0 controls are, in the form \u{202e}; its
// neighbours in the code charts and the marks U+200E, U+200F and U+061C are plain text.
TEST(Output, BidirectionalControlsAreEscaped) {
  struct Case {
    const char* in;
    const char* shown;
  };
  // Backslashes are doubled only in a text that also has something to escape, so that a real
  // backslash can be told from an escape. The path ending in U+2067 and ESC gets "C:\\", while the
  // path with the Hebrew letter keeps its single backslashes.
  const std::vector<Case> cases = {
      {"a\u202Ab", "a\\u{202a}b"},  // LEFT-TO-RIGHT EMBEDDING
      {"a\u202Bb", "a\\u{202b}b"},  // RIGHT-TO-LEFT EMBEDDING
      {"a\u202Cb", "a\\u{202c}b"},  // POP DIRECTIONAL FORMATTING
      {"a\u202Db", "a\\u{202d}b"},  // LEFT-TO-RIGHT OVERRIDE
      {"a\u202Eb", "a\\u{202e}b"},  // RIGHT-TO-LEFT OVERRIDE
      {"a\u2066b", "a\\u{2066}b"},  // LEFT-TO-RIGHT ISOLATE
      {"a\u2067b", "a\\u{2067}b"},  // RIGHT-TO-LEFT ISOLATE
      {"a\u2068b", "a\\u{2068}b"},  // FIRST STRONG ISOLATE
      {"a\u2069b", "a\\u{2069}b"},  // POP DIRECTIONAL ISOLATE
      {"exe.\u202Etxt\u202C.bat", "exe.\\u{202e}txt\\u{202c}.bat"},
      {"C:\\x\u2067\x1b", "C:\\\\x\\u{2067}\\u{1b}"},
      {"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
      {"\u200E\u200F\u061C", "\u200E\u200F\u061C"},
      {"C:\\Apps\\\u05D0.exe", "C:\\Apps\\\u05D0.exe"},  // right-to-left letters are text
  };
  for (const Case& c : cases) EXPECT_EQ(safe(c.in), c.shown) << c.in;

  // Every path that prints text from outside.
  const std::string rlo = "\u202E";
  Capture t;
  // Puts controls into a value, an array element and a key, since print_text escapes each of these
  // in a different place.
  const json::Value v = parse(R"({"name":"x\u202Eexe","tags":["\u2066a"],"o\u202Dk":{"p":1}})");
  print_json(false, v);
  print_list(false, v, {"NAME"}, {{field_text(v, "name")}});
  print_message(false, v, "deleted \u2069");
  // Details without a hint take the path that prints them as JSON; the next call takes the hint
  // path.
  print_error(false, CliError::service(KespError(ErrorCode::NotFound, "rule 'a\u202E' not found",
                                                 parse(R"({"id":"a\u202E"})"))));
  print_error(false, CliError::service(
                         KespError(ErrorCode::Disabled, "off", parse(R"({"hint":"h\u202E"})"))));
  for (const std::string& shown : {t.o.str(), t.e.str()}) {
    for (const char* control : {"\u202E", "\u202D", "\u2066", "\u2069"})
      EXPECT_EQ(shown.find(control), std::string::npos) << shown;
  }
  EXPECT_NE(t.o.str().find("x\\u{202e}exe"), std::string::npos) << t.o.str();
  // The JSON dump leaves U+202E as it is, so this escape comes from the safe call around the dump.
  EXPECT_NE(t.e.str().find("details: {\"id\":\"a\\u{202e}\"}"), std::string::npos) << t.e.str();
  Capture j;
  print_json(true, v);  // JSON carries the text as it is
  EXPECT_NE(j.o.str().find(rlo), std::string::npos);
}

TEST(Output, ErrorsInBothModes) {
  struct Case {
    CliError error;
    std::string text;
  };
  // Covers the endings of a text error: no details, details as JSON, and a hint that hides the
  // other members. "stale" has null details and so gets one line.
  const std::vector<Case> cases = {
      {CliError::usage("aborted"), "error: aborted (E_INVALID_ARGUMENT)\n"},
      {CliError::service(KespError::not_found("rule", "nope")),
       "error: rule 'nope' not found (E_NOT_FOUND)\ndetails: "
       "{\"kind\":\"rule\",\"id\":\"nope\"}\n"},
      {CliError::service(KespError(ErrorCode::Disabled, "off", parse(R"({"hint":"h","x":1})"))),
       "error: off (E_DISABLED)\nhint: h\n"},
      {CliError::service(KespError(ErrorCode::Conflict, "stale")), "error: stale (E_CONFLICT)\n"},
  };
  for (const auto& c : cases) {
    Capture cap;
    print_error(false, c.error);
    EXPECT_EQ(cap.e.str(), c.text);
    // A text error must leave standard output empty, so that piped results are not mixed with it.
    EXPECT_EQ(cap.o.str(), "");
  }
  Capture j;
  // In JSON mode the error is the run's document and goes to standard output. "details" is written
  // even when null, so readers can rely on the member.
  print_error(true, CliError::unavailable("gone"));
  EXPECT_EQ(j.o.str(),
            "{\n  \"error\": {\n    \"code\": \"E_UNAVAILABLE\",\n    \"message\": \"gone\",\n"
            "    \"details\": null\n  }\n}\n");
  EXPECT_EQ(j.e.str(), "");
}

// A run's documents held by the entry go out as one: the result, or the error with the result
// printed before it under "partial".
TEST(Output, HeldDocumentsGoOutAsOne) {
  // Each case prints its documents while held, then ends with the error if there is one, else with
  // release_documents. The service error whose details already have "partial" keeps its own, and
  // {"report":1} does not appear.
  const struct {
    std::vector<std::string> printed;
    std::optional<CliError> error;
    std::string out;  // compact
  } cases[] = {
      {{R"({"a":1})"}, std::nullopt, R"({"a":1})"},
      {{R"({"report":{"removed":[]},"notes":[]})", R"({"message":"done"})"},
       std::nullopt,
       R"({"report":{"removed":[]},"notes":[],"message":"done"})"},
      {{R"(["x"])", R"({"b":2})"}, std::nullopt, R"([["x"],{"b":2}])"},
      {{}, std::nullopt, ""},
      {{R"({"report":1})"},
       CliError::local("no state file"),
       R"({"error":{"code":"E_INTERNAL","message":"no state file","details":{"partial":{"report":1}}}})"},
      {{R"({"report":1})"},
       CliError::service(KespError::not_found("rule", "r")),
       R"({"error":{"code":"E_NOT_FOUND","message":"rule 'r' not found",)"
       R"("details":{"kind":"rule","id":"r","partial":{"report":1}}}})"},
      {{R"({"report":1})"},
       CliError::service(KespError(ErrorCode::Internal, "x", parse(R"({"partial":{"done":2}})"))),
       R"({"error":{"code":"E_INTERNAL","message":"x","details":{"partial":{"done":2}}}})"},
      {{},
       CliError::usage("u"),
       R"({"error":{"code":"E_INVALID_ARGUMENT","message":"u","details":null}})"},
  };
  for (const auto& c : cases) {
    Capture cap;
    hold_documents();
    for (const std::string& d : c.printed) print_json(true, parse(d));
    // Nothing may reach the stream before the holding ends.
    EXPECT_EQ(cap.o.str(), "");
    if (c.error) {
      print_error(true, *c.error);
    } else {
      // Either branch ends the holding and empties the store, so the next case starts afresh.
      release_documents();
    }
    const std::string shown = cap.o.str();
    // Parsed and dumped again to compare in compact form, whatever the indentation. No output at
    // all is not JSON and has to bypass the parser.
    EXPECT_EQ(shown.empty() ? "" : core::json::dump(parse(shown)), c.out);
  }
  // Not held: each document is written as it comes.
  Capture free;
  // Relies on the last case above having ended the holding.
  print_json(true, parse(R"({"a":1})"));
  EXPECT_EQ(free.o.str(), "{\n  \"a\": 1\n}\n");
}

TEST(Output, CellTexts) {
  const json::Value v = parse(R"({"t":"2024-03-05T10:20:30.123Z","d":"2024-03-05","b":false,)"
                              R"("n":3,"z":null,"o":{"a":1},"off":"2024-03-05T12:20:30+02:00",)"
                              R"("odd":"2024-03-05T10:20:30 and more"})");
  // A time names its zone, and an offset from the service is shown in UTC like the rest.
  EXPECT_EQ(time_field(v, "t"), "2024-03-05 10:20:30 UTC");
  // 12:20:30 at +02:00 is 10:20:30 in UTC. The fraction of a second in "t" is dropped as well.
  EXPECT_EQ(time_field(v, "off"), "2024-03-05 10:20:30 UTC");
  // Not a valid time, so it is cut to 19 characters and gets no zone.
  EXPECT_EQ(time_field(v, "odd"), "2024-03-05 10:20:30");
  EXPECT_EQ(time_field(v, "d"), "2024-03-05");
  EXPECT_EQ(time_field(v, "missing"), "-");
  EXPECT_EQ(field_text(v, "b"), "no");
  EXPECT_EQ(field_text(v, "n"), "3");
  EXPECT_EQ(field_text(v, "z"), "-");
  EXPECT_EQ(field_text(v, "o"), "{\"a\":1}");
  EXPECT_EQ(field_text(json::Value(3), "n"), "-");
  EXPECT_EQ(yes_no_field(v, "b"), "no");
  // "n" is 3, which field_text shows as a number, but only a boolean counts as yes or no.
  EXPECT_EQ(yes_no_field(v, "n"), "-");
}

TEST(CliErrorCodes, ExitCodesAndCodeTexts) {
  EXPECT_EQ(CliError::usage("x").exit_code(), 2);
  EXPECT_EQ(CliError::unavailable("x").exit_code(), 3);
  EXPECT_EQ(CliError::admin("x").exit_code(), 4);
  EXPECT_EQ(CliError::local("x").exit_code(), 1);
  EXPECT_EQ(CliError::local("x").code_text(), "E_INTERNAL");
  // Service errors take their exit code from the error code. AdminRequired must match the 4 of the
  // Admin kind, and InvalidArgument the 2 of Usage, so a script need not care which side refused.
  const std::vector<std::pair<ErrorCode, int>> by_code = {{ErrorCode::InvalidArgument, 2},
                                                          {ErrorCode::InvalidPattern, 2},
                                                          {ErrorCode::BroadPatternUnconfirmed, 2},
                                                          {ErrorCode::AdminRequired, 4},
                                                          {ErrorCode::NotFound, 1},
                                                          {ErrorCode::Conflict, 1},
                                                          {ErrorCode::Protocol, 1},
                                                          {ErrorCode::NotManaged, 1},
                                                          {ErrorCode::Internal, 1}};
  for (auto [code, exit] : by_code) {
    EXPECT_EQ(CliError::service(KespError(code, "m")).exit_code(), exit);
  }
  // For a service error the text comes from the service's code, not from a fixed text of its kind.
  EXPECT_EQ(CliError::service(KespError(ErrorCode::NotManaged, "m")).code_text(), "E_NOT_MANAGED");
}

}  // namespace
}  // namespace kesp::cli::output
