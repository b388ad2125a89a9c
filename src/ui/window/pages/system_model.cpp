/*
 * Gathers the service, pipe, program and AI client state into one logic::SystemInput and lets
 * logic::system_view() decide what the page shows. view() flattens that result into maps for QML,
 * while the click handlers build it anew and act only if the button is enabled in it. A click on
 * an outdated page is therefore judged by the state of that moment.
 */
#include "ui/window/pages/system_model.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <variant>

#include "ui/pages/system/system_state.hpp"
#include "ui/window/pages/qt_text.hpp"
#include "ui/window/pages/tone_slot.hpp"
#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::ui::window::pages {

namespace {

// An absent text becomes an empty string, so the QML side gets a string under the key in both
// cases.
QString q_or_empty(const std::optional<std::string>& s) { return s ? q(*s) : QString(); }

// The command, run label and done text of a button are left out of the map; click() finds them
// again through the id.
QVariantList buttons(const std::vector<logic::AdminButton>& list) {
  QVariantList out;
  for (const auto& b : list) {
    QVariantMap m;
    m[QStringLiteral("id")] = q(b.id);
    m[QStringLiteral("label")] = q(b.label);
    m[QStringLiteral("tooltip")] = q(b.tooltip);
    m[QStringLiteral("enabled")] = b.enabled;
    m[QStringLiteral("selected")] = b.selected;
    out.push_back(m);
  }
  return out;
}

}  // namespace

SystemModel::SystemModel(ui::pages::system::SystemState& state, QObject* parent)
    : PageModel(state.host(), Page::System, parent), state_(state) {}

// Nothing is cached: each read of the view property and each click that needs the view runs this
// again.
logic::SystemView SystemModel::system_view() const {
  ui::pages::host::PageHost& app = state_.host();
  logic::SystemInput in;
  in.service = app.service_info();
  // Before the first status arrives, the input keeps its default status.
  if (const auto* s = app.last_status()) in.status = *s;
  in.server_version = app.server_version();
  in.pipe = app.pipe_name();
  in.admin_running = app.admin_run();
  in.cli_found = app.cli_path().has_value();
  in.server_path = state_.mcp_server_path();
  // The path is tested first because it may be absent. The file itself is looked up on every call,
  // so a server program that appears or vanishes shows at the next read.
  in.server_present = in.server_path && windows::mcp_setup::is_regular_file(*in.server_path);
  // Until a check of the clients has given a result, both entries keep their defaults.
  if (const auto& clients = state_.ai_clients()) {
    in.claude_code = clients->claude_code;
    in.claude_desktop = clients->claude_desktop;
  }
  in.checking_clients = state_.ai_clients_checking();
  in.changing_client = state_.ai_client_changing();
  return logic::system_view(in);
}

QVariantMap SystemModel::view() const {
  const logic::SystemView v = system_view();
  QVariantMap m;
  m[QStringLiteral("development")] = v.development;
  m[QStringLiteral("developmentWarning")] = q_or_empty(v.development_warning);
  m[QStringLiteral("state")] = q(v.state);
  m[QStringLiteral("stateTone")] = tone_slot(v.state_tone);
  m[QStringLiteral("startType")] = q_or_empty(v.start_type);
  m[QStringLiteral("program")] = q_or_empty(v.program);
  m[QStringLiteral("version")] = q(v.version);
  m[QStringLiteral("actionsBlock")] = v.actions_block;
  m[QStringLiteral("cliMissing")] = q_or_empty(v.cli_missing);
  m[QStringLiteral("serviceButtons")] = buttons(v.service_buttons);
  m[QStringLiteral("typeButtonsShown")] = v.type_buttons_shown;
  m[QStringLiteral("typeButtons")] = buttons(v.type_buttons);
  m[QStringLiteral("waiting")] = q_or_empty(v.waiting);
  m[QStringLiteral("accessButtons")] = buttons(v.access_buttons);
  m[QStringLiteral("accessText")] = q(v.access_text);
  m[QStringLiteral("serverMissing")] = q_or_empty(v.server_missing);
  m[QStringLiteral("command")] = q(v.command);
  m[QStringLiteral("jsonEntry")] = q(v.json_entry);
  QVariantList cards;
  // A card's position in this list is the client number that changeClient() takes, so the order
  // must be kept.
  for (const auto& c : v.cards) {
    QVariantMap card;
    card[QStringLiteral("id")] = q(c.id);
    card[QStringLiteral("label")] = q(c.label);
    card[QStringLiteral("state")] = q(c.state);
    card[QStringLiteral("registered")] = c.registered;
    card[QStringLiteral("addLabel")] = q(c.add_label);
    card[QStringLiteral("addEnabled")] = c.add_enabled;
    card[QStringLiteral("addTooltip")] = q(c.add_tooltip);
    card[QStringLiteral("removeEnabled")] = c.remove_enabled;
    card[QStringLiteral("note")] = q_or_empty(c.note);
    cards.push_back(card);
  }
  m[QStringLiteral("cards")] = cards;
  m[QStringLiteral("clientsRefreshEnabled")] = v.clients_refresh_enabled;
  return m;
}

void SystemModel::click(const QString& id) {
  const logic::SystemView v = system_view();
  const std::string wanted = id.toStdString();
  // The three lists are searched as one and the first match ends the search, so an id must be
  // unique across all of them. An unknown id does nothing.
  for (const auto* list : {&v.service_buttons, &v.type_buttons, &v.access_buttons}) {
    for (const auto& b : *list) {
      if (b.id != wanted) continue;
      if (!b.enabled || b.selected) return;
      state_.host().run_admin_command(b.args, b.run_label, b.done_text);
      return;
    }
  }
}

void SystemModel::changeClient(int client, bool add) {
  const logic::SystemView v = system_view();
  // The number comes from QML and is used as an index; a negative one would turn into a huge
  // std::size_t in the cast below.
  if (client < 0 || client > 1) return;
  const auto& card = v.cards[static_cast<std::size_t>(client)];
  // Each direction has its own flag: client 1 with add false is checked against the remove_enabled
  // of the Claude Desktop card.
  if (add ? !card.add_enabled : !card.remove_enabled) return;
  state_.change_ai_client(
      client == 0 ? runtime::AiClient::ClaudeCode : runtime::AiClient::ClaudeDesktop, add);
}

void SystemModel::checkClients() {
  if (!system_view().clients_refresh_enabled) return;
  state_.check_ai_clients();
}

void SystemModel::copy(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace kesp::ui::window::pages
