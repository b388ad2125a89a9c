#include "ui/logic/rule_form.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/model/rule.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {

namespace {

namespace model = core::model;
using core::text::trim;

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
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

struct WildcardChecked {
  std::string name;
  std::string pattern;
  std::int32_t priority = 0;
  std::string description;
};

// Every check that fails, in the form's order; `out` takes the checked fields.
std::vector<FieldError> check_wildcard(const WildcardForm& f, WildcardChecked& out) {
  std::vector<FieldError> errors;
  out.name = std::string(trim(f.name));
  if (out.name.empty()) errors.push_back({"name", "name is required"});
  out.pattern = std::string(trim(f.pattern));
  if (out.pattern.empty()) errors.push_back({"pattern", "pattern is required"});
  const std::string_view priority = trim(f.priority);
  if (!priority.empty()) {
    const auto n = whole_number(priority);
    if (!n) errors.push_back({"priority", "priority must be a whole number"});
    out.priority = n.value_or(0);
  }
  out.description = std::string(trim(f.description));
  return errors;
}

}  // namespace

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
  if (trim(name).empty()) errors.push_back({"name", "name is required"});
  const std::string protocol_text = core::text::to_lower(trim(protocol));
  if (!protocol_text.empty()) {
    auto parsed = model::Protocol::parse(protocol_text);
    if (!parsed) errors.push_back({"protocol", std::move(parsed.error())});
  }
  return errors;
}

std::expected<model::RuleSpec, FieldError> RuleForm::to_spec() const {
  if (auto errors = field_errors(); !errors.empty())
    return std::unexpected(std::move(errors.front()));
  model::RuleSpec spec;
  spec.name = std::string(trim(name));
  spec.program = none_if_empty(trim(program));
  spec.service = none_if_empty(trim(service));
  const std::string protocol_text = core::text::to_lower(trim(protocol));
  if (!protocol_text.empty()) spec.protocol = *model::Protocol::parse(protocol_text);
  spec.local_ports = std::string(trim(local_ports));
  spec.remote_ports = std::string(trim(remote_ports));
  spec.remote_addresses = std::string(trim(remote_addresses));
  spec.description = std::string(trim(description));
  spec.direction = direction;
  spec.action = action;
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
  form.broad_confirmed = w.broad;
  return form;
}

namespace {

// A new wildcard and a change of one carry the same checked fields.
template <class Out>
std::expected<Out, FieldError> wildcard_record(const WildcardForm& form) {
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
  if (folder.ends_with(kTail)) folder.remove_suffix(kTail.size());
  WildcardForm form;
  form.name = "folder " + std::string(file_name_of(folder));
  form.pattern = std::move(*pattern);
  return form;
}

std::string broad_refusal_text(std::string_view service_message) {
  constexpr std::string_view kParameter = "confirm with confirm_broad=true";
  const std::string tick = core::text::format("tick '{}'", kBroadBoxLabel);
  std::string text(service_message);
  const std::size_t at = text.find(kParameter);
  if (at != std::string::npos) return text.replace(at, kParameter.size(), tick);
  return core::text::format("{}; to save it, {}", text, tick);
}

}  // namespace kesp::ui::logic
