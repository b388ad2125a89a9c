// The row menus of the blocked, network and overview pages of kesp-ui in this process against a
// real kesp-service on the memory backend: blocked connections and notifications from
// `kesp dev inject`, connections from `kesp dev traffic`; what the entries send, the editor they
// open, the lookups they hand to the browser and the file check. A QML warning fails the test.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/program_store/program_store.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace api = core::api;
using namespace std::chrono_literals;
using app::RowKind;
using Input = app::KespApp::Input;
using e2e::RecordingStream;
using e2e::Sent;
using e2e::wait_until;

constexpr const char* kApp = "C:\\Tools\\app.exe";

class UiRowMenuPages : public e2e::AppTest {
 protected:
  static constexpr const char* kPipe = "kp";

  void SetUp() override {
    start_service(
        {.pipe = kPipe, .programs = {"Tools/app.exe"}, .program_bytes = "MZ not really a program"});
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
    ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  }
  void TearDown() override {
    urls_.reset();
    AppTest::TearDown();
    qunsetenv("KESP_DRIVES");
  }

  void start(Page page) {
    launch(kPipe, page, {.bridge = recording_bridge(sent_)});
    ASSERT_NE(app_, nullptr);
    app_->use_path_actions([this](std::string_view p) { shown_.emplace_back(p); },
                           [this](std::string_view t) { copied_.emplace_back(t); });
    urls_ = std::make_unique<e2e::UrlRecorder>();
    // Every status message as it was drawn, also those a quick background step replaced.
    QObject::connect(app_, &app::KespApp::changed, app_, [this] {
      const std::string m = message();
      if (m == last_message_) return;
      last_message_ = m;
      if (!m.empty()) messages_.push_back(m);
    });
    ASSERT_TRUE(wait_until([&] { return loaded(); }, 10s));
    frame();
  }

