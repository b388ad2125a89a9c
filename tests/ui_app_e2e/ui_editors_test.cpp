// The errors of kesp-ui's two editors, in this process against a real kesp-service on the memory
// backend over a temporary tree of program files: one save marks every bad field, each error in
// the editor's words beside its field, whether the editor's own checks or the service found it;
// the wildcard editor says a pattern's fault beside the pattern and asks for the broad pattern's
// confirmation together with the form's other faults (kept as BIN/../ui-shots/editor-*.png).

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

using namespace std::chrono_literals;

using e2e::kBin;
using e2e::Sent;
using e2e::wait_until;

class UiEditors : public e2e::AppTest {
 protected:
  static constexpr const char* kPipe = "ke";

  void SetUp() override {
    start_service({.pipe = kPipe, .programs = {"Tools/app.exe", "Dev/build/a.exe"}});
    launch(kPipe, Page::Rules, {.bridge = recording_bridge(sent_), .keep_bridge = true});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded() && !app_->rules_page().rules_loading(); }, 10s));
    frame();
  }
  void open(const std::string& button, Page page) {
    app_->show_page(page);
    frame();
    ASSERT_TRUE(click(button));
    frame();
  }
  // The item's box in window coordinates.
  [[nodiscard]] QRectF box(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
  }
  // The error line lies right under its input and inside the part of the dialog that shows.
  void expect_beside(const std::string& error, const std::string& input) {
    ASSERT_TRUE(shown(error)) << error;
    const QRectF e = box(error);
    const QRectF i = box(input);
    EXPECT_GE(e.top(), i.bottom() - 0.5) << error;
    EXPECT_LE(e.top(), i.bottom() + 8) << error;
    EXPECT_TRUE(box("editor-body").contains(e)) << error;
  }
  void shot(const QString& name) {
    QDir().mkpath(kBin + "/../ui-shots");
    main_window()->grabWindow().save(kBin + "/../ui-shots/" + name + ".png");
  }
  // The preview's reply came: its list, or what it found wrong (beside the pattern or in the
  // preview box).
  [[nodiscard]] bool previewed() const {
    const auto& e = app_->editors().wildcard_editor();
    return e && (e->preview || shown("wc-error-pattern") || shown("wc-preview-error"));
  }

  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
};

TEST_F(UiEditors, OneSaveOfTheRuleEditorMarksEveryBadFieldInItsWords) {
  open("rule-new", Page::Rules);
  fill("r-name", "");
  fill("r-program", "tools\\app.exe");
  fill("r-protocol", "any");
  fill("r-local-ports", "abc");
  fill("r-remote-ports", "99999");
  fill("r-remote-addresses", "999.1.1.1");
  frame();
  ASSERT_TRUE(click("r-save"));
  frame();
  frame();
  const std::vector<std::pair<std::string, std::string>> marked = {
      {"name", "Name is required"},
      {"program", "Program must be an absolute path"},
      {"local_ports", "Local ports require protocol tcp or udp"},
      {"remote_ports", "Remote ports require protocol tcp or udp"},
      {"remote_addresses", "Invalid address '999.1.1.1'"},
  };
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"name", "r-name"},
      {"program", "r-program"},
      {"local_ports", "r-local-ports"},
      {"remote_ports", "r-remote-ports"},
      {"remote_addresses", "r-remote-addresses"}};
  for (std::size_t i = 0; i < marked.size(); ++i) {
    const auto& [field, words] = marked[i];
    EXPECT_EQ(text("field-error-" + field), words);
    expect_beside("field-error-" + field, inputs[i].second);
  }
  EXPECT_FALSE(shown("field-error-protocol"));
  EXPECT_FALSE(shown("editor-error"));
  shot("editor-rule-every-error");
  // Nothing went to the service, and mending the protocol leaves what is still wrong.
  EXPECT_TRUE(sent_->params("rules.create").empty());
  fill("r-protocol", "tcp");
  ASSERT_TRUE(click("r-save"));
  frame();
  EXPECT_EQ(text("field-error-local_ports"), "Invalid port 'abc' (1-65535)");
  EXPECT_EQ(text("field-error-remote_ports"), "Invalid port '99999' (1-65535)");
  EXPECT_TRUE(sent_->params("rules.create").empty());
}

