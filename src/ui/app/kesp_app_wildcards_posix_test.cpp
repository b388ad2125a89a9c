// The wildcard editor's preview and save, against a scripted service on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
using runtime::testing::Reply;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

// Builds a reply with a single match below the base: "C:\B" lists "C:\B\a.exe". The total is set
// apart from that list, so it may be larger.
std::string preview_json(std::string base, std::uint64_t total) {
  api::PreviewResult p;
  p.base = std::move(base);
  p.total = total;
  p.matches = {p.base + "\\a.exe"};
  return core::json::to_text(p);
}

class WildcardEditorTest : public ::testing::Test {
 protected:
  void open() {
    // The reply is scripted before the window exists, so no preview can go out unanswered.
    f.service.set("wildcards.preview", preview_json("C:\\B", 1));
    app = std::make_unique<KespApp>(f.services, f.bridge, Page::Wildcards);
    f.settle();
    app->open_editor(NewWildcard{});
    ASSERT_TRUE(app->editors().wildcard_editor().has_value());
  }
  // Goes through the window's input, as typing does, and so starts the wait for a preview.
  void type(std::string_view text) {
    app->set_input_text(app->input(KespApp::Input::WildcardPattern), text);
  }

  StateFixture f;
  std::unique_ptr<KespApp> app;
};

// The first pattern would be due at 500 ms, but the second one at 400 ms starts the wait again. At
// 800 ms nothing has been sent; at 900 ms the second pattern alone goes out.
TEST_F(WildcardEditorTest, OnlyThePatternThatStayedHalfASecondIsAskedFor) {
  open();
  type("C:\\A\\*.exe");
  f.advance(400ms);
  type("C:\\B\\*.exe");
  f.advance(400ms);
  EXPECT_EQ(f.service.count("wildcards.preview"), 0u);
  f.advance(100ms);
  const auto sent = f.service.requests("wildcards.preview");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params, R"({"pattern":"C:\\B\\*.exe","limit":50})");
  ASSERT_TRUE(app->editors().wildcard_editor()->preview.has_value());
  EXPECT_EQ(app->editors().wildcard_editor()->preview->base, "C:\\B");

  // A blank pattern clears the block at once and asks nothing.
  type("   ");
  EXPECT_FALSE(app->editors().wildcard_editor()->preview.has_value());
  // Longer than the half second, so a request still waiting would have been sent by now.
  f.advance(600ms);
  EXPECT_EQ(f.service.count("wildcards.preview"), 1u);

  // A failed preview shows its sentence in place of the list.
  f.service.set_reply("wildcards.preview", Reply::error("E_INTERNAL", "no walk today"));
  type("C:\\C\\*.exe");
  f.advance(500ms);
  EXPECT_FALSE(app->editors().wildcard_editor()->preview.has_value());
  EXPECT_EQ(app->editors().wildcard_editor()->preview_error, "no walk today");
  // A failure that is not about the pattern leaves the pattern's own error empty.
  EXPECT_EQ(app->editors().wildcard_editor()->pattern_error, std::nullopt);

  // A pattern the service cannot read is the pattern's fault: its sentence goes beside it.
  f.service.set_reply("wildcards.preview", Reply::error("E_INVALID_PATTERN", "bad pattern"));
  type("C:\\[");
  f.advance(500ms);
  EXPECT_FALSE(app->editors().wildcard_editor()->preview.has_value());
  // Beside the pattern the sentence starts with a capital, while the preview error above kept the
  // service's spelling.
  EXPECT_EQ(app->editors().wildcard_editor()->pattern_error, "Bad pattern");
  EXPECT_EQ(app->editors().wildcard_editor()->preview_error, std::nullopt);
}

// The editor closes 200 ms into the wait. The clock then runs to 700 ms, well past the moment the
// preview was due.
TEST_F(WildcardEditorTest, APreviewDueAfterTheEditorClosedIsNotSent) {
  open();
  type("C:\\B\\*.exe");
  f.advance(200ms);
  app->editors().close_editor();
  f.advance(500ms);
  EXPECT_EQ(f.service.count("wildcards.preview"), 0u);
}

}  // namespace
}  // namespace kesp::ui::app
