// What the Controller and every KespApp share for the whole run: the way back to the UI thread,
// timers and clocks, the runner of blocking jobs, the blocking probes themselves and where the
// program's diagnostics go. Nothing here is owned: the program (or the test) keeps them alive
// longer than the objects that use them.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/logic/admin_outcome.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/ports.hpp"
#include "ui/service/service.hpp"
#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::ui::runtime {

// The two registration states of one check, Claude Code's first.
struct AiClients {
  windows::mcp_setup::McpClientStatus claude_code;
  windows::mcp_setup::McpClientStatus claude_desktop;

  friend bool operator==(const AiClients&, const AiClients&) = default;
};

// The AI clients a registration change works on, and what one change reports.
enum class AiClient : std::uint8_t { ClaudeCode, ClaudeDesktop };
struct ClientChange {
  std::string text;
  bool error = false;

  friend bool operator==(const ClientChange&, const ClientChange&) = default;
};

struct Services {
  const Dispatcher* dispatcher = nullptr;
  Scheduler* scheduler = nullptr;
  Clock* clock = nullptr;
  BackgroundRunner* background = nullptr;
  // Blocking; run through `background`.
  std::function<service::QueryAnswer()> query_service;
  std::function<AiClients()> check_ai_clients;
  // kesp run elevated with these arguments (the program first); blocking.
  std::function<logic::AdminOutcome(const std::string&, const std::vector<std::string>&)> run_admin;
  // Adds (true) or removes kesp-mcp at `server` with a client; blocking.
  std::function<ClientChange(AiClient, bool add, const std::string& server)> change_ai_client;
  // kesp beside kesp-ui, and kesp-mcp's path; none without a probe.
  std::function<std::optional<std::string>()> locate_cli;
  std::function<std::optional<std::string>()> mcp_server_path;
  std::ostream* diagnostics = nullptr;  // "kesp-ui: …" lines
};

// The real probes: the Windows service "kesp" and both AI clients of the current user.
[[nodiscard]] service::QueryAnswer query_service_manager();
[[nodiscard]] AiClients check_ai_client_registrations();
[[nodiscard]] logic::AdminOutcome run_admin_elevated(const std::string& program,
                                                     const std::vector<std::string>& args);
[[nodiscard]] ClientChange change_ai_client_registration(AiClient client, bool add,
                                                         const std::string& server);

// The receiver mark of an object on the UI thread: completions, timers and job results hold it
// weakly and are dropped once the object (and with it the mark) is gone.
using Life = std::shared_ptr<const int>;
using WeakLife = std::weak_ptr<const int>;
[[nodiscard]] inline Life make_life() { return std::make_shared<const int>(0); }

// `step` as a step that runs only while `life` is alive.
template <class F>
[[nodiscard]] std::function<void()> while_alive(WeakLife life, F step) {
  return [life = std::move(life), step = std::move(step)]() mutable {
    if (auto alive = life.lock()) step();
  };
}

}  // namespace kesp::ui::runtime
