/*
 * Reduces the end of an elevated start to one result for the user. A start error or a refused
 * prompt settles it at once, before the report is parsed. Otherwise the exit code and the JSON
 * report are weighed together, and on failure the report's own message goes before the exit-code
 * sentence.
 */
#include "ui/logic/admin_outcome.hpp"

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::ui::logic {

namespace {

// The report's `error.message` when it is a text that is not empty.
std::optional<std::string> report_message(const core::json::Value& report) {
  if (!report.is_object()) return std::nullopt;
  const auto error = report.find("error");
  if (error == report.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  std::string text = message->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

bool report_ok(const core::json::Value& report) {
  // A missing `ok`, or one of another type such as the text "true", counts as not ok.
  if (!report.is_object()) return false;
  const auto ok = report.find("ok");
  return ok != report.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

std::string exit_code_text(std::uint32_t code) {
  return core::text::format("kesp failed with exit code {}", code);
}

AdminOutcome admin_outcome(const StartResult& start,
                           const std::optional<std::string>& result_text) {
  if (!start) return AdminOutcome::failed(start.error());
  if (std::holds_alternative<Cancelled>(*start)) return AdminOutcome::cancelled();
  const std::uint32_t code = std::get<Exited>(*start).code;
  std::optional<core::json::Value> report;
  if (result_text) {
    // Text that does not parse leaves `report` empty, so code 0 still succeeds; a parsed value
    // such as [] is a report without `ok` and fails.
    if (auto parsed = core::json::parse(core::text::trim(*result_text)))
      report = std::move(*parsed);
  }
  // A report may explain a failure, but never turns a failed exit into success.
  if (code == 0 && (!report || report_ok(*report))) return AdminOutcome::success();
  if (report) {
    if (auto message = report_message(*report)) return AdminOutcome::failed(std::move(*message));
  }
  // Code 0 gets here too, when its report is not ok and gives no usable message.
  return AdminOutcome::failed(exit_code_text(code));
}

}  // namespace kesp::ui::logic
