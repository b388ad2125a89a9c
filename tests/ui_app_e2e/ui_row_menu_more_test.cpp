// The row menus of the wildcards, alerts, change-log and lists pages of kesp-ui in this process
// against a real kesp-service: opened by a right click on a real row (and by the keys on a
// wildcard), their entries sending the writes, filling the clipboard, going to Explorer, opening
// the browser and showing the rules page. A QML warning fails the test.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/client/pipe_stream.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

using namespace std::chrono_literals;
using app::RowKey;
using app::RowKind;
using e2e::pause_for;
using e2e::RecordingStream;
using e2e::Sent;
using e2e::wait_until;
using Input = app::KespApp::Input;

// Splits a copied line at its tabs.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

class UiRowMenuMore : public e2e::RulesListTest {
 protected:
  static constexpr const char* kPipe = "kmm";

  void TearDown() override {
    RulesListTest::TearDown();
    qunsetenv("KESP_DRIVES");
    qunsetenv("KESP_SIM_FIREWALL");
  }

  // The service on the memory backend with C:\Tools\app.exe and two programs to match.
  void memory_service() {
    start_service({.pipe = kPipe,
                   .programs = {"Tools/app.exe", "Dev/build/a.exe", "Dev/build/b.exe"},
                   .program_bytes = "MZ not really a program"});
  }

  // The window on `page` with a recording pipe; `loaded_when` says when the page's data is in.
  void start(Page page, const std::function<bool()>& loaded_when) {
    launch(kPipe, page, {.bridge = recording_bridge(sent_)});
    ASSERT_NE(app_, nullptr);
    app_->use_path_actions([this](std::string_view p) { shown_.emplace_back(p); },
                           [this](std::string_view t) { copied_.emplace_back(t); });
    ASSERT_TRUE(reload_until([&] { return loaded() && loaded_when(); }));
  }

  // Asks for the page's data until `done` holds.
  bool reload_until(const std::function<bool()>& done) {
    QElapsedTimer since;
    since.start();
    const bool ok = wait_until(
        [&] {
          if (since.elapsed() > 300) {
            app_->load_page_data();
            since.restart();
          }
          return done();
        },
        10s);
    frame();
    return ok;
  }

  // `kesp dev list-content`: these lines as the list's finished download.
  int feed(const QString& id, const QByteArray& lines) {
    const QString file = service_->path("content-" + id + ".txt");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return -1;
    f.write(lines);
    f.close();
    return service_->kesp({"dev", "list-content", id, file});
  }

  // Some filters and a search on the rules page, so a later "show" can be seen to reset them.
  void narrow_the_rules_page() {
    logic::RuleFilter narrowed;
    narrowed.query = "nothing like it";
    narrowed.learned_only = true;
    narrowed.owner = logic::RuleFilter::Owner::Foreign;
    narrowed.direction = logic::RuleFilter::Direction::In;
    narrowed.action = logic::RuleFilter::Action::Block;
    app_->set_input_text(app_->input(Input::Search), narrowed.query);
    app_->rules_page().set_rule_filter(narrowed);
    ASSERT_NE(app_->rules_page().rule_filter(), logic::RuleFilter{});
  }

  // The rules page shows every rule but for `query` and selects `rule` (when given).
  void expect_rules_page(const std::string& query, const std::optional<QString>& rule) {
    EXPECT_EQ(app_->page(), Page::Rules);
    logic::RuleFilter reset;
    reset.query = query;
    EXPECT_EQ(app_->rules_page().rule_filter(), reset);
    EXPECT_EQ(app_->input_text(app_->input(Input::Search)), query);
    if (!rule) return;
    EXPECT_EQ(app_->selected_rule(), rule->toStdString());
    // The rule's row shows as selected, with every rule listed.
    frame();
    EXPECT_EQ(app_->rules_page().rule_rows().size(), app_->rules_page().rules().size());
    for (std::size_t i = 0; i < app_->rules_page().rule_rows().size(); ++i) {
      const std::string row = "rule-row-" + std::to_string(i);
      const bool it =
          app_->rules_page().rules()[app_->rules_page().rule_rows()[i]].id == rule->toStdString();
      EXPECT_EQ(item(row) != nullptr && item(row)->property("selected").toBool(), it) << row;
    }
  }

  // Chooses `label` and waits for the status line to read `want`.
  void choose_for(std::initializer_list<std::string_view> labels, const std::string& want) {
    app_->dismiss_status_message();
    ASSERT_TRUE(choose(labels)) << menu_text();
    ASSERT_TRUE(wait_until([&] { return message() == want; })) << message();
  }

