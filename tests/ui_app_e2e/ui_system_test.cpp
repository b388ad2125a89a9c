// The header strip, its status popover and menus, the service hint rows and the system page of
// kesp-ui in this process against a real kesp-service on the default pipe "kesp" in a private
// pipe folder, with kesp beside the program (run directly as the elevated stand-in when root).
// Items are found by objectName; a QML warning fails the test.

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "ui/app/kesp_app.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/system/system_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window/app_model.hpp"
#include "ui/window/header_model.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::ui {
namespace {

bool elevated() { return windows::misc::is_elevated(windows::misc::current_process_id()); }

namespace tree = window::testing;
namespace api = core::api;
using namespace std::chrono_literals;

using e2e::kBin;

// The header's and the system page's answers may take a poll or two longer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 8s) {
  return e2e::wait_until(done, limit);
}

// kesp-service on the pipe "kesp" in a folder of its own; the service manager's record, the
// user's folders and PATH lie in temporary folders too.
class Service final : public e2e::Service {
 public:
  // `run`: a console service on the pipe; else only the folders, for the service manager's own.
  explicit Service(const QStringList& extra, bool run = true)
      : e2e::Service({.pipe = "kesp", .extra = extra, .name_pipe = false, .run = false}) {
    for (const char* d : {"local", "home", "bin", "program-data"}) QDir().mkpath(path(d));
    qputenv("LOCALAPPDATA", path("local").toLocal8Bit());
    qputenv("USERPROFILE", path("home").toLocal8Bit());
    qputenv("ProgramData", path("program-data").toLocal8Bit());
    qputenv("KESP_SIM_SERVICES", sim_record().toLocal8Bit());
    qputenv("KESP_SIM_FIREWALL", path("program-data/firewall.json").toLocal8Bit());
    qputenv("PATH", (path("bin") + ":/usr/bin:/bin").toLocal8Bit());
    if (run) start();
  }
  ~Service() override {
    stop();
    // A service the stand-in manager started runs detached: stopped and removed here whatever the
    // test did, so the next test finds none.
    if (installed_) {
      kesp({"service", "stop"});
      kesp({"service", "uninstall", "--yes"});
    }
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  bool install() {
    installed_ = true;
    return kesp({"service", "install"}) == 0;
  }
  // The program reads the service manager's record path once: one record for the whole run.
  static QString sim_record() {
    static QTemporaryDir dir;
    return QDir(dir.path()).filePath("services.json");
  }
  QJsonObject status() {
    QByteArray out;
    kesp({"--json", "status"}, &out);
    return QJsonDocument::fromJson(out).object();
  }

 private:
  bool installed_ = false;
};

// The contrast ratio of two colours as the web's accessibility guidelines define it.
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class UiSystem : public e2e::AppTest {
 protected:
  void TearDown() override {
    AppTest::TearDown();
    service_.reset();
  }
  void start_service(const QStringList& extra = {}) {
    service_ = std::make_unique<Service>(extra);
    ASSERT_TRUE(service_->ready()) << "kesp-service did not start";
  }
  void start(Page page = Page::Overview, const std::string& pipe = "kesp") {
    launch(pipe, page, {.test_clock = false});
    ASSERT_NE(app_, nullptr);
    ASSERT_NE(main_window(), nullptr);
  }
  // The header strip's model; a window without one ends the test instead of a null pointer.
  [[nodiscard]] window::HeaderModel* header() const {
    auto* model = main_window()->property("app").value<window::AppModel*>();
    auto* found = model ? qobject_cast<window::HeaderModel*>(model->header()) : nullptr;
    if (found == nullptr) throw std::runtime_error("the main window has no header model");
    return found;
  }
  void frame() { AppTest::frame(8s); }
  bool click(const std::string& name) {
    frame();
    QQuickItem* i = item(name);
    if (i == nullptr || !i->isVisible()) return false;
    tree::click(i);
    return true;
  }
  bool text_becomes(const std::string& name, const std::string& want,
                    std::chrono::milliseconds limit = 8s) {
    return wait_until([&] { return text(name) == want; }, limit);
  }
  bool message_becomes(const std::string& want, std::chrono::milliseconds limit = 15s) {
    return wait_until([&] { return message() == want; }, limit);
  }
  void shot(const char* file) {
    frame();
    QDir().mkpath(kBin + "/../ui-shots");
    main_window()->grabWindow().save(kBin + "/../ui-shots/" + file);
  }

  // The stand-in service manager's: more than the shared service does.
  std::unique_ptr<Service> service_;
};

TEST_F(UiSystem, HeaderBadgeProfileSwitchAndNotifications) {
  start_service();
  ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  start();
  EXPECT_EQ(text("status"), "Connecting\u2026");
  EXPECT_FALSE(shown("profile-switch") || shown("notifications-toggle"));
  ASSERT_TRUE(text_becomes("status", "Connected"));
  ASSERT_TRUE(wait_until([&] { return shown("profile-medium"); }));
  EXPECT_TRUE(item("profile-medium")->property("checked").toBool());
  EXPECT_EQ(item("profile-medium")->property("kind").toString(), "primary");

  main_window()->resize(999, 700);
  ASSERT_TRUE(wait_until([&] { return !shown("profile-caption"); }));
  main_window()->resize(1000, 700);
  ASSERT_TRUE(wait_until([&] { return shown("profile-caption"); }));
  EXPECT_EQ(header()->icon_size(), 22);
  EXPECT_EQ(header()->icon_makes(), 1);
  shot("header-offscreen.png");

  // Off: the first click only arms; the second switches the firewall off.
  ASSERT_TRUE(click("profile-off"));
  ASSERT_TRUE(text_becomes("profile-off", "Confirm off"));
  EXPECT_EQ(item("profile-off")->property("kind").toString(), "danger");
  EXPECT_EQ(service_->status()["profile"].toString(), "medium");
  // Another profile meanwhile switches and disarms.
  ASSERT_TRUE(click("profile-high"));
  ASSERT_TRUE(
      message_becomes("Profile High: all traffic blocked, even programs with an allow "
                      "rule."));
  EXPECT_EQ(text("profile-off"), "Off");
  ASSERT_TRUE(wait_until([&] { return service_->status()["profile"].toString() == "high"; }));
  ASSERT_TRUE(click("profile-off"));
  ASSERT_TRUE(click("profile-off"));
  ASSERT_TRUE(message_becomes("Profile Off: firewall turned off."));
  ASSERT_TRUE(wait_until([&] { return service_->status()["profile"].toString() == "off"; }));

  // The notifications button sends the opposite of what it showed.
  ASSERT_TRUE(wait_until([&] { return header()->notifications_on(); }));
  ASSERT_TRUE(click("notifications-toggle"));
  ASSERT_TRUE(message_becomes("Notifications off: blocked programs no longer ask."));
  ASSERT_TRUE(wait_until([&] { return !header()->notifications_on(); }));

  // Refresh clears the message before any reply.
  ASSERT_TRUE(click("refresh"));
  EXPECT_EQ(app_->status_message(), std::nullopt);
}

TEST_F(UiSystem, TimeLimitMenusAndTheReturnButton) {
  start_service();
  ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  start();
  ASSERT_TRUE(wait_until([&] { return shown("profile-medium"); }));
  auto menu = header()->time_menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "For a while, then back to Medium");
  EXPECT_EQ(menu[1].text, "High");
  EXPECT_EQ(menu[2].text, "Low");
  EXPECT_EQ(menu[3].text, "Off");
  ASSERT_EQ(menu[3].children.at(0).text, "15 minutes");
  header()->run_menu_item(menu[3].children[0]);  // one click, no confirmation
  ASSERT_TRUE(message_becomes("Profile Off for 15 minutes, then Medium again."));
  ASSERT_TRUE(wait_until([&] { return shown("profile-return"); }));
  EXPECT_EQ(text("profile-return").rfind("back to Medium at ", 0), 0u) << text("profile-return");
  auto back = header()->return_menu();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].text, "Return to Medium now");
  EXPECT_EQ(back[1].text, "Keep Off");
  header()->run_menu_item(back[1]);
  ASSERT_TRUE(wait_until([&] { return !shown("profile-return"); }));
  EXPECT_EQ(service_->status()["profile"].toString(), "off");
}