  void inject(const QStringList& args) {
    ASSERT_EQ(service_->kesp(QStringList{"dev", "inject"} + args), 0)
        << args.join(' ').toStdString();
  }
  // The row of the list `prefix` ("blocked-name-", "note-name-", ...) whose text is `name`.
  [[nodiscard]] std::string row_of(const std::string& row_prefix, const std::string& name_prefix,
                                   const std::string& name) const {
    for (int i = 0; i < 20; ++i) {
      if (item(name_prefix + std::to_string(i)) == nullptr) break;
      if (text(name_prefix + std::to_string(i)) == name) return row_prefix + std::to_string(i);
    }
    return {};
  }
  // A right click on the row where it is drawn, after the layouts placed what the last data
  // changed.
  // A reload meanwhile may draw the row's list anew: the click waits for the row.
  void open_on(const std::string& row) {
    frame();
    wait_until([&] { return shown(row); });
    right_click(row);
  }
  // Opens the menu of the row and chooses the entry; false when either fails.
  bool menu_choose(const std::string& row, std::initializer_list<std::string_view> labels) {
    open_on(row);
    last_menu_ = menu_text();
    if (open_menu() == nullptr) return false;
    const bool chosen = choose(labels);
    // A refused choice leaves the menu open: close it for the next step.
    if (QMenu* still = open_menu()) still->close();
    QCoreApplication::processEvents();
    return chosen;
  }
  // The status message once it reads `want`, else what it read last.
  std::string message_once(const std::string& want) {
    wait_until([&] { return message() == want; });
    return message();
  }
  // A notification the service never sent.
  static api::Notification canned_note(const std::string& program) {
    api::Notification n;
    n.id = core::uuid::Uuid::new_v4();
    n.program_name = program.substr(program.find_last_of('\\') + 1);
    n.program = program;
    n.remote_address = "198.51.100.9";
    n.remote_port = 53;
    n.attempts = 1;
    n.first_time = n.last_time = core::time::Timestamp::now();
    return n;
  }
  // Holds the list as the window's and opens the first notification's menu. A reload's late
  // reply may replace the list before the click lands: then it is held again.
  bool hold_and_open(const api::NotificationsListResult& list) {
    return wait_until([&] {
      app_->set_notifications_list(list);
      frame();
      if (!shown("note-row-0")) return false;
      open_on("note-row-0");
      if (open_menu() == nullptr) return false;
      if (app_->selected_row() == app::RowKey::of_uuid(RowKind::Notification, list.items[0].id))
        return true;
      open_menu()->close();
      return false;
    });
  }
  [[nodiscard]] std::string last_params(const std::string& method) {
    return sent_->last_params_text(method);
  }
  [[nodiscard]] std::string file_under_drives(const QString& relative) const {
    return QDir(service_->path("drives")).filePath("C/" + relative).toStdString();
  }
  // What sha256sum says of the file.
  static std::string sha256sum(const std::string& file) {
    QProcess p;
    p.start("sha256sum", {QString::fromStdString(file)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput().split(' ').value(0).toStdString();
  }

  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
  std::unique_ptr<e2e::UrlRecorder> urls_;
  std::vector<std::string> shown_;
  std::vector<std::string> copied_;
  std::vector<std::string> messages_;
  std::string last_message_;
  std::string last_menu_;  // what the last menu_choose found
};

TEST_F(UiRowMenuPages, BlockedRowsCreateRulesOpenTheEditorAndLookUp) {
  start(Page::Blocked);
  inject({kApp, "203.0.113.5", "443"});
  inject({"C:\\Tools\\dns.exe", "8.8.8.8", "53", "--ago", "1m"});
  inject({"C:\\Tools\\lan.exe", "192.168.1.10", "0", "--ago", "2m"});
  ASSERT_TRUE(reload_until([&] {
    return app_->blocked_page().blocked() && app_->blocked_page().blocked()->items.size() == 3;
  }));
  const std::string row = row_of("blocked-row-", "blocked-name-", "app.exe");
  ASSERT_FALSE(row.empty());

  // A right click selects the row and opens its menu at the pointer.
  open_on(row);
  ASSERT_NE(open_menu(), nullptr);
  ASSERT_TRUE(app_->selected_row().has_value());
  EXPECT_EQ(app_->selected_row()->kind(), RowKind::Blocked);
  EXPECT_EQ(
      menu_text(),
      "Allow this program | Allow temporarily \u25B8 [5 minutes | 1 hour | Until restart] | "
      "Block this program | Block temporarily \u25B8 [5 minutes | 1 hour | Until restart] | "
      "Customize and create\u2026 | Wildcard for the folder\u2026 | - | Open file location | "
      "Check this file | Start a WHOIS query(off) | Verify this IP address(off) | Look up port "
      "443 | - | Search rules | Copy \u25B8 [Program path | Remote address | Whole line]");
  open_menu()->close();

  // The timed rules: an expiry for an hour, none but the restart mark until the restart.
  ASSERT_TRUE(menu_choose(row, {"Allow temporarily", "1 hour"}));
  EXPECT_EQ(message_once("Allowed app.exe (Out) for 1 hour."), "Allowed app.exe (Out) for 1 hour.");
  {
    const std::string p = last_params("rules.create");
    EXPECT_NE(p.find("\"name\":\"allow app.exe\""), std::string::npos) << p;
    EXPECT_NE(p.find("\"expires_in_secs\":3600"), std::string::npos) << p;
    EXPECT_EQ(p.find("until_restart"), std::string::npos) << p;
  }
  ASSERT_TRUE(menu_choose(row, {"Block temporarily", "Until restart"}));
  // The allow for an hour stays beside it, and the message says so.
  const std::string blocked =
      "Blocked app.exe (Out) until the next restart: the rule \"allow app.exe\" that allowed it "
      "stays and allows it again afterwards.";
  EXPECT_EQ(message_once(blocked), blocked);
  {
    const std::string p = last_params("rules.create");
    EXPECT_NE(p.find("\"name\":\"block app.exe\""), std::string::npos) << p;
    EXPECT_NE(p.find("\"until_restart\":true"), std::string::npos) << p;
    EXPECT_EQ(p.find("expires_in_secs"), std::string::npos) << p;
  }
  // Unlike the row's button, the menu's Allow needs no second choice; but beside the block rule,
  // which would win, it names that rule and asks for a second choice before it replaces it.
  const std::size_t creates = sent_->lines("rules.create").size();
  ASSERT_TRUE(menu_choose(row, {"Allow this program"}));
  const std::string asked =
      "C:\\Tools\\app.exe is blocked by the rule \"block app.exe\", which would win over an allow "
      "rule: choose \"Allow this program\" again within 4 seconds to replace it.";
  EXPECT_EQ(message_once(asked), asked);
  EXPECT_FALSE(app_->status_message_is_error());
  EXPECT_EQ(sent_->lines("rules.create").size(), creates);
  // Without it, the allow for an hour is made one for good: still one rule.
  ASSERT_EQ(service_->kesp({"rules", "rm", service_->rule_id("block app.exe")}), 0);
  ASSERT_TRUE(menu_choose(row, {"Allow this program"}));
  const std::string lifted =
      "Allowed C:\\Tools\\app.exe (outbound) for good: the rule \"allow app.exe\" no longer "
      "expires.";
  EXPECT_EQ(message_once(lifted), lifted);
  EXPECT_EQ(sent_->lines("rules.create").size(), creates + 1);
  EXPECT_EQ(sent_->lines("rules.delete").size(), 1u);

  // Customize and create… opens the editor with where the connection came from.
  ASSERT_TRUE(menu_choose(row, {"Customize and create\u2026"}));
  ASSERT_TRUE(app_->editors().rule_editor().has_value());
  EXPECT_EQ(app_->editors().rule_editor()->title, "New rule");
  EXPECT_EQ(app_->input_text(app_->input(Input::RuleProgram)), kApp);
  EXPECT_EQ(app_->input_text(app_->input(Input::RuleDescription)),
            "from the connections log: Out 203.0.113.5:443 TCP");
  app_->editors().close_editor();
  frame();

  // The lookups: the template with the value in place of {0}; none for a private address or a
  // port that names none.
  struct Lookup {
    std::string program;
    std::string entry;
    std::string url;  // empty: the entry is off
  };
  const std::vector<Lookup> lookups = {
      {"dns.exe", "Verify this IP address", "https://www.ipvoid.com/scan/8.8.8.8/"},
      {"dns.exe", "Start a WHOIS query", "https://who.is/whois-ip/ip-address/8.8.8.8"},
      {"app.exe", "Look up port 443", "https://www.grc.com/port_443.htm"},
      {"lan.exe", "Verify this IP address", ""},
      {"lan.exe", "Start a WHOIS query", ""},
      {"lan.exe", "Look up port 0", ""},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.program + " / " + l.entry);
    const std::string r = row_of("blocked-row-", "blocked-name-", l.program);
    ASSERT_FALSE(r.empty());
    urls_->opened.clear();
    const bool chosen = menu_choose(r, {l.entry});
    EXPECT_EQ(chosen, !l.url.empty());
    if (l.url.empty()) {
      EXPECT_TRUE(urls_->opened.empty());
      continue;
    }
    ASSERT_TRUE(wait_until([&] { return !urls_->opened.empty(); }));
    EXPECT_EQ(urls_->opened, std::vector<std::string>{l.url});
    EXPECT_EQ(message(), "Opened " + l.url + " in the browser.");
    EXPECT_FALSE(app_->status_message_is_error());
  }

  // A template the settings hold but that cannot be used: its sentence, as an error.
  app_->ui_settings().lookups.ip = "ftp://example.org/{0}";
  urls_->opened.clear();
  ASSERT_TRUE(
      menu_choose(row_of("blocked-row-", "blocked-name-", "dns.exe"), {"Verify this IP address"}));
  EXPECT_EQ(message(), "Cannot look this up: Must start with https:// or http://.");
  EXPECT_TRUE(app_->status_message_is_error());
  EXPECT_TRUE(urls_->opened.empty());
}

TEST_F(UiRowMenuPages, TheKeysOpenTheMenuBesideTheSelectedRow) {
  ASSERT_EQ(service_->kesp({"dev", "traffic", kApp, "203.0.113.5", "443", "--sent", "1000",
                            "--received", "2000"}),
            0);
  start(Page::Blocked);
  main_window()->resize(1400, 900);
  inject({kApp, "203.0.113.5", "443"});
  struct Case {
    Page page;
    std::string click;  // selects the row
    std::string row;
    RowKind kind;
    std::string menu_start;
  };
  const std::vector<Case> cases = {
      {Page::Blocked, "blocked-name-0", "blocked-row-0", RowKind::Blocked,
       "Allow this program | Allow temporarily"},
      {Page::Blocked, "note-name-0", "note-row-0", RowKind::Notification,
       "Allow this program | Allow temporarily"},
      {Page::Network, "net-log-program-0", "net-log-row-0", RowKind::Connection,
       "Allow this program | Allow temporarily"},
      {Page::Network, "net-program-label-0", "net-program-row-0", RowKind::Program,
       "Open file location | Check this file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    app_->show_page(c.page);
    ASSERT_TRUE(reload_until([&] { return shown(c.click); }, 15s));
    ASSERT_TRUE(click(c.click));
    frame();
    ASSERT_TRUE(app_->selected_row().has_value());
    ASSERT_EQ(app_->selected_row()->kind(), c.kind);
    ASSERT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier));
    frame();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    QQuickItem* row = item(c.row);
    ASSERT_NE(row, nullptr);
    const QPointF corner = row->mapToScene({0, 0});
    // In the window's upper half the menu hangs from just above the row's bottom edge; in the
    // lower half it stands on just below its top edge. (The menu itself then keeps to the
    // screen, which offscreen is smaller than the window.)
    const auto& shown_menu = app_->row_menus().shown();
    ASSERT_TRUE(shown_menu.has_value());
    const bool upper = corner.y() + row->height() / 2 <= main_window()->height() / 2.0;
    const row_menu::Point want{corner.x() + 24,
                               upper ? corner.y() + row->height() - 4 : corner.y() + 4};
    EXPECT_EQ(shown_menu->position, want);
    EXPECT_EQ(shown_menu->anchor, upper ? row_menu::Anchor::TopLeft : row_menu::Anchor::BottomLeft);
    // The blocked list starts near the window's left edge: there the menu stands where asked.
    if (c.kind == RowKind::Blocked) {
      EXPECT_EQ(main_window()->mapFromGlobal(menu->geometry().topLeft().toPointF()),
                QPointF(want.x, want.y));
    }
    EXPECT_TRUE(menu_text().starts_with(c.menu_start)) << menu_text();
    menu->close();
    QCoreApplication::processEvents();
  }
}

