// The system page's state: the AI clients' registrations of kesp-mcp, as last checked, and the
// one change of them at a time. The service's state and the elevated runs are the window's (the
// header repairs the service too); the page reads them through its host.
#pragma once

#include <optional>
#include <string>

#include "ui/page_host/page_host.hpp"
#include "ui/runtime/services.hpp"

namespace kesp::ui::pages::system {

class SystemState {
 public:
  explicit SystemState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // Checks the registrations in the background; a second check while one runs does nothing.
  void check_ai_clients();
  // Adds or removes kesp-mcp with a client in the background; one change at a time, nothing
  // without kesp-mcp's path. The cards are checked again afterwards.
  void change_ai_client(runtime::AiClient client, bool add);
  [[nodiscard]] std::optional<std::string> mcp_server_path() const;

  [[nodiscard]] const std::optional<runtime::AiClients>& ai_clients() const { return ai_clients_; }
  [[nodiscard]] bool ai_clients_checking() const { return ai_clients_checking_; }
  [[nodiscard]] bool ai_client_changing() const { return ai_client_changing_; }

 private:
  host::PageHost& host_;
  // A check asked for while one ran: started when that one ends.
  bool ai_recheck_wanted_ = false;
  std::optional<runtime::AiClients> ai_clients_;
  bool ai_clients_checking_ = false;
  bool ai_client_changing_ = false;
};

}  // namespace kesp::ui::pages::system