  [[nodiscard]] QPointF menu_corner() const {
    QMenu* menu = open_menu();
    if (menu == nullptr) return {-1, -1};
    return main_window()->mapFromGlobal(menu->geometry().topLeft().toPointF());
  }

  // Shift+F10 opens the selected row's menu beside it: below its top edge in the window's upper
  // half, above its bottom edge in the lower half. Closes it again.
  void expect_keys_open_beside(const std::string& name) {
    frame();
    ASSERT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier));
    frame();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr) << name;
    QQuickItem* row = item(name);
    ASSERT_NE(row, nullptr) << name;
    const QPointF top = row->mapToScene({0, 0});
    const bool lower = top.y() + row->height() / 2 > main_window()->height() / 2.0;
    const QPointF want = lower ? QPointF(top.x() + 24, top.y() + 4 - menu->sizeHint().height())
                               : QPointF(top.x() + 24, top.y() + row->height() - 4);
    EXPECT_EQ(menu_corner(), want) << name << (lower ? " (lower half)" : " (upper half)");
    menu->close();
    ASSERT_TRUE(wait_until([&] { return open_menu() == nullptr; }));
  }

  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  std::vector<std::string> shown_;
  std::vector<std::string> copied_;
};

TEST_F(UiRowMenuMore, WildcardEntriesEditSwitchDeleteAndOpenTheBaseFolder) {
  memory_service();
  ASSERT_EQ(service_->kesp({"wildcards", "add", "--name", "Build", "C:\\Dev\\build\\*.exe"}), 0);
  start(Page::Wildcards, [&] { return app_->wildcards().size() == 1; });
  const core::uuid::Uuid id = app_->wildcards()[0].id;
  const RowKey key = RowKey::of_uuid(RowKind::Wildcard, id);
  const auto stored_enabled = [&] {
    const QJsonDocument doc = service_->json({"wildcards", "list"});
    const QJsonArray all = doc.isArray() ? doc.array() : doc.object()["items"].toArray();
    return !all.isEmpty() && all[0].toObject()["enabled"].toBool();
  };

  // A right click selects the row and opens its menu at the pointer.
  const QPointF at = right_click("wildcard-row-0", {40, 12});
  ASSERT_NE(open_menu(), nullptr);
  EXPECT_EQ(menu_corner(), at);
  EXPECT_EQ(app_->selected_row(), key);
  EXPECT_EQ(menu_text(),
            "Edit\u2026 | Enable(off) | Disable | Delete | - | Open base folder | Copy \u25B8 "
            "[Name | Pattern]");

  ASSERT_TRUE(choose({"Open base folder"}));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "C:\\Dev\\build");

  // Disable, then Enable, each reaching the service.
  right_click("wildcard-row-0", {40, 12});
  choose_for({"Disable"}, "Wildcard 'Build' disabled.");
  EXPECT_FALSE(stored_enabled());
  ASSERT_TRUE(reload_until([&] { return !app_->wildcards()[0].spec.enabled; }));
  right_click("wildcard-row-0", {40, 12});
  EXPECT_EQ(menu_text().substr(0, 33), "Edit\u2026 | Enable | Disable(off) |");
  choose_for({"Enable"}, "Wildcard 'Build' enabled.");
  EXPECT_TRUE(stored_enabled());
  ASSERT_TRUE(reload_until([&] { return app_->wildcards()[0].spec.enabled; }));

  // Edit… opens the editor on this wildcard; no menu while it is open.
  right_click("wildcard-row-0", {40, 12});
  ASSERT_TRUE(choose({"Edit\u2026"}));
  ASSERT_TRUE(app_->editors().wildcard_editor().has_value());
  ASSERT_TRUE(app_->editors().wildcard_editor()->target.has_value());
  EXPECT_EQ(app_->editors().wildcard_editor()->target->id, id.to_string());
  EXPECT_EQ(app_->input_text(app_->input(Input::WildcardName)), "Build");
  EXPECT_EQ(app_->keyboard().focus(), app::KespApp::Focus::on(Input::WildcardName));
  app_->editors().close_editor();
  frame();

  // The keys open the menu beside the selected row: the first row lies in the upper half.
  expect_keys_open_beside("wildcard-row-0");

  // Delete: the first choice arms and names it, a second within 4 s deletes.
  right_click("wildcard-row-0", {40, 12});
  ASSERT_TRUE(choose({"Delete"}));
  EXPECT_EQ(message(), "Choose \"Delete\" again within 4 seconds to confirm (Build).");
  pause_for(200ms);
  EXPECT_TRUE(sent_->lines("wildcards.delete").empty());
  clock_.advance(3s);
  right_click("wildcard-row-0", {40, 12});
  choose_for({"Delete"}, "Wildcard 'Build' deleted with its 2 derived rules.");
  EXPECT_EQ(sent_->params("wildcards.delete").size(), 1u);
  EXPECT_TRUE(reload_until([&] { return app_->wildcards().empty(); }));
}

