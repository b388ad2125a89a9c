#include "ui/launch/run.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStringList>
#include <array>
#include <iostream>
#include <utility>

#include "ui/cli/locate.hpp"
#include "ui/controller/controller.hpp"
#include "ui/keys/keys.hpp"
#include "ui/launch/scene_graph.hpp"
#include "ui/program_store/program_store.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/qt_runtime.hpp"
#include "ui/runtime/services.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/no_network.hpp"
#include "ui/window/quick_host.hpp"

namespace kesp::ui::launch {

namespace {

class LaunchedApp final : public Launched {
 public:
  LaunchedApp(LaunchData data, const runtime::Dispatcher& dispatcher)
      : scheduler_(&timers_), host_(engine_, dispatcher) {
    engine_.setNetworkAccessManagerFactory(&no_network_);
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    services_.dispatcher = &dispatcher;
    services_.scheduler = &scheduler_;
    services_.clock = data.clock != nullptr ? data.clock : &clock_;
    services_.background = &runner_;
    services_.query_service = runtime::query_service_manager;
    services_.check_ai_clients = runtime::check_ai_client_registrations;
    services_.run_admin = runtime::run_admin_elevated;
    services_.change_ai_client = runtime::change_ai_client_registration;
    services_.locate_cli = [] { return cli::locate(); };
    services_.mcp_server_path = [] { return windows::mcp_setup::mcp_server_path(); };
    services_.diagnostics = data.diagnostics != nullptr ? data.diagnostics : &std::cerr;
    host_.before_first_window(std::move(data.before_first_window));

    controller::Controller::Setup setup;
    setup.bridge = std::move(data.bridge);
    setup.start_page = data.start_page;
    setup.instance_requests = std::move(data.instance_requests);
    setup.background = data.background;
    setup.tray = data.make_tray ? data.make_tray() : tray::make_tray();
    setup.host = &host_;
    setup.services = services_;
    controller_ = std::make_unique<controller::Controller>(std::move(setup));
  }

  ~LaunchedApp() override {
    // The Controller first: it holds the host; then the windows, whose KespApps use the services.
    controller_.reset();
  }

  controller::Controller& controller() override { return *controller_; }
  window::QuickHost& host() override { return host_; }
  QQmlApplicationEngine& engine() override { return engine_; }
  app::KespApp* main_app() override {
    const auto id = controller_->main_window();
    return id ? host_.main_app(*id) : nullptr;
  }

 private:
  window::NoNetworkFactory no_network_;
  QObject timers_;
  runtime::QtScheduler scheduler_;
  runtime::SystemClock clock_;
  runtime::ThreadRunner runner_;
  runtime::Services services_;
  QQmlApplicationEngine engine_;
  window::QuickHost host_;
  std::unique_ptr<controller::Controller> controller_;
};

}  // namespace

void prepare_application() {
  // Once: the style cannot change after the first view that uses the controls.
  static const bool styled = [] {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    return true;
  }();
  (void)styled;
  // The tray keeps the program running with no window open.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void keep_sans_serif_fallback() {
  // Where the system's UI family is missing (wine without Tahoma), Qt on Windows tries Arial and
  // then every installed family in alphabetical order, whatever the style hint: a serif face
  // ("C059") as often as not. The families after the system's are tried first, in this order.
  static constexpr std::array kSansSerif = {"Segoe UI",        "Tahoma",    "Arial",
                                            "Liberation Sans", "Noto Sans", "DejaVu Sans"};
  QFont font = QGuiApplication::font();
  QStringList families = font.families();
  for (const char* family : kSansSerif)
    if (!families.contains(QLatin1String(family))) families.append(QString::fromLatin1(family));
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  // The menus (the tray's, the rows') are widgets, which take the platform theme's menu font
  // rather than the application's: under wine a family it lacks, drawn in a serif face. They
  // take the window's families, at their own size.
  const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  QFont menu = widgets ? QApplication::font("QMenu") : font;
  menu.setFamilies(families);
  menu.setStyleHint(QFont::SansSerif);
  QGuiApplication::setFont(font);
  if (widgets) QApplication::setFont(menu, "QMenu");
}

std::unique_ptr<Launched> launch(LaunchData data, const runtime::Dispatcher& dispatcher) {
  // 1. The theme, and the font every view inherits, before the first view is loaded.
  prepare_application();
  keep_sans_serif_fallback();
  // 2. The key bindings of the main window and the editors.
  if (auto bound = keys::bind_all(); !bound) {
    std::ostream& out = data.diagnostics != nullptr ? *data.diagnostics : std::cerr;
    out << "kesp-ui: cannot bind the keys: " << bound.error() << '\n';
  }
  // The program store, before the Controller's windows observe it.
  (void)program_store::ProgramStore::global();
  // 3. The Controller, which opens the main window or stays in the tray.
  return std::make_unique<LaunchedApp>(std::move(data), dispatcher);
}

int run(int& argc, char** argv, LaunchData data, const runtime::Dispatcher& dispatcher) {
  prepare_application();
  auto renderer = start_scene_graph_check();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kesp-ui"));
  QApplication::setApplicationVersion(QStringLiteral("0.2.0"));
  // The renderer is fixed before the first window exists; until then the check runs beside the
  // rest of the start (the QML engine, the main view's compile).
  std::ostream& diagnostics = data.diagnostics != nullptr ? *data.diagnostics : std::cerr;
  data.before_first_window = [renderer = std::make_shared<decltype(renderer)>(std::move(renderer)),
                              &diagnostics] {
    choose_scene_graph(std::move(*renderer), diagnostics);
  };
  auto launched = launch(std::move(data), dispatcher);
  const int code = QApplication::exec();
  launched.reset();
  return code;
}

}  // namespace kesp::ui::launch