TEST_F(UiSystem, PopoverRowsAndTheirButtons) {
  start_service();
  ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  start();
  ASSERT_TRUE(text_becomes("status", "Connected"));
  ASSERT_TRUE(click("status"));
  ASSERT_TRUE(wait_until([&] { return shown("popover-line-Service-0"); }));
  EXPECT_EQ(text("popover-line-Service-0"), "connected via pipe kesp \u00b7 backend memory");
  EXPECT_EQ(text("popover-line-kesp-0"), "enabled");
  EXPECT_EQ(text("popover-line-Filter profile-0"),
            "Medium \u2013 outbound only with an allow rule; blocked programs ask");
  EXPECT_EQ(text("popover-line-Learning-0"), "off: every new program asks");
  EXPECT_EQ(text("popover-line-Alerts-0"), "none open");
  EXPECT_EQ(text("popover-line-MCP-0"), "read-only for agents");
  shot("popover-offscreen.png");
  ASSERT_TRUE(click("popover-learning-3d"));
  ASSERT_TRUE(
      message_becomes("Learning on for 72 hours: signed programs are allowed without asking."));
  EXPECT_TRUE(wait_until([&] { return service_->status()["learning"].toBool(); }));
}

TEST_F(UiSystem, DisabledKespOffersEnableAsAdministrator) {
  if (!elevated()) GTEST_SKIP() << "the elevated stand-in runs kesp with root's rights";
  start_service();
  start();
  ASSERT_TRUE(text_becomes("status", "Connected"));
  EXPECT_FALSE(shown("hint-text-0"));
  ASSERT_EQ(service_->kesp({"reset", "--yes"}), 0);
  ASSERT_TRUE(text_becomes("status", "kesp disabled", 10s));
  ASSERT_TRUE(text_becomes("hint-text-0",
                           "kesp is disabled (after a reset). Re-enable it in an elevated shell."));
  EXPECT_TRUE(shown("copy-kesp enable"));
  EXPECT_FALSE(item("notifications-toggle")->isEnabled());
  shot("hint-disabled-offscreen.png");
  ASSERT_TRUE(click("hint-admin-0"));
  ASSERT_TRUE(message_becomes("Done: kesp enable.", 20s));
  ASSERT_TRUE(text_becomes("status", "Connected", 10s));
}

