// The system page's checks and changes of the AI clients' registrations.
#include "ui/pages/system/system_state.hpp"

#include <utility>

#include "ui/logic/safe_text.hpp"

namespace kesp::ui::pages::system {

std::optional<std::string> SystemState::mcp_server_path() const {
  const runtime::Services& services = host_.services();
  return services.mcp_server_path ? services.mcp_server_path() : std::nullopt;
}

void SystemState::check_ai_clients() {
  if (ai_clients_checking_) return;
  ai_clients_checking_ = true;
  ai_recheck_wanted_ = false;
  const runtime::Services& services = host_.services();
  services.background->run([job = services.check_ai_clients, post = services.dispatcher->poster(),
                            life = host_.receiver(), this]() mutable {
    runtime::AiClients clients = job();
    post([life, this, clients = std::move(clients)]() mutable {
      if (!life.lock()) return;
      ai_clients_ = std::move(clients);
      ai_clients_checking_ = false;
      // A check begun before a registration change would leave the old state on the cards.
      if (ai_recheck_wanted_) check_ai_clients();
      emit host_.changed();
    });
  });
}

void SystemState::change_ai_client(runtime::AiClient client, bool add) {
  const runtime::Services& services = host_.services();
  if (ai_client_changing_ || !services.change_ai_client) return;
  std::optional<std::string> server = mcp_server_path();
  if (!server) return;
  ai_client_changing_ = true;
  emit host_.changed();
  services.background->run([change = services.change_ai_client, client, add,
                            server = std::move(*server), post = services.dispatcher->poster(),
                            life = host_.receiver(), this]() mutable {
    runtime::ClientChange result = change(client, add, server);
    post([life, this, result = std::move(result)]() mutable {
      if (!life.lock()) return;
      ai_client_changing_ = false;
      // Texts of other programs and files: escaped.
      host_.set_status_message(logic::safe_text(result.text), result.error);
      // A check that began before the change would show the old state: check again after it.
      if (ai_clients_checking_) {
        ai_recheck_wanted_ = true;
      } else {
        check_ai_clients();
      }
      emit host_.changed();
    });
  });
}

}  // namespace kesp::ui::pages::system