TEST_F(UiRowMenuMore, AnAlertAboutARuleIsAcknowledgedAndShowsItsRule) {
  // Another program's rule in kesp's group on the simulated system firewall: the first pass
  // adopts it and raises an alert naming the rule.
  service_ = std::make_unique<e2e::Service>(
      e2e::ServiceSetup{.pipe = kPipe, .backend = "windows", .run = false});
  const QString firewall = service_->path("firewall.json");
  qputenv("KESP_SIM_FIREWALL", firewall.toLocal8Bit());
  QProcess simfw;
  simfw.start(e2e::kBin + "/kesp-simfw",
              {"--file", firewall, "add",
               R"({"name":"kesp: Old tool [1a2b3c4d]","description":"","grouping":"kesp",)"
               R"("application":"C:\\Other\\tool.exe","service":null,"direction":"out",)"
               R"("action":"allow","protocol":6,"local_ports":"","remote_ports":"443",)"
               R"("remote_addresses":"","enabled":true,"profiles":2147483647})"});
  ASSERT_TRUE(simfw.waitForFinished(10000));
  ASSERT_EQ(simfw.exitCode(), 0) << simfw.readAllStandardError().toStdString();
  service_->start();
  ASSERT_TRUE(service_->ready());
  const QString rule = service_->rule_id("Old tool [1a2b3c4d]");
  ASSERT_FALSE(rule.isEmpty());

  const auto about_rule = [&]() -> const core::model::Alert* {
    for (const auto& a : app_->alerts_page().alerts())
      if (a.object.id == rule.toStdString()) return &a;
    return nullptr;
  };
  // A later alert moves the rule's row, so its place is looked up before each click.
  const auto row = [&] {
    std::size_t at = 0;
    while (&app_->alerts_page().alerts()[at] != about_rule()) ++at;
    return "alert-row-" + std::to_string(at);
  };
  start(Page::Alerts, [&] { return about_rule() != nullptr; });
  const core::uuid::Uuid id = about_rule()->id;

  right_click(row(), {30, 10});
  EXPECT_EQ(app_->selected_row(), RowKey::of_uuid(RowKind::Alert, id));
  EXPECT_EQ(menu_text(), "Acknowledge | Show rule | - | Copy \u25B8 [Message | Whole line]");
  narrow_the_rules_page();
  ASSERT_TRUE(choose({"Show rule"}));
  expect_rules_page("", rule);
  frame();
  ASSERT_NE(item("rule-row-0"), nullptr);
  EXPECT_EQ(text("rule-row-0"), "Old tool [1a2b3c4d]");

  app_->show_page(Page::Alerts);
  ASSERT_TRUE(reload_until([&] { return about_rule() != nullptr; }));
  frame();
  right_click(row(), {30, 10});
  choose_for({"Acknowledge"}, "Alert acknowledged.");
  EXPECT_EQ(sent_->params("alerts.ack").back()["id"].toString().toStdString(), id.to_string());
  ASSERT_TRUE(reload_until([&] { return about_rule() == nullptr; }));
}

TEST_F(UiRowMenuMore, AChangeLogEntryShowsItsRuleAndCopiesItsLine) {
  memory_service();
  for (const char* name : {"first", "second"})
    ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                              name, "--program", "C:\\Tools\\app.exe"}),
              0);
  const QString second = service_->rule_id("second");
  ASSERT_FALSE(second.isEmpty());
  const auto entry_of_second = [&]() -> std::optional<std::size_t> {
    const auto& log = app_->change_log_page().entries();
    for (std::size_t i = 0; i < log.size(); ++i)
      if (log[i].object.id == second.toStdString()) return i;
    return std::nullopt;
  };
  start(Page::Audit, [&] { return entry_of_second().has_value(); });
  const std::string at = std::to_string(*entry_of_second());
  const std::string row = "audit-row-" + at;

  right_click(row, {30, 10});
  ASSERT_EQ(app_->selected_row()->kind(), RowKind::ChangeLog);
  EXPECT_EQ(menu_text(), "Show rule | - | Copy \u25B8 [Action | Object | Whole line]");
  ASSERT_TRUE(choose({"Copy", "Whole line"}));
  EXPECT_EQ(message(), "Copied to the clipboard.");
  ASSERT_EQ(copied_.size(), 1u);
  const auto fields = fields_of(copied_[0]);
  ASSERT_EQ(fields.size(), 5u) << copied_[0];
  EXPECT_EQ(fields[0], text("audit-time-" + at));
  EXPECT_EQ(fields[1], "rule.create");
  EXPECT_EQ(fields[3], "rule " + second.toStdString());

  expect_keys_open_beside(row);

  narrow_the_rules_page();
  right_click(row, {30, 10});
  ASSERT_TRUE(choose({"Show rule"}));
  expect_rules_page("", second);
}