TEST_F(UiRowMenuPages, NotificationRowsDecideAndNeverAskOnlyAdds) {
  start(Page::Blocked);
  // An exception already listed stays when another is added.
  ASSERT_EQ(service_->kesp({"notifications", "exceptions", "add", "C:\\Other\\kept.exe"}), 0);
  const auto wait_note = [&](const std::string& name) {
    return reload_until([&] {
      return app_->notifications() && app_->notifications()->items.size() == 1 &&
             text("note-name-0") == name;
    });
  };
  inject({kApp, "203.0.113.5", "443"});
  ASSERT_TRUE(wait_note("app.exe"));

  open_on("note-row-0");
  ASSERT_NE(open_menu(), nullptr);
  ASSERT_TRUE(app_->selected_row().has_value());
  EXPECT_EQ(app_->selected_row()->kind(), RowKind::Notification);
  EXPECT_EQ(
      menu_text(),
      "Allow this program | Allow temporarily \u25B8 [5 minutes | 1 hour | Until restart] | "
      "Block this program | Block temporarily \u25B8 [5 minutes | 1 hour | Until restart] | "
      "Ignore for a while | Never ask for this program | Never ask for programs in this "
      "folder | Customize and create\u2026 | Wildcard for the folder\u2026 | - | Open file "
      "location | Check this file | Start a WHOIS query(off) | Verify this IP address(off) | "
      "Look up port 443 | - | Search rules | Copy \u25B8 [Program path | Remote address | Whole "
      "line]");
  open_menu()->close();

  ASSERT_TRUE(menu_choose("note-row-0", {"Block temporarily", "Until restart"}));
  EXPECT_EQ(message_once("Blocked app.exe (Until restart)."), "Blocked app.exe (Until restart).");
  {
    const QJsonObject p = sent_->params("notifications.decide").back();
    EXPECT_EQ(p["decision"].toString(), "block");
    EXPECT_EQ(p["duration"].toString(), "until_restart") << last_params("notifications.decide");
  }

  inject({"C:\\Tools\\two.exe", "203.0.113.6", "443"});
  ASSERT_TRUE(wait_note("two.exe"));
  ASSERT_TRUE(menu_choose("note-row-0", {"Ignore for a while"})) << last_menu_;
  EXPECT_EQ(message_once("Ignoring two.exe for a while."), "Ignoring two.exe for a while.");

  inject({"C:\\Tools\\three.exe", "203.0.113.7", "443"});
  ASSERT_TRUE(wait_note("three.exe"));
  const auto listed = [&] { return service_->output({"notifications", "exceptions"}); };
  ASSERT_TRUE(menu_choose("note-row-0", {"Never ask for programs in this folder"}));
  ASSERT_TRUE(wait_until([&] { return listed().find("C:\\Tools\\**") != std::string::npos; }))
      << listed();
  EXPECT_NE(listed().find("C:\\Other\\kept.exe"), std::string::npos) << listed();

  // The folder's programs no longer ask; one the window still shows, chosen again, must not take
  // the pattern out.
  ASSERT_TRUE(reload_until(
      [&] { return app_->notifications() && app_->notifications()->exceptions.size() == 2; }));
  const std::size_t saves = sent_->lines("notifications.set_exceptions").size();
  api::NotificationsListResult held = *app_->notifications();
  held.items.clear();
  held.items.push_back(canned_note("C:\\Tools\\four.exe"));
  ASSERT_TRUE(hold_and_open(held));
  ASSERT_TRUE(choose({"Never ask for programs in this folder"}));
  ASSERT_TRUE(
      wait_until([&] { return sent_->lines("notifications.set_exceptions").size() == saves + 1; }));
  const QJsonObject again = sent_->params("notifications.set_exceptions").back();
  EXPECT_EQ(again["exceptions"].toVariant().toStringList(),
            (QStringList{"C:\\Other\\kept.exe", "C:\\Tools\\**"}));
  ASSERT_TRUE(wait_until([&] { return message() == "No more notifications for C:\\Tools\\**."; }))
      << message();
  EXPECT_NE(listed().find("C:\\Tools\\**"), std::string::npos) << listed();
  EXPECT_NE(listed().find("C:\\Other\\kept.exe"), std::string::npos) << listed();
}