TEST_F(UiSystem, StoppedServiceShowsTheRepairAndTheSystemPage) {
  start_service();
  start(Page::System);
  ASSERT_TRUE(text_becomes("status", "Connected"));
  ASSERT_TRUE(wait_until([&] { return text("system-version") != "\u2013 (not connected)"; }));
  EXPECT_EQ(text("system-version"), KESP_VERSION);
  EXPECT_EQ(text("mcp-access-text").rfind("Agents can read rules", 0), 0u);
  shot("system-offscreen.png");
  if (elevated()) {
    ASSERT_TRUE(click("mcp-access-write"));
    ASSERT_TRUE(message_becomes("MCP access: Read and write.", 20s));
    EXPECT_TRUE(wait_until([&] { return service_->status()["mcp_write_enabled"].toBool(); }));
  }

  service_->stop();
  ASSERT_TRUE(text_becomes("status", "Service not reachable", 4s));
  // No service in the service manager's record: the repair installs it, and says so.
  ASSERT_TRUE(text_becomes("hint-text-0",
                           "The kesp service is not installed (install it with 'kesp service "
                           "install'). Fix it here or in an elevated shell:"));
  EXPECT_EQ(text("hint-fix-0"), "Install service");
  EXPECT_EQ(text("system-state"), "not installed");
  EXPECT_EQ(text("system-version"), "\u2013 (not connected)");
  EXPECT_EQ(text("mcp-access-text"), "Not connected to the service: the access is not known.");
}

TEST_F(UiSystem, TheChangeLogNamesTheWindowAsTheCallerAndSaysWhatWasSet) {
  if (!elevated()) GTEST_SKIP() << "the elevated stand-in runs kesp with root's rights";
  start_service();
  ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  start(Page::System);
  ASSERT_TRUE(text_becomes("status", "Connected"));
  // Through the elevated kesp the window starts, and straight from the window.
  ASSERT_TRUE(click("mcp-access-write"));
  ASSERT_TRUE(message_becomes("MCP access: Read and write.", 20s));
  ASSERT_TRUE(click("profile-low"));
  ASSERT_TRUE(wait_until([&] { return service_->status()["profile"].toString() == "low"; }));
  app_->set_guard(true);
  ASSERT_TRUE(wait_until([&] { return service_->status()["guard_enabled"].toBool(); }));

  app_->show_page(Page::Audit);
  std::map<std::string, std::string> callers;  // action as shown → caller as shown
  ASSERT_TRUE(wait_until(
      [&] {
        app_->load_page_data();
        frame();
        callers.clear();
        for (int i = 0; shown("audit-row-" + std::to_string(i)); ++i)
          callers[text("audit-action-" + std::to_string(i))] =
              text("audit-client-" + std::to_string(i));
        return callers.contains("Profile set to Low");
      },
      10s));
  shot("changelog-window-offscreen.png");
  EXPECT_EQ(callers["MCP write access on"], "cli kesp for kesp-ui");
  EXPECT_EQ(callers["Profile set to Low"], "gui kesp-ui");
  const auto guard = std::find_if(callers.begin(), callers.end(), [](const auto& c) {
    return c.first.starts_with("Rule guard on, ");
  });
  ASSERT_NE(guard, callers.end());
  EXPECT_EQ(guard->second, "gui kesp-ui");
  // A kesp started by hand is no window.
  EXPECT_EQ(callers["Profile set to Medium"], "cli kesp");
}

