/*
 * Checks the parsers of both hooks with tables of texts, then the whole path from the environment
 * to the value. A failing table row prints its text, so the case can be found.
 */
#include "ui/hooks/hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::hooks {
namespace {

TEST(EditorHook, ParseTable) {
  struct Case {
    std::string text;
    std::optional<EditorHook> hook;
  };
  // Beside the six plain words, the rows cover trimming, upper case and near misses such as an
  // underscore for the hyphen.
  const std::vector<Case> cases = {
      {"rule", EditorHook::Rule},
      {"wildcard", EditorHook::Wildcard},
      {"edit-rule", EditorHook::EditRule},
      {"edit-wildcard", EditorHook::EditWildcard},
      {"note-rule", EditorHook::NoteRule},
      {"note-wildcard", EditorHook::NoteWildcard},
      {"  Edit-RULE \t\n", EditorHook::EditRule},
      {"\xc2\xa0NOTE-wildcard\xe3\x80\x80", EditorHook::NoteWildcard},  // Unicode white space
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"edit rule", std::nullopt},
      {"edit_rule", std::nullopt},
      {"rules", std::nullopt},
      {"rule x", std::nullopt},
      {"\xc4\xb0rule", std::nullopt},  // only ASCII letters fold
  };
  for (const auto& c : cases) EXPECT_EQ(parse_editor_hook(c.text), c.hook) << c.text;
  // This round trip alone would still pass with two words swapped; the table above ties each word
  // to its enumerator. The bound is the number of enumerators and must grow with them.
  for (int i = 0; i < 6; ++i) {
    const auto hook = static_cast<EditorHook>(i);
    EXPECT_EQ(parse_editor_hook(editor_hook_word(hook)), hook);
  }
}

TEST(MenuHook, ParseTable) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> row;
  };
  // 18446744073709551615 is the largest 64-bit value; one more must give none and not wrap round
  // to 0. Leading zeros do not matter, so "007" is 7.
  const std::vector<Case> cases = {
      {"0", 0},
      {"2", 2},
      {"+2", 2},
      {" 7 \n", 7},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"++2", std::nullopt},
      {"1.5", std::nullopt},
      {"two", std::nullopt},
      {"1 2", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_menu_hook(c.text), c.row) << c.text;
}

TEST(Hooks, FromTheEnvironment) {
  {
    // Both blocks run in one process, so the second passes only if the variables are read again at
    // each call.
    const testing::ScopedEnv editor("KESP_UI_OPEN_EDITOR", " Note-Rule ");
    const testing::ScopedEnv menu("KESP_UI_OPEN_MENU", "+2");
    EXPECT_EQ(editor_hook_from_env(), EditorHook::NoteRule);
    EXPECT_EQ(menu_hook_from_env(), 2u);
  }
  {
    const testing::ScopedEnv editor("KESP_UI_OPEN_EDITOR", std::nullopt);
    const testing::ScopedEnv menu("KESP_UI_OPEN_MENU", "-1");
    EXPECT_EQ(editor_hook_from_env(), std::nullopt);
    EXPECT_EQ(menu_hook_from_env(), std::nullopt);
  }
}

}  // namespace
}  // namespace kesp::ui::hooks
