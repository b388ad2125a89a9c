// The main window's two editors, the rule editor and the wildcard editor, of which at most one is
// open: what each opens on, its form in the window's text inputs, the wildcard pattern's live
// preview, the focus cycle of its inputs and its save. The pages open them (the rules page, the
// wildcards page, the blocked page's "edit rule" and folder wildcard); what follows a save on a
// page goes through the hooks the window sets.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/model/enums.hpp"
#include "ui/editors/editor_target.hpp"
#include "ui/editors/rule_editor.hpp"
#include "ui/editors/wildcard_editor.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/page_host/page_host.hpp"

namespace kesp::ui::editors {

class Editors {
 public:
  using Input = pages::host::Input;

  // The text inputs of each editor, whose Enter saves.
  static constexpr std::array<Input, 8> kRuleInputs = {
      Input::RuleName,       Input::RuleProgram,     Input::RuleProtocol,
      Input::RuleLocalPorts, Input::RuleRemotePorts, Input::RuleRemoteAddresses,
      Input::RuleService,    Input::RuleDescription,
  };
  static constexpr std::array<Input, 4> kWildcardInputs = {
      Input::WildcardName, Input::WildcardPriority, Input::WildcardPattern,
      Input::WildcardDescription};

  // A stop of an editor's Tab cycle: one of its text inputs, or another of its controls by
  // element id.
  using Stop = std::variant<Input, std::string_view>;
  // Every control of each editor in reading order, the order Tab walks them; the header's close
  // button is left out, as a dialog's title bar is (Escape and Cancel do what it does).
  static constexpr std::array<Stop, 14> kRuleFocusOrder = {
      Stop{Input::RuleName},
      Stop{"r-dir-out"},
      Stop{"r-dir-in"},
      Stop{"r-act-allow"},
      Stop{"r-act-block"},
      Stop{Input::RuleProgram},
      Stop{Input::RuleProtocol},
      Stop{Input::RuleLocalPorts},
      Stop{Input::RuleRemotePorts},
      Stop{Input::RuleRemoteAddresses},
      Stop{Input::RuleService},
      Stop{Input::RuleDescription},
      Stop{"r-save"},
      Stop{"r-cancel"},
  };
  static constexpr std::array<Stop, 12> kWildcardFocusOrder = {
      Stop{Input::WildcardName},
      Stop{"wc-dir-out"},
      Stop{"wc-dir-in"},
      Stop{"wc-act-allow"},
      Stop{"wc-act-block"},
      Stop{Input::WildcardPriority},
      Stop{Input::WildcardPattern},
      Stop{Input::WildcardDescription},
      Stop{"wc-enabled"},
      Stop{"wc-broad"},
      Stop{"wc-save"},
      Stop{"wc-cancel"},
  };

  // What the window does around the editors: before one opens (the row menu closes), after a
  // save refused for a stale revision (the list is read again) and after a rule was saved (it
  // becomes the selected rule).
  struct Hooks {
    std::function<void()> opening;
    std::function<void()> rules_stale;
    std::function<void()> wildcards_stale;
    std::function<void(const std::string&)> rule_saved;
  };

  explicit Editors(pages::host::PageHost& host) : host_(host) {}

  // Enter in an editor input saves; a changed pattern is previewed again. Called once the window
  // has made its inputs.
  void watch_inputs();
  void use_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // The one way an editor opens: closes the other editor and the row menu, records what the
  // editor works on and puts the focus in its name input.
  void open_editor(EditorTarget target);
  // Closes the other editor and the row menu, fills the eight inputs and focuses the name.
  void open_rule_editor(const logic::RuleForm& form, std::optional<RuleTarget> target);
  // Closes the other editor and the row menu, fills the four inputs, starts the preview of the
  // pattern and focuses the name.
  void open_wildcard_editor(const logic::WildcardForm& form, std::optional<WildcardTarget> target);
  // Closes both editors and gives the focus back to the tables.
  void close_editor();
  // Escape: closes the open editor; false when none is open.
  [[nodiscard]] bool on_cancel_editor();
  // Tab and Shift+Tab: the next or previous control of the open editor that can take the focus
  // now, round the end; from outside the editor forward goes to the first, backward to the last.
  void move_editor_focus(bool backward);
  [[nodiscard]] bool editor_open() const { return editor_.has_value(); }
  [[nodiscard]] const std::optional<OpenEditor>& editor() const { return editor_; }

  // The save button's rule: an editor open, not saving, kesp enabled.
  [[nodiscard]] bool editor_save_enabled() const;
  // Enter in an editor input: saves only while the save button is enabled.
  void on_editor_enter();

  // ---- the rule editor ----
  // Checks the form and sends rules.create or rules.update; "r-save" and Enter.
  void save_rule();
  void set_rule_editor_direction(core::model::Direction direction);
  void set_rule_editor_action(core::model::Action action);
  [[nodiscard]] const std::optional<RuleEditor>& rule_editor() const { return rule_editor_; }

  // ---- the wildcard editor ----
  // Raises the preview generation and, for a pattern that is not blank, asks for its preview
  // 500 ms later unless the pattern changed meanwhile.
  void schedule_wildcard_preview();
  // Checks the form and sends wildcards.create or wildcards.update; "wc-save" and Enter.
  void save_wildcard();
  void set_wildcard_editor_direction(core::model::Direction direction);
  void set_wildcard_editor_action(core::model::Action action);
  void on_wildcard_enabled_clicked(bool checked);
  void on_broad_confirm_clicked(bool checked);
  // The wildcard editor's "wc-broad" box is drawn.
  [[nodiscard]] bool broad_box_shown() const;
  [[nodiscard]] const std::optional<WildcardEditor>& wildcard_editor() const {
    return wildcard_editor_;
  }

 private:
  void on_rule_saved(bridge::CallResult<core::api::RuleView>& result, const std::string& verb,
                     std::uint64_t opening);
  void on_wildcard_saved(bridge::CallResult<core::api::WildcardView>& result,
                         std::uint64_t opening);
  void on_wildcard_preview(bridge::CallResult<core::api::PreviewResult>& result,
                           std::uint64_t generation, const std::string& pattern);
  void on_wildcard_pattern_changed();
  // The stop takes the focus now: the save button while it is enabled, the broad pattern's box
  // while it is drawn.
  [[nodiscard]] bool can_stop_at(const Stop& stop) const;
  [[nodiscard]] std::string input_text(Input which) const { return host_.input(which).text(); }
  void fill(Input which, std::string_view text) { host_.input(which).set_text(text); }

  pages::host::PageHost& host_;
  Hooks hooks_;
  std::optional<OpenEditor> editor_;
  std::optional<RuleEditor> rule_editor_;
  std::optional<WildcardEditor> wildcard_editor_;
  std::uint64_t editor_openings_ = 0;
};

}  // namespace kesp::ui::editors