TEST_F(UiSystem, ProgramIconIsMadeOncePerPixelSize) {
  start_service();
  start();
  window::HeaderModel* h = header();
  const int made = h->icon_makes();
  struct Case {
    double scale;
    int pixels;
  };
  for (const Case c : {Case{1.25, 28}, Case{1.25, 28}, Case{1.5, 33}, Case{1.0, 22}}) {
    EXPECT_FALSE(h->iconFor(c.scale).isEmpty());
    EXPECT_EQ(h->icon_size(), c.pixels) << c.scale;
  }
  EXPECT_EQ(h->icon_makes(), made + 3);  // 28 once, 33, then 22 again
}

TEST_F(UiSystem, ClaudeCodeRegistrationRunsClaudeAndChecksAgain) {
  start_service();
  // A claude that records its arguments and knows kesp once it was added.
  const QString bin = service_->path("bin");
  const QString record = service_->path("claude-args.txt");
  const QString marker = service_->path("claude-has-kesp");
  QFile script(bin + "/claude");
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >>'%1'\n"
                              "case \"$2\" in get) [ -f '%2' ] || exit 1;; add) : >'%2';; "
                              "remove) rm -f '%2';; esac\nexit 0\n")
                   .arg(record, marker)
                   .toUtf8());
  script.close();
  script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  start(Page::System);
  ASSERT_TRUE(text_becomes("client-code-state", "not registered", 15s));
  ASSERT_TRUE(click("client-code-add"));
  ASSERT_TRUE(message_becomes(
      "kesp was added to Claude Code (user scope); new Claude Code sessions can use it.", 20s));
  ASSERT_TRUE(text_becomes("client-code-state", "registered", 15s));
  QFile args(record);
  ASSERT_TRUE(args.open(QIODevice::ReadOnly));
  const QString calls = QString::fromUtf8(args.readAll());
  const QString server = kBin + "/kesp-mcp";
  EXPECT_TRUE(
      calls.contains("mcp get kesp\nmcp remove --scope user kesp\nmcp add --scope user "
                     "kesp -- " +
                     server))
      << calls.toStdString();

  // No Claude Desktop folder for this user: its card cannot add.
  EXPECT_FALSE(item("client-desktop-add")->isEnabled());
}

TEST_F(UiSystem, ClaudeDesktopRegistrationEditsItsFile) {
  start_service();
  ASSERT_TRUE(QDir().mkpath(service_->path("appdata/Claude")));
  const QString file = service_->path("appdata/Claude/claude_desktop_config.json");
  start(Page::System);
  ASSERT_TRUE(text_becomes("client-desktop-state", "not registered", 15s));
  EXPECT_FALSE(item("client-desktop-remove")->isEnabled());
  // Removing what is not there says so, without the error mark.
  app_->system_page().change_ai_client(runtime::AiClient::ClaudeDesktop, false);
  ASSERT_TRUE(message_becomes("kesp was not registered in Claude Desktop."));
  EXPECT_FALSE(app_->status_message_is_error());
  ASSERT_TRUE(wait_until([&] { return item("client-desktop-add")->isEnabled(); }));
  ASSERT_TRUE(click("client-desktop-add"));
  ASSERT_TRUE(message_becomes(("kesp was added to " + file +
                               " (a .bak copy keeps the old file). Restart Claude Desktop to "
                               "use it.")
                                  .toStdString()));
  ASSERT_TRUE(text_becomes("client-desktop-state",
                           ("registered (" + kBin + "/kesp-mcp)").toStdString(), 15s));
  QFile config(file);
  ASSERT_TRUE(config.open(QIODevice::ReadOnly));
  const QJsonObject root = QJsonDocument::fromJson(config.readAll()).object();
  EXPECT_EQ(root["mcpServers"].toObject()["kesp"].toObject()["command"].toString(),
            kBin + "/kesp-mcp");
}

