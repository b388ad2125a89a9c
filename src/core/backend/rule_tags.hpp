#pragma once

// How kesp marks its firewall rules (name, description tag, grouping) so that it can find them
// again among the rules of every other program, and the ids under which it names rules that are
// not its own. Everything here is pure: no state, no locks, no firewall calls.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/enums.hpp"
#include "core/model/rule.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::backend {

// The rule groups that count as kesp's, compared without regard to ASCII case.
inline constexpr std::string_view kRuleGroup = "kesp";
inline constexpr std::string_view kTestRuleGroup = "kesp-test";
inline constexpr std::string_view kNamePrefix = "kesp:";
inline constexpr std::size_t kMaxLabelChars = 200;
inline constexpr std::int32_t kAnyProtocol = model::Protocol::kAnyNumber;
inline constexpr std::int32_t kAllProfiles = model::FwRule::kAllProfiles;
// A fixed version-4 id, so the rule is found again after a restart or a lost state file.
inline constexpr uuid::Uuid kListUpdaterId{uuid::Uuid::Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x40, 0x00, 0x80, 0x00, 0x00, 0x00,
                                                             0x00, 0x00, 0x00, 0xb1}};
inline constexpr std::string_view kListUpdaterLabel = "list updates (kesp-service)";

// The kesp object a firewall rule belongs to, written into its description as a tag.
class RuleSource {
 public:
  enum class Kind : std::uint8_t { Manual, Wildcard, Profile, List, Hash, ListUpdater };

  static RuleSource manual() { return RuleSource(Kind::Manual); }
  static RuleSource wildcard(uuid::Uuid id) {
    RuleSource s(Kind::Wildcard);
    s.wildcard_id_ = id;
    return s;
  }
  static RuleSource profile() { return RuleSource(Kind::Profile); }
  static RuleSource list(std::string list_id) {
    RuleSource s(Kind::List);
    s.text_ = std::move(list_id);
    return s;
  }
  static RuleSource hash(std::string text) {
    RuleSource s(Kind::Hash);
    s.text_ = std::move(text);
    return s;
  }
  static RuleSource list_updater() { return RuleSource(Kind::ListUpdater); }

  Kind kind() const { return kind_; }
  // Nil unless the kind is Wildcard.
  const uuid::Uuid& wildcard_id() const { return wildcard_id_; }
  // The list id of List, the text of Hash; empty otherwise.
  const std::string& text() const { return text_; }

  // "manual", "wildcard:<uuid>", "profile", "list:<id>", "hash:<text>" or "list-updater".
  std::string tag() const;

  friend bool operator==(const RuleSource&, const RuleSource&) = default;

 private:
  explicit RuleSource(Kind kind) : kind_(kind) {}

  Kind kind_;
  uuid::Uuid wildcard_id_;
  std::string text_;
};

// "kesp: <label> [<first 8 hex digits of id>]"; the label loses control characters, "|" becomes
// "/" and it is cut to 200 characters.
[[nodiscard]] std::string rule_name(std::string_view label, const uuid::Uuid& id);

// "Managed by kesp. kesp-id=<uuid>; source=<tag>", then " :: " and extra (with "|" as "/") when
// extra is not empty.
[[nodiscard]] std::string description(const uuid::Uuid& id, const RuleSource& source,
                                      std::string_view extra);

// The tag after the first "source=", or none when that value is missing or unknown.
[[nodiscard]] std::optional<RuleSource> parse_source(std::string_view description);

// The UUID after the first "kesp-id=", or none.
[[nodiscard]] std::optional<uuid::Uuid> parse_kesp_id(std::string_view description);

// Whether a rule group is one of kesp's: "kesp" or "kesp-test", ASCII case ignored, as Windows
// compares groupings.
[[nodiscard]] bool is_kesp_group(std::string_view grouping);

// Whether a firewall rule is kesp's: its group is one of kesp's and its name begins with "kesp:"
// exactly. The description and the configured group play no part. Every path that removes,
// changes or puts back rules goes by this.
[[nodiscard]] bool is_kesp_managed(const model::FwRule& rule);

// The name a rule of kesp's carries between being told apart from another program's rule of the
// same name and its removal, followed by a random UUID. A rule of kesp's group so named is what a
// removal cut off left behind; it is no rule of kesp's to adopt, and the next start removes it.
inline constexpr std::string_view kRemovingPrefix = "kesp-removing: ";
[[nodiscard]] std::string removing_name();
[[nodiscard]] bool is_removal_leftover(const model::FwRule& rule);
// What kesp may remove: its rules, and what a cut-off removal of one left.
[[nodiscard]] bool is_kesp_own(const model::FwRule& rule);

// "foreign:" and 16 hex digits over the rule's identity, leaving out description, enabled and
// profiles, so another program's rule keeps its id when it is toggled or re-described.
[[nodiscard]] std::string foreign_fingerprint(const model::FwRule& rule);

// A rule that blocks everything in one direction, tagged with the given id and source.
[[nodiscard]] model::FwRule block_all_rule(std::string_view group, const uuid::Uuid& id,
                                           std::string_view label, const RuleSource& source,
                                           model::Direction direction);

// The outbound TCP 443 allow rule that lets the service download filter lists.
[[nodiscard]] model::FwRule list_updater_rule(std::string_view group,
                                              std::string_view program_path);

}  // namespace kesp::core::backend
