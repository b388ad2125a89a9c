#include "ui/runtime/services.hpp"

namespace kesp::ui::runtime {

service::QueryAnswer query_service_manager() { return service::query(); }

AiClients check_ai_client_registrations() {
  AiClients out;
  out.claude_code = windows::mcp_setup::claude_code_status();
  out.claude_desktop = windows::mcp_setup::claude_desktop_status();
  return out;
}

}  // namespace kesp::ui::runtime
