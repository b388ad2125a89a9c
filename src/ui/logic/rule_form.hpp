// The texts of the rule and wildcard editors as typed, and their checked forms for the service.
// Only the checks the user should not wait for run here (a name, a pattern, a whole priority, a
// known protocol); the service checks the rest and names the field in its error.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/model/enums.hpp"
#include "core/model/managed_rule.hpp"
#include "core/model/wildcard_rule.hpp"
#include "ui/logic/field_error.hpp"

namespace kesp::ui::logic {

struct RuleForm {
  std::string name;
  std::string program;
  std::string service;
  std::string protocol = "any";
  std::string local_ports;
  std::string remote_ports;
  std::string remote_addresses;
  std::string description;
  core::model::Direction direction = core::model::Direction::Out;
  core::model::Action action = core::model::Action::Allow;

  // "allow " and the file name, for that program.
  [[nodiscard]] static RuleForm for_program(std::string_view path);
  [[nodiscard]] static RuleForm from_view(const core::api::RuleView& rule);
  // Every check of the form that fails, in the form's order (name, protocol): the editor marks
  // each field at once.
  [[nodiscard]] std::vector<FieldError> field_errors() const;
  // Trimmed texts; empty program and service mean none, an empty protocol any; enabled. The
  // first of field_errors() when there is one.
  [[nodiscard]] std::expected<core::model::RuleSpec, FieldError> to_spec() const;

  friend bool operator==(const RuleForm&, const RuleForm&) = default;
};

struct WildcardForm {
  std::string name;
  std::string pattern;
  std::string priority = "0";
  std::string description;
  core::model::Direction direction = core::model::Direction::Out;
  core::model::Action action = core::model::Action::Allow;
  bool enabled = true;
  bool broad_confirmed = false;  // sent beside the wildcard's fields as confirm_broad

  [[nodiscard]] static WildcardForm from_view(const core::api::WildcardView& wildcard);
  // Every check that fails, in the form's order (name, pattern, priority).
  [[nodiscard]] std::vector<FieldError> field_errors() const;
  [[nodiscard]] std::expected<core::model::WildcardSpec, FieldError> to_spec() const;
  // Leaves protocol and ports alone: another client may have set them.
  [[nodiscard]] std::expected<core::model::WildcardPatch, FieldError> to_patch() const;

  friend bool operator==(const WildcardForm&, const WildcardForm&) = default;
};

// The wildcard editor's check box "wc-broad".
inline constexpr std::string_view kBroadBoxLabel =
    "I understand this pattern is broad and allows many programs";
// The service's refusal of a broad pattern as the editor shows it: the way to confirm names the
// check box beside it rather than the service's parameter.
[[nodiscard]] std::string broad_refusal_text(std::string_view service_message);

// "folder {last part}" over "{folder}\*.exe"; none for a path without a folder.
[[nodiscard]] std::optional<WildcardForm> folder_wildcard(std::string_view path);
// The part after the last "\\" or "/".
[[nodiscard]] std::string_view file_name_of(std::string_view path);

}  // namespace kesp::ui::logic