TEST_F(UiSystem, AStoppedServiceIsStartedFromThePopoverThenStoppedFromTheSystemPage) {
  if (!elevated()) GTEST_SKIP() << "the stand-in manager starts services as root";
  service_ = std::make_unique<Service>(QStringList{}, false);
  ASSERT_TRUE(service_->install());
  start(Page::System);
  ASSERT_TRUE(text_becomes("status", "Service not reachable"));
  ASSERT_TRUE(text_becomes("hint-text-0",
                           "The kesp service is stopped. Fix it here or in an elevated shell:"));
  EXPECT_TRUE(shown("copy-kesp service start"));
  EXPECT_EQ(text("hint-fix-0"), "Start service");
  EXPECT_EQ(text("system-state"), "stopped");
  EXPECT_EQ(text("system-start-type"), "automatic: starts with Windows");
  ASSERT_TRUE(click("status"));
  ASSERT_TRUE(wait_until([&] { return shown("popover-service-fix"); }));
  // The reason alone, once: the title above says that the service is not reachable.
  EXPECT_EQ(
      text("popover-line-Service-0").rfind("kesp service is not reachable on pipe 'kesp': ", 0), 0u)
      << text("popover-line-Service-0");
  EXPECT_EQ(text("popover-line-Service-1"),
            "The kesp service is stopped. Fix it here or in an elevated shell:");
  EXPECT_EQ(text("popover-service-fix"), "Start service");
  ASSERT_TRUE(click("popover-service-fix"));
  EXPECT_EQ(message(), "Start service: confirm the Windows prompt (administrator rights)\u2026");
  ASSERT_TRUE(message_becomes("The kesp service started.", 20s));
  // Connected again (the simulated firewall's own issues may show in the badge).
  ASSERT_TRUE(
      wait_until([&] { return std::holds_alternative<api::StatusResult>(app_->status()); }, 10s));
  EXPECT_NE(text("status"), "Service not reachable");
  ASSERT_TRUE(wait_until([&] { return text("system-state").rfind("running (process ", 0) == 0; }));
  auto* model = main_window()->property("app").value<window::AppModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(item("system-state")->property("color").value<QColor>(),
            model->colors()["success"].value<QColor>());

  // Two quick clicks run one command: a second stop would fail on the stopped service.
  ASSERT_TRUE(click("system-stop"));
  tree::click(item("system-stop"));
  ASSERT_TRUE(message_becomes("The kesp service stopped.", 20s));
  wait_until([] { return false; }, 1500ms);
  EXPECT_EQ(message(), "The kesp service stopped.");
  ASSERT_TRUE(wait_until([&] { return text("system-state") == "stopped"; }));
  ASSERT_TRUE(click("system-type-Manual"));
  ASSERT_TRUE(message_becomes("Start type manual.", 20s));
  ASSERT_TRUE(
      wait_until([&] { return text("system-start-type") == "manual: starts only when asked"; }));
}

TEST_F(UiSystem, AnotherPipeShowsTheDevelopmentServiceWithoutButtons) {
  start(Page::System, "dev-pipe");
  ASSERT_TRUE(text_becomes("status", "Service not reachable"));
  // The banner and the popover both name the development service: the Windows service's
  // command would not start it.
  ASSERT_TRUE(text_becomes("hint-text-0",
                           "The development service on pipe dev-pipe is not reachable. Start it "
                           "again."));
  EXPECT_EQ(item("hint-fix-0"), nullptr);
  EXPECT_FALSE(shown("copy-kesp service start"));
  ASSERT_TRUE(click("status"));
  ASSERT_TRUE(wait_until([&] { return shown("popover-line-Service-1"); }));
  EXPECT_EQ(text("popover-line-Service-1"), "Start the development service on pipe dev-pipe.");
  EXPECT_EQ(text("popover-line-Service-0").find("Service not reachable"), std::string::npos)
      << text("popover-line-Service-0");
  // The badge's tooltip would lie over the popover it opened.
  EXPECT_EQ(item("status")->property("tip").toString(), "");
  shot("popover-unreachable-offscreen.png");
  // Escape closes it, and the tooltip is back.
  press(Qt::Key_Escape);
  ASSERT_TRUE(wait_until([&] { return !shown("popover-line-Service-0"); }));
  EXPECT_EQ(item("status")->property("tip").toString(), "Status details");
  EXPECT_TRUE(shown("system-dev-warning"));
  // Text of the warning's hue, dark enough to read (4.5:1 and more on the background).
  auto* model = main_window()->property("app").value<window::AppModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(item("system-dev-warning")->property("color").value<QColor>(),
            model->colors()["warning_text"].value<QColor>());
  EXPECT_GE(contrast(model->colors()["warning_text"].value<QColor>(),
                     model->colors()["background"].value<QColor>()),
            4.5);
  EXPECT_FALSE(shown("system-actions"));
  shot("system-dev-offscreen.png");
}

}  // namespace
}  // namespace kesp::ui