TEST_F(UiEditors, TheWildcardEditorSaysThePatternsFaultBesideItAndAsksForTheBroadOneAtOnce) {
  open("wildcard-new", Page::Wildcards);
  // A pattern the service cannot read: its fault stands under it as soon as the preview knows.
  fill("wc-name", "tools");
  fill("wc-pattern", "Tools\\*.exe");
  ASSERT_TRUE(wait_until([&] { return previewed(); }, 3s));
  frame();
  EXPECT_EQ(text("wc-error-pattern"),
            "Pattern must be an absolute path (e.g. C:\\dir\\**\\*.exe) or start with **");
  expect_beside("wc-error-pattern", "wc-pattern");
  EXPECT_EQ(text("wc-preview-hint"), "Nothing to preview until the pattern is mended.");
  shot("editor-wildcard-pattern-error");

  // A broad pattern with a blank name and a priority out of range: one save names all three.
  fill("wc-name", " ");
  fill("wc-priority", "-99999999999999");
  fill("wc-pattern", "C:\\Tools\\*.exe");
  ASSERT_TRUE(wait_until([&] { return app_->editors().wildcard_editor()->preview.has_value(); }));
  frame();
  EXPECT_FALSE(shown("wc-error-pattern"));
  ASSERT_TRUE(click("wc-save"));
  frame();
  frame();
  EXPECT_EQ(text("wc-error-name"), "Name is required");
  EXPECT_EQ(text("wc-error-priority"), "Priority must be from -2147483648 to 2147483647");
  expect_beside("wc-error-priority", "wc-priority");
  ASSERT_TRUE(shown("wc-broad"));
  // The box counts what the pattern allows now.
  EXPECT_EQ(text("wc-broad"),
            "I understand this pattern is broad: it allows 1 matching program now and every "
            "program that comes under C:\\Tools later");
  EXPECT_EQ(text("wc-broad-error"),
            "Pattern 'C:\\Tools\\*.exe' is very broad (base 'C:\\Tools'); tick 'I understand "
            "this pattern is broad' to save it");
  EXPECT_TRUE(sent_->params("wildcards.create").empty());
  shot("editor-wildcard-every-error");

  // Mended and ticked, it saves.
  fill("wc-name", "tools");
  fill("wc-priority", "-5");
  ASSERT_TRUE(click("wc-broad"));
  ASSERT_TRUE(click("wc-save"));
  ASSERT_TRUE(wait_until([&] { return !app_->editors().wildcard_editor(); }));
  ASSERT_EQ(sent_->params("wildcards.create").size(), 1u);
  EXPECT_EQ(sent_->params("wildcards.create").back()["confirm_broad"], true);
}

TEST_F(UiEditors, WhatOnlyTheServiceRefusesStandsBesideItsField) {
  struct Case {
    std::string open;
    Page page;
    std::vector<std::pair<std::string, QString>> fills;
    std::string save;
    std::string method;
    std::string error;
    std::string input;
    std::string words;
  };
  const std::vector<Case> cases = {
      // The service's environment knows no such variable.
      {"rule-new",
       Page::Rules,
       {{"r-name", "env"}, {"r-program", "%KESP_NO_SUCH_FOLDER%\\app.exe"}},
       "r-save",
       "rules.create",
       "field-error-program",
       "r-program",
       "Unknown environment variable %KESP_NO_SUCH_FOLDER%"},
      // Saved before its preview came: the service's refusal of the pattern.
      {"wildcard-new",
       Page::Wildcards,
       {{"wc-name", "braces"}, {"wc-pattern", "C:\\Dev\\{a}.exe"}},
       "wc-save",
       "wildcards.create",
       "wc-error-pattern",
       "wc-pattern",
       "Character '{' is not supported (only *, ** and ? are wildcards)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    open(c.open, c.page);
    for (const auto& [field, value] : c.fills) fill(field, value);
    ASSERT_TRUE(click(c.save));
    ASSERT_TRUE(wait_until([&] {
      frame();
      return !sent_->params(c.method).empty() && shown(c.error);
    }));
    EXPECT_EQ(text(c.error), c.words);
    expect_beside(c.error, c.input);
    EXPECT_FALSE(shown("editor-error"));
    EXPECT_FALSE(shown("wc-error"));
    shot(QString::fromStdString("editor-service-" + c.error));
    press(Qt::Key_Escape);
    frame();
  }
}

}  // namespace
}  // namespace kesp::ui
