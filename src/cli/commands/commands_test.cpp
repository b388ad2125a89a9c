/*
 * Checks the helpers that the commands share for turning typed options into request values, and
 * results into text. The functions are called directly, with the clock and the context passed in,
 * so no service has to run. Accepted input is compared by its value and refused input by its
 * message, often with the exit code too, which makes the wording part of what is tested. The last
 * test covers the result pipe: which names it accepts, and the JSON line that carries a command's
 * outcome.
 */
#include "cli/commands/commands.hpp"

#include <gtest/gtest.h>

#include "cli/result_pipe.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::commands {
namespace {

namespace json = core::json;

TEST(Durations, AcceptedAndRefused) {
  // Spaces around the text and a single leading plus are accepted. 2d gives 2 * 86400 = 172800.
  // The last entry is the largest unsigned 64-bit number, which still fits because the unit s
  // multiplies it by 1.
  const std::vector<std::pair<std::string, std::uint64_t>> ok = {
      {"5m", 300},
      {"  5m ", 300},
      {"+5m", 300},
      {"90s", 90},
      {"2d", 172800},
      {"1h", 3600},
      {"18446744073709551615s", 18446744073709551615u}};
  for (const auto& [t, secs] : ok) {
    auto r = parse_duration(t);
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(*r, secs) << t;
  }
  // A duration is a whole number above zero followed by one lower-case unit. The entry with
  // \xc3\xa9 ends in a two-byte UTF-8 letter, so the last byte alone is not the unit.
  // 213503982334602d would be 18446744073709612800 seconds, past the 64-bit limit of
  // 18446744073709551615, and must be refused instead of wrapping.
  for (std::string t :
       {"0m", "5", "m", "5M", "1.5h", "-5m", "", "5\xc3\xa9", "++5m", "+m", "213503982334602d"}) {
    auto r = parse_duration(t);
    ASSERT_FALSE(r) << t;
    EXPECT_EQ(r.error().exit_code(), 2);
  }
  // The message quotes the text with the surrounding spaces removed.
  EXPECT_EQ(parse_duration("  0m ").error().message(),
            "invalid duration '0m' (use e.g. 90s, 5m, 1h, 2d)");
}

// Every time option takes an RFC 3339 time, a UTC day and a period back from now; a period longer
// than what the service keeps is refused naming that, as the service would take it as that.
TEST(TimeArgs, TimesDaysAndPeriods) {
  // Noon, not midnight, so that a period (same time of day, earlier date) and a plain date (start
  // or end of the day) give visibly different results.
  const auto now = core::time::Timestamp::from_civil(2026, 12, 28, 12, 0, 0);
  // 7 * 86400 seconds. 7d is exactly at the bound and accepted, while 169h is one hour over it and
  // refused. The message gives the bound as 7d, but quotes the period in the unit that was typed.
  constexpr std::int64_t kWeek = 604'800;
  const std::string forms =
      " (use an RFC 3339 time such as 2026-11-01T00:00:00Z, a date YYYY-MM-DD (a UTC day) or a "
      "period back from now such as 90s, 5m, 2h or 7d)";
  // One column serves both outcomes, as the loop below compares either the time text or the error
  // message with it. 800000d is about 2190 years, more than lie between now and year 0, and that
  // refusal is expected even though the period also breaks the 7d bound.
  const struct {
    std::string text;
    bool end_of_day;
    std::string result;  // the time, or the refusal
  } cases[] = {
      {"2024-03-05T12:00:00+02:00", false, "2024-03-05T10:00:00Z"},
      {"2024-03-05T10:00:00Z", false, "2024-03-05T10:00:00Z"},
      {"2024-03-05", false, "2024-03-05T00:00:00Z"},
      // The whole last second belongs to the day.
      {"2024-03-05", true, "2024-03-05T23:59:59.999999999Z"},
      {"2h", false, "2026-12-28T10:00:00Z"},
      {" 90s ", false, "2026-12-28T11:58:30Z"},
      {"7d", false, "2026-12-21T12:00:00Z"},
      {"8d", false, "--since must be at most 7d (got '8d')"},
      {"169h", false, "--since must be at most 7d (got '169h')"},
      {"yesterday", false, "invalid time 'yesterday' for --since" + forms},
      {"0m", false, "invalid time '0m' for --since" + forms},
      {"-1h", false, "invalid time '-1h' for --since" + forms},
      {"800000d", false, "--since '800000d' reaches back before the year 0000"},
  };
  for (const auto& c : cases) {
    auto t = parse_time_arg("--since", c.text, c.end_of_day, now, kWeek);
    EXPECT_EQ(t ? t->to_string() : t.error().message(), c.result) << c.text;
    if (!t) {
      EXPECT_EQ(t.error().exit_code(), 2);
    }
  }
  // Without a bound any period is taken.
  EXPECT_EQ(parse_time_arg("--until", "30d", true, now, std::nullopt)->to_string(),
            "2026-11-28T12:00:00Z");
}

// The status text shows its times as every table does, not as raw RFC 3339 with nanoseconds.
TEST(StatusText, TimesInTheTimeTextOfTheTables) {
  // The input has times at the top level and one nested under profile_return. Fractions are cut,
  // not rounded: 10:56:13.5 becomes 10:56:13. The other members and their order must come through
  // unchanged.
  auto v = json::parse(R"({"enabled":true,"last_reconcile":"2026-12-27T09:56:13.123456789Z",)"
                       R"("profile_return":{"to":"medium","at":"2026-12-27T10:56:13.5Z"},)"
                       R"("learning_until":"2026-12-28T00:00:00Z","backend":"memory"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump(status_for_text(*v)),
            R"({"enabled":true,"last_reconcile":"2026-12-27 09:56:13 UTC",)"
            R"("profile_return":{"to":"medium","at":"2026-12-27 10:56:13 UTC"},)"
            R"("learning_until":"2026-12-28 00:00:00 UTC","backend":"memory"})");
  // Absent or not texts: left as they are.
  auto other = json::parse(R"({"last_reconcile":null,"profile_return":7})");
  ASSERT_TRUE(other);
  EXPECT_EQ(json::dump(status_for_text(*other)), R"({"last_reconcile":null,"profile_return":7})");
}

TEST(Reason, AppendedLastToObjectsOnly) {
  CliContext ctx;
  json::Value p = json::Value::object();
  p["id"] = "x";
  // With no reason set, the params stay as they are; no null member is added.
  EXPECT_EQ(json::dump(with_reason(p, ctx)), R"({"id":"x"})");
  ctx.reason = "";
  // An empty reason counts as given and is sent, unlike one that was never set.
  EXPECT_EQ(json::dump(with_reason(p, ctx)), R"({"id":"x","reason":""})");
  // A value that is not an object has no place for a member, so it comes back unchanged even
  // though a reason is set.
  EXPECT_EQ(json::dump(with_reason(json::Value(1), ctx)), "1");
}

TEST(Unreachable, MessageNamesThePipeAndTheReason) {
  auto r =
      unreachable_error(std::unexpected(ipc::ConnectError{"foo", "all pipe instances are busy"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Unavailable);
  EXPECT_EQ(r.error().message(),
            "kesp service is not reachable on pipe 'foo': all pipe instances are busy");
  // Exit code 3 tells an unreachable service apart from a usage error, which gives 2, and from a
  // refusal by the service, which gives 1.
  EXPECT_EQ(r.error().exit_code(), 3);
  EXPECT_EQ(r.error().code_text(), "E_UNAVAILABLE");
  // A busy service runs: no hint to start one.
  EXPECT_TRUE(r.error().details().is_null());
  // Otherwise the hint says how to start one: the installed service, or one on that pipe.
  const std::vector<std::pair<std::string, std::string>> hints = {
      {"kesp", "start it in an elevated shell: kesp service start"},
      {"e2e-x", "start a service on this pipe: kesp-service run --console --pipe e2e-x"},
  };
  // The hint depends on the pipe name: kesp gets the command for the installed service, while
  // another name is repeated in a console command.
  for (const auto& [pipe, hint] : hints) {
    auto gone = unreachable_error(std::unexpected(ipc::ConnectError{pipe, "No such file"}));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().details(), json::Value::parse(R"({"hint":")" + hint + R"("})"));
  }
}

// A field the service refuses is named as the option that set it.
TEST(InOptionWords, FieldsBecomeTheOptionsThatSetThem) {
  using core::api::KespError;
  struct Case {
    std::string method;
    std::string field;
    std::string message;
    std::string want_message;
    std::optional<std::string> option;
  };
  // The same field can belong to different options: pattern is the positional <PATTERN> in
  // wildcards.create but --pattern in wildcards.update, so the method has to take part in the
  // lookup. The message changes just where it opens with the field name as a word of its own;
  // "remote_addresses: bad" keeps its text, yet the option is still recorded in the details.
  const std::vector<Case> cases = {
      {"rules.create", "local_ports", "local_ports require protocol tcp or udp",
       "--local-ports require protocol tcp or udp", "--local-ports"},
      {"wildcards.update", "remote_addresses", "remote_addresses: bad", "remote_addresses: bad",
       "--remote-addresses"},
      {"rules.create", "expires_in_secs", "expires_in_secs must be 60 to 604800",
       "--for must be 60 to 604800", "--for"},
      {"profile.set", "minutes", "the profile is already high", "the profile is already high",
       "--for"},
      {"lists.configure", "interval_hours", "interval_hours must be 1 to 720",
       "--interval must be 1 to 720", "--interval"},
      {"wildcards.create", "pattern", "pattern must be absolute", "<PATTERN> must be absolute",
       "<PATTERN>"},
      {"wildcards.update", "pattern", "pattern must be absolute", "--pattern must be absolute",
       "--pattern"},
      {"lists.add", "keep_days", "keep_days must be between 1 and 365",
       "--keep-days must be between 1 and 365", "--keep-days"},
      // A positional id, and calls no option fills, keep the service's words.
      {"rules.update", "id", "id is not a rule id", "id is not a rule id", std::nullopt},
      {"lists.set_exceptions", "exceptions", "exceptions: bad", "exceptions: bad", std::nullopt},
      // A field name inside a word is no field.
      {"rules.create", "name", "names must differ", "names must differ", "--name"},
  };
  for (const auto& c : cases) {
    const KespError e = in_option_words(c.method, KespError::invalid_field(c.field, c.message));
    EXPECT_EQ(e.message, c.want_message) << c.method << " " << c.field;
    // The service's own field name stays in the details beside the added option, so a reader of
    // the JSON can still match on it.
    EXPECT_EQ(e.details["field"], c.field);
    EXPECT_EQ(e.details.contains("option"), c.option.has_value()) << c.method << " " << c.field;
    if (c.option) {
      EXPECT_EQ(e.details["option"], *c.option);
    }
    EXPECT_EQ(e.code, core::api::ErrorCode::InvalidArgument);
  }
  // Without a field nothing changes.
  const KespError plain(core::api::ErrorCode::Conflict, "local_ports busy");
  // The message opens with local_ports, which rules.create would map to --local-ports. It still
  // stays, because the error's details name no field.
  EXPECT_EQ(in_option_words("rules.create", plain), plain);
}

TEST(ResultPipe, NamesAndLines) {
  const std::string prefix(kResultPipePrefix);
  EXPECT_TRUE(valid_result_pipe_name(prefix + "0123abcd-ABCD-4ef0-89ab-0123456789ab"));
  // The part after the prefix is checked for its length of 36 and its characters, hex digits in
  // either case or dashes. The grouping of a GUID is not checked, so 36 dashes pass.
  EXPECT_TRUE(valid_result_pipe_name(prefix + std::string(36, '-')));
  EXPECT_FALSE(valid_result_pipe_name(prefix + std::string(35, 'a')));
  EXPECT_FALSE(valid_result_pipe_name(prefix + std::string(37, 'a')));
  EXPECT_FALSE(valid_result_pipe_name(prefix + std::string(35, 'a') + "g"));
  EXPECT_FALSE(valid_result_pipe_name("\\\\.\\PIPE\\kesp-ui-result-" + std::string(36, 'a')));

  // A result is one JSON object ended by a newline, so the reader can tell where it stops.
  EXPECT_EQ(result_line(CliStatus{}), "{\"ok\":true}\n");
  EXPECT_EQ(
      result_line(std::unexpected(CliError::usage("aborted"))),
      R"({"ok":false,"exit_code":2,"error":{"code":"E_INVALID_ARGUMENT","message":"aborted"}})"
      "\n");
  // The details here are an empty object, and the line leaves them out instead of writing an empty
  // member.
  EXPECT_EQ(result_line(std::unexpected(CliError::service(core::api::KespError(
                core::api::ErrorCode::NotManaged, "m", json::Value::object())))),
            R"({"ok":false,"exit_code":1,"error":{"code":"E_NOT_MANAGED","message":"m"}})"
            "\n");
}

}  // namespace
}  // namespace kesp::cli::commands
