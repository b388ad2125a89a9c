/*
 * Turns the texts typed in the rule and wildcard editors into checked records, and turns failures
 * into messages placed beside a field. Both forms trim their texts, note blank or unreadable
 * fields themselves, then run the core checks and merge the two lists in form_errors, which keeps
 * one message for a field and sorts by the editor's order. The conversions run the same checks
 * first and refuse with the first error, so a record is built only from texts that passed.
 * Refusals that come back from the service go through the same rewording, so they read like the
 * local ones.
 */
#include "ui/logic/rule_form.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "core/api/rule_checks.hpp"
#include "core/json/value.hpp"
#include "core/model/rule.hpp"
#include "core/path/environment.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/status_text.hpp"

namespace kesp::ui::logic {

namespace {

namespace model = core::model;
using core::text::trim;

// Callers pass trimmed text, so a field of blanks alone also becomes none.
std::optional<std::string> none_if_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// An optional sign, then digits only, within 32 bits.
std::optional<std::int32_t> whole_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign reaches this point empty and is refused like an empty text.
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Stopping at the first value above 2147483648 keeps the 64-bit product from overflowing,
    // however many digits follow. The one extra above the maximum is let through because
    // "-2147483648" needs it.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Without a minus sign 2147483648 passes the loop and is refused here.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The fields of each editor in its reading order, with the labels it shows them under.
struct FieldLabel {
  std::string_view field;
  std::string_view label;
};
constexpr std::array<FieldLabel, 8> kRuleFields = {{
    {"name", "Name"},
    {"program", "Program"},
    {"protocol", "Protocol"},
    {"local_ports", "Local ports"},
    {"remote_ports", "Remote ports"},
    {"remote_addresses", "Remote addresses"},
    {"service", "Service"},
    {"description", "Description"},
}};
// The order of this table, like that of the rule's, is also the order in which errors are
// reported.
constexpr std::array<FieldLabel, 4> kWildcardFields = {{
    {"name", "Name"},
    {"pattern", "Pattern"},
    {"priority", "Priority"},
    {"description", "Description"},
}};

// A message of the checks in the editor's words: the field's label where the message begins
// with the field's name ("local_ports require …"), and a capital letter.
std::string in_editor_words(std::string_view message, std::string_view field,
                            std::span<const FieldLabel> labels) {
  std::string out(message);
  const auto it = std::find_if(labels.begin(), labels.end(),
                               [&](const FieldLabel& l) { return l.field == field; });
  // The space must follow the name directly: "local_ports require" becomes "Local ports require",
  // while "remote_addresses: no" only gets its capital letter.
  if (it != labels.end() && !field.empty() && message.starts_with(field) &&
      message.substr(field.size()).starts_with(' '))
    return std::string(it->label) + out.substr(field.size());
  // Only ASCII a to z is raised, by the fixed distance of 32, so a message that begins with a
  // quote, a digit or a UTF-8 sequence stays as it is.
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Yields an empty field when the details name none or hold something other than a string.
std::string field_of(const core::api::KespError& e) {
  if (!e.details.contains("field")) return {};
  const core::json::Value& field = e.details["field"];
  return field.is_string() ? field.get<std::string>() : std::string();
}

// The body's checks, every failing field in the editor's words, in the form's order; a blank
// name or pattern is said to be required rather than too short.
std::vector<FieldError> form_errors(std::vector<FieldError> errors,
                                    const std::vector<core::api::KespError>& checked,
                                    std::span<const FieldLabel> labels) {
  for (const core::api::KespError& e : checked) {
    std::string field = field_of(e);
    // The search covers what this loop has already added, so the first message for a field wins.
    // Errors the caller passes in come before all checked ones: "Name is required" stays and a
    // length message for the same name is dropped.
    const bool known =
        std::any_of(errors.begin(), errors.end(), [&](const auto& f) { return f.field == field; });
    if (!known) errors.push_back({field, in_editor_words(e.message, field, labels)});
  }
  const auto rank = [&](const FieldError& e) {
    const auto it = std::find_if(labels.begin(), labels.end(),
                                 [&](const FieldLabel& l) { return l.field == e.field; });
    // A field without a label gets the table's size as its rank and so sorts after the labelled
    // ones.
    return it - labels.begin();
  };
  std::stable_sort(errors.begin(), errors.end(),
                   [&](const FieldError& a, const FieldError& b) { return rank(a) < rank(b); });
  return errors;
}

// The service expands a program's %NAME% references with its own environment, which this
// program does not know: each stands for a folder here, and the service judges what it is.
class ServiceFolders final : public core::path::Environment {
 public:
  [[nodiscard]] std::optional<std::string> lookup(std::string_view /*name*/) const override {
    return std::string("C:\\");
  }
};

constexpr std::string_view kPriorityRange = "Priority must be from -2147483648 to 2147483647";

// Filled even when checks fail; its content is to be used only when check_wildcard returned no
// errors.
struct WildcardChecked {
  std::string name;
  std::string pattern;
  std::int32_t priority = 0;
  std::string description;
};

// Every field that fails, in the form's order; `out` takes the checked fields.
std::vector<FieldError> check_wildcard(const WildcardForm& f, WildcardChecked& out) {
  std::vector<FieldError> errors;
  out.name = std::string(trim(f.name));
  if (out.name.empty()) errors.push_back({"name", "Name is required"});
  out.pattern = std::string(trim(f.pattern));
  if (out.pattern.empty()) errors.push_back({"pattern", "Pattern is required"});
  const std::string_view priority = trim(f.priority);
  // A blank priority is no error and leaves the default 0.
  if (!priority.empty()) {
    const auto n = whole_number(priority);
    if (!n) errors.push_back({"priority", std::string(kPriorityRange)});
    // The 0 after a failed parse is only a filler, since the error already recorded makes the
    // callers drop the result.
    out.priority = n.value_or(0);
  }
  out.description = std::string(trim(f.description));
  // The priority is left out of this spec, because whole_number has already settled its range.
  model::WildcardSpec spec;
  spec.name = out.name;
  spec.pattern = out.pattern;
  spec.description = out.description;
  return form_errors(std::move(errors), core::api::rules::wildcard_spec_errors(std::move(spec)),
                     kWildcardFields);
}

}  // namespace

// The result is a view into the path, so it lives no longer than the path's characters. A path
// that ends in a separator gives an empty name.
std::string_view file_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

RuleForm RuleForm::for_program(std::string_view path) {
  RuleForm form;
  form.name = "allow " + std::string(file_name_of(path));
  form.program = std::string(path);
  return form;
}

// A missing program or service becomes empty text, which to_spec turns back into none. The
// protocol becomes text that parses again, such as "47".
RuleForm RuleForm::from_view(const core::api::RuleView& rule) {
  RuleForm form;
  form.name = rule.name;
  form.program = rule.program.value_or("");
  form.service = rule.service.value_or("");
  form.protocol = rule.protocol.to_string();
  form.local_ports = rule.local_ports;
  form.remote_ports = rule.remote_ports;
  form.remote_addresses = rule.remote_addresses;
  form.description = rule.description;
  form.direction = rule.direction;
  form.action = rule.action;
  return form;
}

std::vector<FieldError> RuleForm::field_errors() const {
  std::vector<FieldError> errors;
  // Recorded before the shared checks so that this wording takes the place of theirs for a blank
  // name.
  if (trim(name).empty()) errors.push_back({"name", "Name is required"});
  model::RuleSpec spec;
  spec.name = std::string(trim(name));
  spec.program = none_if_empty(trim(program));
  spec.service = none_if_empty(trim(service));
  spec.local_ports = std::string(trim(local_ports));
  spec.remote_ports = std::string(trim(remote_ports));
  spec.remote_addresses = std::string(trim(remote_addresses));
  spec.description = std::string(trim(description));
  // The refusal quotes this lower-cased text: "TCPX" is reported as 'tcpx'.
  const std::string protocol_text = core::text::to_lower(trim(protocol));
  if (!protocol_text.empty()) {
    auto parsed = model::Protocol::parse(protocol_text);
    if (parsed) {
      spec.protocol = *parsed;
    } else {
      errors.push_back({"protocol", in_editor_words(parsed.error(), "protocol", kRuleFields)});
      // The ports are then checked for their own form only.
      spec.protocol = model::Protocol::tcp();
    }
  }
  // The spec is handed over even after a failure above, so that one save shows the errors of the
  // other fields too.
  return form_errors(std::move(errors),
                     core::api::rules::rule_spec_errors(std::move(spec), ServiceFolders()),
                     kRuleFields);
}

std::expected<model::RuleSpec, FieldError> RuleForm::to_spec() const {
  // The errors are already in the form's order, so the front one is the topmost bad field.
  if (auto errors = field_errors(); !errors.empty())
    return std::unexpected(std::move(errors.front()));
  model::RuleSpec spec;
  spec.name = std::string(trim(name));
  spec.program = none_if_empty(trim(program));
  spec.service = none_if_empty(trim(service));
  const std::string protocol_text = core::text::to_lower(trim(protocol));
  // Dereferenced without a test because field_errors parsed the same text and would have ended the
  // call above. An empty text keeps the spec's default protocol.
  if (!protocol_text.empty()) spec.protocol = *model::Protocol::parse(protocol_text);
  spec.local_ports = std::string(trim(local_ports));
  spec.remote_ports = std::string(trim(remote_ports));
  spec.remote_addresses = std::string(trim(remote_addresses));
  spec.description = std::string(trim(description));
  spec.direction = direction;
  spec.action = action;
  // The form holds no enabled state, so the spec is enabled whatever the viewed rule was.
  spec.enabled = true;
  return spec;
}

WildcardForm WildcardForm::from_view(const core::api::WildcardView& w) {
  WildcardForm form;
  form.name = w.spec.name;
  form.pattern = w.spec.pattern;
  form.priority = std::to_string(w.spec.priority);
  form.description = w.spec.description;
  form.direction = w.spec.direction;
  form.action = w.spec.action;
  form.enabled = w.spec.enabled;
  // A stored pattern that is broad opens with its box already ticked.
  form.broad_confirmed = w.broad;
  return form;
}

namespace {

// A new wildcard and a change of one carry the same checked fields.
template <class Out>
std::expected<Out, FieldError> wildcard_record(const WildcardForm& form) {
  // Members of Out that are not set below keep their defaults; in a patch the protocol, ports and
  // addresses therefore stay unset.
  WildcardChecked checked;
  if (auto errors = check_wildcard(form, checked); !errors.empty())
    return std::unexpected(std::move(errors.front()));
  Out out;
  out.name = std::move(checked.name);
  out.pattern = std::move(checked.pattern);
  out.direction = form.direction;
  out.action = form.action;
  out.priority = checked.priority;
  out.enabled = form.enabled;
  out.description = std::move(checked.description);
  return out;
}

}  // namespace

std::vector<FieldError> WildcardForm::field_errors() const {
  WildcardChecked checked;
  return check_wildcard(*this, checked);
}

std::expected<model::WildcardSpec, FieldError> WildcardForm::to_spec() const {
  return wildcard_record<model::WildcardSpec>(*this);
}

std::expected<model::WildcardPatch, FieldError> WildcardForm::to_patch() const {
  return wildcard_record<model::WildcardPatch>(*this);
}

std::optional<WildcardForm> folder_wildcard(std::string_view path) {
  auto pattern = folder_pattern(path);
  if (!pattern) return std::nullopt;
  constexpr std::string_view kTail = "\\*.exe";
  std::string_view folder = *pattern;
  // The folder is what precedes the tail: "C:\Tools\*.exe" leaves "C:\Tools" and the name "folder
  // Tools", and "C:\*.exe" leaves "C:" and "folder C:".
  if (folder.ends_with(kTail)) folder.remove_suffix(kTail.size());
  WildcardForm form;
  // The name has to be built before the pattern is moved out, because folder is a view into it.
  form.name = "folder " + std::string(file_name_of(folder));
  form.pattern = std::move(*pattern);
  return form;
}

std::string broad_box_label(const std::optional<core::api::PreviewResult>& preview) {
  if (!preview) return std::string(kBroadBoxLead);
  // The count is a lower bound when the scan stopped early, and "at least" below says so.
  const std::string count = plural(preview->total, "matching program");
  return core::text::format("{}: it allows {}{} now and every program that comes under {} later",
                            kBroadBoxLead, preview->scan_complete ? "" : "at least ", count,
                            safe_text(preview->base));
}

std::string broad_refusal_text(std::string_view service_message) {
  constexpr std::string_view kParameter = "confirm with confirm_broad=true";
  const std::string tick = core::text::format("tick '{}' to save it", kBroadBoxLead);
  // With no field and no labels, this only raises the first letter.
  std::string text = in_editor_words(service_message, {}, {});
  const std::size_t at = text.find(kParameter);
  // A refusal worded otherwise has nothing to replace, so the way to confirm is appended after a
  // semicolon.
  if (at != std::string::npos) return text.replace(at, kParameter.size(), tick);
  return core::text::format("{}; {}", text, tick);
}

// Goes through the rewriting used for the service's refusal, so both read alike; the text must
// keep the phrase that broad_refusal_text looks for.
std::string broad_pattern_text(std::string_view pattern, std::string_view base) {
  return broad_refusal_text(core::text::format(
      "pattern '{}' is very broad (base '{}'); confirm with confirm_broad=true", pattern, base));
}

FieldError rule_save_error(const bridge::CallError& e, std::string_view pipe) {
  FieldError out = field_error(e, pipe);
  out.message = in_editor_words(out.message, out.field, kRuleFields);
  return out;
}

FieldError wildcard_save_error(const bridge::CallError& e, std::string_view pipe) {
  FieldError out = field_error(e, pipe);
  // Handled first because the field is replaced even when the details name the pattern: what the
  // user has to act on is the check box. The text is already reworded, hence the early return.
  if (e.code == "E_BROAD_PATTERN_UNCONFIRMED") {
    out.field = "confirm_broad";
    out.message = broad_refusal_text(out.message);
    return out;
  }
  // Fills in the field only when the details named none, and before the rewording, which looks up
  // the label by field.
  if (e.code == "E_INVALID_PATTERN" && out.field.empty()) out.field = "pattern";
  out.message = in_editor_words(out.message, out.field, kWildcardFields);
  return out;
}

}  // namespace kesp::ui::logic
