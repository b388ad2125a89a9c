// The main window's start-up hooks (KESP_UI_OPEN_MENU, KESP_UI_OPEN_EDITOR): a row's menu or an
// editor opened once the data they need is there. The window's shell owns one.
#pragma once

#include <chrono>
#include <cstdint>

#include "ui/hooks/hooks.hpp"
#include "ui/runtime/services.hpp"

namespace kesp::ui::app {

class KespApp;

class StartupHooks {
 public:
  // The start-up hooks try this often, this far apart; the editor hook asks for its lists again
  // on every fourth attempt, the first included; the row-menu hook opens the menu this long after
  // it selected the row.
  static constexpr std::uint32_t kHookAttempts = 40;
  static constexpr std::chrono::milliseconds kHookWait{250};
  static constexpr std::uint32_t kHookReloadEvery = 4;
  static constexpr std::chrono::milliseconds kMenuHookOpenWait{400};

  explicit StartupHooks(KespApp& app) : app_(app), life_(runtime::make_life()) {}

  // KESP_UI_OPEN_MENU and KESP_UI_OPEN_EDITOR, read when the window is built: each starts its task
  // when the variable reads, and nothing (silently) otherwise.
  void open_menu_from_env();
  void open_editor_from_env();
  // One attempt of the editor hook: opens the editor `hook` names once the status is loaded and
  // the data it needs is there (true); else false, having asked for that data again when
  // `reload` is set.
  bool open_editor_from_hook(hooks::EditorHook hook, bool reload);
  // Up to kHookAttempts attempts kHookWait apart, on timers; ends after an opened editor, the last
  // attempt, or when this window is gone.
  void editor_hook_task(hooks::EditorHook hook);
  // Waits (kHookWait at a time, up to kHookAttempts times) until the page shows row `row`, then
  // brings it into view and selects it, and kMenuHookOpenWait later opens the row menu. The menu
  // opens also when the row never came, for whatever row is selected then.
  void menu_hook_task(std::uint64_t row);

 private:
  void editor_hook_attempt(hooks::EditorHook hook, std::uint32_t attempt);
  void menu_hook_attempt(std::uint64_t row, std::uint32_t attempt);

  KespApp& app_;
  // Drops the hooks' timers once the window is gone.
  runtime::Life life_;
};

}  // namespace kesp::ui::app