TEST_F(UiRowMenuPages, WithKespDisabledANotificationKeepsOnlyItsFileAndLookupEntries) {
  start(Page::Blocked);
  ASSERT_EQ(service_->kesp({"reset", "--yes"}), 0);
  ASSERT_TRUE(reload_until([&] { return !app_->kesp_enabled(); }));
  // The service lists nothing while disabled: the window holds one it was sent before, without a
  // port.
  api::NotificationsListResult list;
  list.enabled = true;
  list.available = true;
  list.items.push_back(canned_note(kApp));
  list.items.back().remote_address = "8.8.8.8";
  list.items.back().remote_port.reset();
  ASSERT_TRUE(hold_and_open(list));
  EXPECT_EQ(
      menu_text(),
      "Allow this program(off) | Allow temporarily(off) | Block this program(off) | Block "
      "temporarily(off) | Ignore for a while(off) | Never ask for this "
      "program(off) | Never ask for programs in this folder(off) | Customize and "
      "create\u2026(off) | Wildcard for the folder\u2026(off) | - | Open file location | "
      "Check this file | Start a WHOIS query | Verify this IP address | Look up port(off) | - "
      "| Search rules | Copy \u25B8 [Program path | Remote address | Whole line]");
  ASSERT_TRUE(choose({"Copy", "Program path"}));
  EXPECT_EQ(copied_, std::vector<std::string>{kApp});
}