TEST_F(UiRowMenuMore, FilterListEntriesSendTheirRequestsAndRemoveOnlyOwnLists) {
  memory_service();
  ASSERT_EQ(
      service_->kesp({"lists", "add", "--name", "My list", "https://lists.example.org/x.txt"}), 0);
  const auto row_of = [&](std::string_view id) -> std::optional<std::string> {
    if (!app_->lists_page().lists()) return std::nullopt;
    const auto& items = app_->lists_page().lists()->items;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].id == id) return "list-row-" + std::to_string(i);
    return std::nullopt;
  };
  const auto own = [&]() -> const core::api::ListView* {
    if (!app_->lists_page().lists()) return nullptr;
    for (const auto& l : app_->lists_page().lists()->items)
      if (l.id == "my-list") return &l;
    return nullptr;
  };
  start(Page::Lists, [&] { return own() != nullptr; });

  // A built-in list cannot be removed.
  std::optional<std::string> builtin;
  for (const auto& l : app_->lists_page().lists()->items)
    if (l.builtin && !builtin) builtin = row_of(l.id);
  ASSERT_TRUE(builtin.has_value());
  right_click(*builtin, {200, 10});
  EXPECT_NE(menu_text().find("| Remove(off) |"), std::string::npos) << menu_text();
  EXPECT_FALSE(choose({"Remove"}));

  // While a download is under way (held here: the service runs without downloads), the list
  // cannot be updated.
  core::api::ListsView busy = *app_->lists_page().lists();
  for (auto& l : busy.items)
    if (l.id == "my-list") l.updating = true;
  app_->lists_page().hold_lists_view(busy);
  frame();
  right_click(*row_of("my-list"), {200, 10});
  EXPECT_EQ(app_->selected_row(), RowKey::of_text(RowKind::List, "my-list"));
  EXPECT_EQ(menu_text(),
            "Enable(off) | Disable | Update now(off) | Remove | - | Copy \u25B8 [Name | Address]");
  EXPECT_FALSE(choose({"Update now"}));
  expect_keys_open_beside(*row_of("my-list"));
  // Once it is done: no update while the service makes no download (as here)…
  core::api::ListsView done = *app_->lists_page().lists();
  for (auto& l : done.items)
    if (l.id == "my-list") l.updating = false;
  app_->lists_page().hold_lists_view(done);
  frame();
  right_click(*row_of("my-list"), {200, 10});
  EXPECT_EQ(menu_text().substr(0, 41), "Enable(off) | Disable | Update now(off) |");
  EXPECT_FALSE(choose({"Update now"}));
  // … and one where it downloads, which this service then refuses all the same.
  done.downloads_off.reset();
  app_->lists_page().hold_lists_view(done);
  frame();
  right_click(*row_of("my-list"), {200, 10});
  EXPECT_EQ(menu_text().substr(0, 36), "Enable(off) | Disable | Update now |");
  choose_for({"Update now"},
             "filter list downloads are switched off (kesp-service runs with --no-downloads); "
             "'kesp dev list-content' supplies a list's content");
  EXPECT_EQ(sent_->last_params_text("lists.update"), R"({"id":"my-list","reason":"via kesp-ui"})");

  right_click(*row_of("my-list"), {200, 10});
  choose_for({"Disable"}, "'My list' disabled; its rules were removed.");
  EXPECT_FALSE(sent_->params("lists.set_enabled").back()["enabled"].toBool());
  ASSERT_TRUE(reload_until([&] { return own() != nullptr && !own()->enabled; }));
  right_click(*row_of("my-list"), {200, 10});
  EXPECT_EQ(menu_text().substr(0, 41), "Enable | Disable(off) | Update now(off) |");
  choose_for({"Enable"},
             "'My list' enabled; no download: filter list downloads are switched off (kesp-service "
             "runs with --no-downloads); 'kesp dev list-content' supplies a list's content.");
  EXPECT_EQ(sent_->params("lists.set_enabled").back()["id"], "my-list");
  EXPECT_TRUE(sent_->params("lists.set_enabled").back()["enabled"].toBool());
  ASSERT_TRUE(reload_until([&] { return own() != nullptr && own()->enabled; }));

  // Remove: the first choice arms and names it, a second within 4 s removes.
  right_click(*row_of("my-list"), {200, 10});
  ASSERT_TRUE(choose({"Remove"}));
  EXPECT_EQ(message(), "Choose \"Remove\" again within 4 seconds to confirm (My list).");
  pause_for(200ms);
  EXPECT_TRUE(sent_->lines("lists.remove").empty());
  clock_.advance(3s);
  right_click(*row_of("my-list"), {200, 10});
  choose_for({"Remove"}, "List removed.");
  EXPECT_EQ(sent_->last_params_text("lists.remove"), R"({"id":"my-list","reason":"via kesp-ui"})");
  EXPECT_TRUE(reload_until([&] { return own() == nullptr; }));
}

