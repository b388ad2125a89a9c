/*
 * Turns two optional start-up requests into actions on the window: opening an editor and opening a
 * row's menu. Each request becomes a chain of one-shot timers on the app's scheduler, because the
 * lists it depends on may not be loaded yet. An attempt looks at the app's current state and
 * either acts or arms the next timer with the attempt number raised by one. Every timer callback
 * is wrapped with the shared life token, since it captures this object by pointer.
 */
#include "ui/app/startup_hooks.hpp"

#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/app/keyboard_route.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"

namespace kesp::ui::app {

namespace api = core::api;

void StartupHooks::open_menu_from_env() {
  if (const auto row = hooks::menu_hook_from_env()) menu_hook_task(*row);
}

void StartupHooks::open_editor_from_env() {
  if (const auto hook = hooks::editor_hook_from_env()) editor_hook_task(*hook);
}

bool StartupHooks::open_editor_from_hook(hooks::EditorHook hook, bool reload) {
  if (app_.last_status() == nullptr) return false;
  switch (hook) {
    case hooks::EditorHook::Rule:
      app_.open_editor(NewRule{});
      return true;
    case hooks::EditorHook::Wildcard:
      app_.open_editor(NewWildcard{});
      return true;
    case hooks::EditorHook::EditRule:
      // Rules under review, of other programs and those a wildcard keeps cannot be edited here.
      for (const auto& rule : app_.rules_page().rules()) {
        // The lock check reads the wildcards as well as the rule, so its answer is only as good as
        // the wildcard list loaded so far.
        if (!rule.review &&
            logic::wildcard_name_of(rule, app_.wildcards()).kind == logic::RuleLock::Kind::None) {
          app_.open_editor(EditRule{rule});
          return true;
        }
      }
      // Both lists are asked for because the loop above needs both. This attempt still reports
      // false; a later one looks at the result.
      if (reload) {
        app_.wildcards_page().load();
        app_.rules_page().load();
      }
      return false;
    case hooks::EditorHook::EditWildcard:
      if (!app_.wildcards().empty()) {
        app_.open_editor(EditWildcard{app_.wildcards().front()});
        return true;
      }
      if (reload) app_.wildcards_page().load();
      return false;
    case hooks::EditorHook::NoteRule:
    case hooks::EditorHook::NoteWildcard:
      if (app_.notifications() && !app_.notifications()->items.empty()) {
        // Only the first item is considered; the ones behind it are not tried when it has no
        // folder pattern.
        const api::Notification& first = app_.notifications()->items.front();
        if (hook == hooks::EditorHook::NoteRule) {
          app_.open_editor(RuleFromNotification{first});
          return true;
        }
        // A program without a folder has no folder wildcard: no editor opens for it.
        if (!logic::folder_pattern(first.program)) return false;
        app_.open_editor(FolderWildcard{first.program});
        return true;
      }
      if (reload) app_.load_notifications();
      return false;
  }
  return false;
}

void StartupHooks::editor_hook_task(hooks::EditorHook hook) { editor_hook_attempt(hook, 0); }

void StartupHooks::editor_hook_attempt(hooks::EditorHook hook, std::uint32_t attempt) {
  app_.services().scheduler->after(
      kHookWait, runtime::while_alive(life_, [this, hook, attempt] {
        // Attempts 0, 4, 8 and so on up to 36 ask for the data again, ten of the forty; those
        // between only look.
        if (open_editor_from_hook(hook, attempt % kHookReloadEvery == 0)) return;
        // Attempt 39 is the last: 39 + 1 is not below 40, so the chain ends about ten seconds
        // after it began.
        if (attempt + 1 < kHookAttempts) editor_hook_attempt(hook, attempt + 1);
      }));
}

void StartupHooks::menu_hook_task(std::uint64_t row) { menu_hook_attempt(row, 0); }

void StartupHooks::menu_hook_attempt(std::uint64_t row, std::uint32_t attempt) {
  app_.services().scheduler->after(
      kHookWait, runtime::while_alive(life_, [this, row, attempt] {
        // Rows count from zero, so with three visible rows, row 3 keeps waiting and row 2 goes
        // ahead.
        if (row >= app_.keyboard().visible_row_keys().size() && attempt + 1 < kHookAttempts)
          return menu_hook_attempt(row, attempt + 1);
        // Also after the last miss: the menu then opens for whatever row is
        // selected.
        const std::vector<RowKey> rows = app_.keyboard().visible_row_keys();
        // The bound is tested again because the last attempt gets here even when the row is
        // missing.
        if (row < rows.size()) {
          const RowKey& key = rows[static_cast<std::size_t>(row)];
          app_.keyboard().scroll_to_row(key);
          app_.select_row(key);
        }
        app_.services().scheduler->after(kMenuHookOpenWait, runtime::while_alive(life_, [this] {
                                           app_.keyboard().open_row_menu();
                                         }));
      }));
}

}  // namespace kesp::ui::app