TEST_F(UiRowMenuPages, NetworkRowsCustomizeSearchAndCheckTheFile) {
  ASSERT_EQ(service_->kesp({"dev", "traffic", kApp, "203.0.113.5", "443", "--sent", "1000",
                            "--received", "2000"}),
            0);
  // Not there yet: the window first finds it missing.
  ASSERT_EQ(service_->kesp({"dev", "traffic", "C:\\Tools\\late.exe", "203.0.113.6", "443", "--sent",
                            "10", "--received", "20"}),
            0);
  start(Page::Network);
  main_window()->resize(1400, 900);
  ASSERT_TRUE(
      reload_until([&] { return shown("net-log-row-1") && shown("net-program-row-1"); }, 15s));

  // A connection-log row says where it came from in the new rule's description.
  const std::string log_row = row_of("net-log-row-", "net-log-program-", "app.exe");
  ASSERT_FALSE(log_row.empty());
  open_on(log_row);
  ASSERT_NE(open_menu(), nullptr);
  ASSERT_TRUE(app_->selected_row().has_value());
  EXPECT_EQ(app_->selected_row()->kind(), RowKind::Connection);
  ASSERT_TRUE(choose({"Customize and create\u2026"}));
  ASSERT_TRUE(app_->editors().rule_editor().has_value());
  EXPECT_EQ(app_->input_text(app_->input(Input::RuleDescription)),
            "from the network monitor: Out 203.0.113.5:443 TCP");
  app_->editors().close_editor();
  frame();

  const std::string app_row = row_of("net-program-row-", "net-program-label-", "app.exe");
  const std::string late_row = row_of("net-program-row-", "net-program-label-", "late.exe");
  ASSERT_FALSE(app_row.empty());
  ASSERT_FALSE(late_row.empty());
  open_on(app_row);
  ASSERT_NE(open_menu(), nullptr);
  EXPECT_EQ(app_->selected_row(), app::RowKey::of_text(RowKind::Program, kApp));
  EXPECT_EQ(menu_text(),
            "Open file location | Check this file | Search rules | Copy \u25B8 [Program path]");
  open_menu()->close();

  // Check this file: the store's hash of a file it read opens at once.
  auto& store = program_store::ProgramStore::global();
  ASSERT_TRUE(wait_until([&] {
    const auto* e = store.lookup(kApp);
    return e != nullptr && e->details && e->details->sha256;
  }));
  const std::string app_sha = sha256sum(file_under_drives("Tools/app.exe"));
  ASSERT_EQ(app_sha.size(), 64u);
  urls_->opened.clear();
  messages_.clear();
  ASSERT_TRUE(menu_choose(app_row, {"Check this file"}));
  const std::string app_url = "https://www.virustotal.com/file/" + app_sha + "/analysis/";
  EXPECT_EQ(urls_->opened, std::vector<std::string>{app_url});
  EXPECT_EQ(messages_, std::vector<std::string>{"Opened " + app_url + " in the browser."});

  // A missing file: said as an error.
  ASSERT_TRUE(wait_until([&] {
    const auto* e = store.lookup("C:\\Tools\\late.exe");
    return e != nullptr && e->details;
  }));
  urls_->opened.clear();
  ASSERT_TRUE(menu_choose(late_row, {"Check this file"}));
  const std::string missing =
      "No SHA-256 for C:\\Tools\\late.exe: the file is missing, unreadable or larger than 256 MB.";
  EXPECT_EQ(message_once(missing), missing);
  EXPECT_TRUE(app_->status_message_is_error());
  EXPECT_TRUE(urls_->opened.empty());

  // The file appears: the store has no hash of it, so it is computed first.
  {
    QFile late(QString::fromStdString(file_under_drives("Tools/late.exe")));
    ASSERT_TRUE(late.open(QIODevice::WriteOnly));
    late.write("MZ a later program");
  }
  const std::string late_sha = sha256sum(file_under_drives("Tools/late.exe"));
  ASSERT_EQ(late_sha.size(), 64u);
  messages_.clear();
  ASSERT_TRUE(menu_choose(late_row, {"Check this file"}));
  ASSERT_TRUE(wait_until([&] { return !urls_->opened.empty(); }));
  const std::string late_url = "https://www.virustotal.com/file/" + late_sha + "/analysis/";
  EXPECT_EQ(urls_->opened, std::vector<std::string>{late_url});
  EXPECT_EQ(messages_, (std::vector<std::string>{"Computing the SHA-256 of late.exe\u2026",
                                                 "Opened " + late_url + " in the browser."}));

  // Search rules: the rules page with the path searched and every other filter reset.
  logic::RuleFilter narrowed;
  narrowed.query = "something else";
  narrowed.learned_only = true;
  narrowed.action = logic::RuleFilter::Action::Block;
  app_->rules_page().set_rule_filter(narrowed);
  app_->show_page(Page::Network);
  frame();
  ASSERT_TRUE(reload_until([&] { return shown(app_row); }));
  ASSERT_TRUE(menu_choose(app_row, {"Search rules"}));
  EXPECT_EQ(app_->page(), Page::Rules);
  logic::RuleFilter searched;
  searched.query = kApp;
  EXPECT_EQ(app_->rules_page().rule_filter(), searched);
  EXPECT_EQ(app_->input_text(app_->input(Input::Search)), kApp);
}

