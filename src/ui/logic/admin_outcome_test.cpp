/*
 * Pins down which source wins when the start result, the exit code and the report text disagree.
 * One test covers the results that end before any report is read, the other runs a table of exit
 * codes and report texts.
 */
#include "ui/logic/admin_outcome.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::logic {
namespace {

TEST(AdminOutcome, StartFailuresAndRefusalsStandWhateverTheReport) {
  // A successful report is passed on purpose: if it were consulted first, these cases would turn
  // into successes.
  const std::optional<std::string> ok_report = R"({"ok":true})";
  EXPECT_EQ(admin_outcome(std::unexpected(std::string("cannot start k: gone")), ok_report),
            AdminOutcome::failed("cannot start k: gone"));
  EXPECT_EQ(admin_outcome(ElevatedExit{Cancelled{}}, ok_report), AdminOutcome::cancelled());
  EXPECT_EQ(admin_outcome(ElevatedExit{Cancelled{}}, std::nullopt), AdminOutcome::cancelled());
}

TEST(AdminOutcome, ExitCodeAndReport) {
  struct Case {
    std::uint32_t code;
    std::optional<std::string> text;
    AdminOutcome want;
  };
  // The code inside this report is not what decides: with process code 4 or 0 the outcome is the
  // same failure with message "x".
  const std::string failed_x =
      R"({"ok":false,"exit_code":4,"error":{"code":"E_ADMIN_REQUIRED","message":"x"}})";
  // The rows go from agreeing code and report, through reports with missing or mistyped members,
  // to text that is not one JSON value. The last row needs the code printed unsigned: 0xC0000005
  // is 3221225477, while a signed 32-bit reading would give a negative number.
  const std::vector<Case> cases = {
      {0, std::nullopt, AdminOutcome::success()},
      {0,
       R"({"ok":true})"
       "\n",
       AdminOutcome::success()},
      {0,
       "  \n"
       R"({"ok":true,"more":1})"
       "\r\n",
       AdminOutcome::success()},
      // A report never turns a failed exit into success.
      {1, R"({"ok":true})", AdminOutcome::failed("kesp failed with exit code 1")},
      {4, failed_x, AdminOutcome::failed("x")},
      {0, failed_x, AdminOutcome::failed("x")},
      {0, R"({"ok":false})", AdminOutcome::failed("kesp failed with exit code 0")},
      {3, R"({"ok":false,"error":{"message":""}})",
       AdminOutcome::failed("kesp failed with exit code 3")},
      {3, R"({"ok":false,"error":{"message":5}})",
       AdminOutcome::failed("kesp failed with exit code 3")},
      {3, R"({"ok":false,"error":"x"})", AdminOutcome::failed("kesp failed with exit code 3")},
      {0, R"({"ok":"true"})", AdminOutcome::failed("kesp failed with exit code 0")},
      {0, "[]", AdminOutcome::failed("kesp failed with exit code 0")},
      // Not one JSON value: the exit code decides.
      {0, "not json", AdminOutcome::success()},
      {2, "not json", AdminOutcome::failed("kesp failed with exit code 2")},
      {0, "{\"ok\":false}\n{\"ok\":false}\n", AdminOutcome::success()},
      {5, "{\"ok\":true}\n{\"ok\":true}\n", AdminOutcome::failed("kesp failed with exit code 5")},
      {0, "\n", AdminOutcome::success()},
      {0xC0000005u, std::nullopt, AdminOutcome::failed("kesp failed with exit code 3221225477")},
  };
  for (const auto& c : cases) {
    // Code and text are streamed out because a failure inside the loop would not tell which row it
    // came from.
    EXPECT_EQ(admin_outcome(ElevatedExit{Exited{c.code}}, c.text), c.want)
        << c.code << " " << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace kesp::ui::logic