TEST_F(UiRowMenuMore, AHashMatchIsCheckedSearchedAndAllowedWithASecondChoice) {
  memory_service();
  QFile program(service_->path("drives/C/Tools/app.exe"));
  ASSERT_TRUE(program.open(QIODevice::ReadOnly));
  const std::string sha =
      QCryptographicHash::hash(program.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
  ASSERT_EQ(service_->kesp({"lists", "add", "--name", "My hashes", "--kind", "hash",
                            "https://lists.example.org/h.txt"}),
            0);
  ASSERT_EQ(feed("my-hashes", QByteArray::fromStdString(sha + "\n")), 0);
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443"}), 0);
  start(Page::Lists, [&] {
    return app_->lists_page().hashes() && app_->lists_page().hashes()->matches.size() == 1;
  });
  e2e::UrlRecorder browser;

  right_click("hash-row-0", {300, 10});
  EXPECT_EQ(app_->selected_row(), RowKey::of_text(RowKind::Hash, sha));
  EXPECT_EQ(menu_text(),
            "Allow this file | - | Open file location | Check this file | Search rules | Copy "
            "\u25B8 [Program path | SHA-256]");

  open_menu()->close();
  expect_keys_open_beside("hash-row-0");
  // A notice above moves the row down in the page without moving it in its own column.
  core::api::ListsView paused = *app_->lists_page().lists();
  paused.paused = "the computer is on a metered connection";
  app_->lists_page().hold_lists_view(paused);
  frame();
  ASSERT_TRUE(shown("lists-notice-0"));
  expect_keys_open_beside("hash-row-0");
  right_click("hash-row-0", {300, 10});
  // The lookup takes the stored hash; the file is not read again.
  ASSERT_TRUE(choose({"Check this file"}));
  const std::string url = "https://www.virustotal.com/file/" + sha + "/analysis/";
  ASSERT_EQ(browser.opened, std::vector<std::string>{url});
  EXPECT_EQ(message(), "Opened " + url + " in the browser.");

  app_->show_page(Page::Rules);
  narrow_the_rules_page();
  app_->show_page(Page::Lists);
  ASSERT_TRUE(reload_until([&] {
    return app_->lists_page().hashes() && app_->lists_page().hashes()->matches.size() == 1;
  }));
  right_click("hash-row-0", {300, 10});
  ASSERT_TRUE(choose({"Search rules"}));
  expect_rules_page("C:\\Tools\\app.exe", std::nullopt);

  app_->show_page(Page::Lists);
  ASSERT_TRUE(reload_until([&] {
    return app_->lists_page().hashes() && app_->lists_page().hashes()->matches.size() == 1;
  }));
  right_click("hash-row-0", {300, 10});
  ASSERT_TRUE(choose({"Allow this file"}));
  EXPECT_EQ(message(),
            "Choose \"Allow this file\" again within 4 seconds to confirm (C:\\Tools\\app.exe).");
  pause_for(200ms);
  EXPECT_TRUE(sent_->lines("hashes.allow").empty());
  clock_.advance(3s);
  right_click("hash-row-0", {300, 10});
  choose_for({"Allow this file"}, "Exception added; the program is no longer blocked.");
  ASSERT_EQ(sent_->params("hashes.allow").size(), 1u);
  EXPECT_EQ(sent_->params("hashes.allow")[0]["sha256"].toString().toStdString(), sha);
  EXPECT_TRUE(reload_until(
      [&] { return app_->lists_page().hashes() && app_->lists_page().hashes()->matches.empty(); }));
}

}  // namespace
}  // namespace kesp::ui