TEST_F(UiRowMenuPages, ANetworkRowsAllowAndBlockSayWhatBecomesOfTheOtherRule) {
  ASSERT_EQ(service_->kesp({"dev", "traffic", kApp, "203.0.113.5", "443", "--sent", "1000",
                            "--received", "2000"}),
            0);
  const auto add_block = [&] {
    ASSERT_EQ(service_->kesp({"rules", "add", "--name", "block app.exe", "--program", kApp,
                              "--direction", "out", "--action", "block"}),
              0);
  };
  // The names of the program's rules, sorted.
  const auto names = [&] {
    std::vector<std::string> out;
    const QJsonDocument doc = service_->json({"rules", "list"});
    for (const auto& r : doc.isArray() ? doc.array() : doc.object()["items"].toArray())
      if (r.toObject()["program"].toString() == kApp)
        out.push_back(r.toObject()["name"].toString().toStdString());
    std::sort(out.begin(), out.end());
    return out;
  };
  add_block();
  start(Page::Network);
  main_window()->resize(1400, 900);
  ASSERT_TRUE(reload_until([&] { return shown("net-log-row-0"); }, 15s));
  const std::string row = row_of("net-log-row-", "net-log-program-", "app.exe");
  ASSERT_FALSE(row.empty());

  // Over kesp's block rule, Allow asks for its second choice by the menu's own words, then
  // replaces the rule.
  ASSERT_TRUE(menu_choose(row, {"Allow this program"}));
  const std::string asked =
      "C:\\Tools\\app.exe is blocked by the rule \"block app.exe\", which would win over an allow "
      "rule: choose \"Allow this program\" again within 4 seconds to replace it.";
  EXPECT_EQ(message_once(asked), asked);
  EXPECT_TRUE(sent_->lines("rules.create").empty());
  ASSERT_TRUE(menu_choose(row, {"Allow this program"}));
  const std::string replaced =
      "Allowed C:\\Tools\\app.exe (outbound): the rule \"block app.exe\" that blocked it is "
      "replaced.";
  EXPECT_EQ(message_once(replaced), replaced);
  EXPECT_EQ(names(), std::vector<std::string>{"allow app.exe"});
  // A timed allow would lose to a block rule: it says so and writes nothing.
  add_block();
  const std::size_t creates = sent_->lines("rules.create").size();
  ASSERT_TRUE(menu_choose(row, {"Allow temporarily", "1 hour"}));
  const std::string timed =
      "C:\\Tools\\app.exe is blocked by the rule \"block app.exe\", which would win over an allow "
      "rule: \"Allow this program\" replaces it.";
  EXPECT_EQ(message_once(timed), timed);
  EXPECT_TRUE(app_->status_message_is_error());
  EXPECT_EQ(sent_->lines("rules.create").size(), creates);
  ASSERT_EQ(service_->kesp({"rules", "rm", service_->rule_id("block app.exe")}), 0);

  // A block over an allow says that the allow rule stays and what it still does.
  struct Block {
    std::vector<std::string_view> entry;
    std::string said;
  };
  const std::vector<Block> blocks = {
      {{"Block temporarily", "1 hour"},
       "Blocked app.exe (Out) for 1 hour: the rule \"allow app.exe\" that allowed it stays and "
       "allows it again afterwards."},
      {{"Block this program"},
       "Blocked app.exe (Out): the rule \"allow app.exe\" that allowed it stays, but the block "
       "rule wins over it."},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.said);
    const bool chosen = b.entry.size() == 1 ? menu_choose(row, {b.entry[0]})
                                            : menu_choose(row, {b.entry[0], b.entry[1]});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(message_once(b.said), b.said);
    EXPECT_EQ(names(), (std::vector<std::string>{"allow app.exe", "block app.exe"}));
    ASSERT_EQ(service_->kesp({"rules", "rm", service_->rule_id("block app.exe")}), 0);
  }
}

