// The texts of the rule and wildcard editors as typed, and their checked forms for the service.
// The checks of the service's own run here over every field, so that a save marks each bad field
// at once; what only the service can judge (its environment's variables, a pattern's folders) it
// refuses with the field named, and the editors show that beside the field too. Every message is
// in the editor's words: its labels, not the service's parameter names.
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
#include "ui/bridge/call_error.hpp"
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
  // Every field that fails its checks, with its first failure, in the form's order (name,
  // program, protocol, local ports, remote ports, remote addresses, service, description).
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
  // Every field that fails its checks, in the form's order (name, pattern, priority,
  // description).
  [[nodiscard]] std::vector<FieldError> field_errors() const;
  [[nodiscard]] std::expected<core::model::WildcardSpec, FieldError> to_spec() const;
  // Leaves protocol and ports alone: another client may have set them.
  [[nodiscard]] std::expected<core::model::WildcardPatch, FieldError> to_patch() const;

  friend bool operator==(const WildcardForm&, const WildcardForm&) = default;
};

// A refusal of the service as the rule editor shows it: beside the field its details name, in the
// editor's words.
[[nodiscard]] FieldError rule_save_error(const bridge::CallError& e, std::string_view pipe);
// The same for the wildcard editor: a pattern the service cannot read belongs to the pattern, a
// broad one unconfirmed to the check box "wc-broad" ("confirm_broad").
[[nodiscard]] FieldError wildcard_save_error(const bridge::CallError& e, std::string_view pipe);

// The check box "wc-broad": its words, and the label that says what the pattern allows (the
// programs the preview counted, and every program that comes under its base later); the lead
// alone while no preview is known.
inline constexpr std::string_view kBroadBoxLead = "I understand this pattern is broad";
[[nodiscard]] std::string broad_box_label(const std::optional<core::api::PreviewResult>& preview);
// The service's refusal of a broad pattern as the editor shows it: the way to confirm names the
// check box rather than the service's parameter.
[[nodiscard]] std::string broad_refusal_text(std::string_view service_message);
// The editor's own refusal before it sends a broad pattern that the preview found broad.
[[nodiscard]] std::string broad_pattern_text(std::string_view pattern, std::string_view base);

// "folder {last part}" over "{folder}\*.exe"; none for a path without a folder.
[[nodiscard]] std::optional<WildcardForm> folder_wildcard(std::string_view path);
// The part after the last "\\" or "/".
[[nodiscard]] std::string_view file_name_of(std::string_view path);

}  // namespace kesp::ui::logic