TEST_F(UiRowMenuPages, OverviewRowsSearchRulesAndLookUpTheDestination) {
  start(Page::Overview);
  inject({kApp, "8.8.8.8", "443"});
  ASSERT_TRUE(
      reload_until([&] { return shown("top-remote-row-0") && shown("top-program-row-0"); }, 15s));
  // The lists stand below the charts: scrolled into the window.
  main_window()->resize(1400, 900);
  QQuickItem* page = item("overview-page");
  ASSERT_NE(page, nullptr);
  frame();
  page->setProperty("contentY",
                    std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
  frame();

  open_on("top-remote-row-0");
  ASSERT_NE(open_menu(), nullptr);
  EXPECT_EQ(app_->selected_row(), app::RowKey::of_text(RowKind::Remote, "8.8.8.8"));
  EXPECT_EQ(menu_text(),
            "Start a WHOIS query | Verify this IP address | - | Copy \u25B8 [Remote address]");
  ASSERT_TRUE(choose({"Verify this IP address"}));
  EXPECT_EQ(urls_->opened, std::vector<std::string>{"https://www.ipvoid.com/scan/8.8.8.8/"});

  logic::RuleFilter narrowed;
  narrowed.review_only = true;
  narrowed.owner = logic::RuleFilter::Owner::Foreign;
  app_->rules_page().set_rule_filter(narrowed);
  open_on("top-program-row-0");
  ASSERT_NE(open_menu(), nullptr);
  EXPECT_EQ(app_->selected_row(), app::RowKey::of_text(RowKind::Program, kApp));
  ASSERT_TRUE(choose({"Search rules"}));
  EXPECT_EQ(app_->page(), Page::Rules);
  logic::RuleFilter searched;
  searched.query = kApp;
  EXPECT_EQ(app_->rules_page().rule_filter(), searched);
  EXPECT_EQ(app_->input_text(app_->input(Input::Search)), kApp);
}

}  // namespace
}  // namespace kesp::ui
