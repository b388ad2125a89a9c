/*
 * Thin adapters that bind the UI's blocking probes to the real service manager, the AI client
 * setup and the elevated runner. The functions keep no state of their own and pass results back as
 * values, so a failed registration change arrives as data: its ClientChange carries the callee's
 * error text with `error` set, while a successful one carries a finished sentence for the user.
 */
#include "ui/runtime/services.hpp"

#include "core/text/format.hpp"
#include "ui/admin/admin.hpp"

namespace kesp::ui::runtime {

service::QueryAnswer query_service_manager() { return service::query(); }

AiClients check_ai_client_registrations() {
  AiClients out;
  out.claude_code = windows::mcp_setup::claude_code_status();
  out.claude_desktop = windows::mcp_setup::claude_desktop_status();
  return out;
}

logic::AdminOutcome run_admin_elevated(const std::string& program,
                                       const std::vector<std::string>& args) {
  return admin::run_elevated(program, args, admin::system_ports());
}

ClientChange change_ai_client_registration(AiClient client, bool add, const std::string& server) {
  namespace setup = windows::mcp_setup;
  using core::text::format;
  if (client == AiClient::ClaudeDesktop) {
    if (add) {
      auto file = setup::claude_desktop_register(server);
      if (!file) return {file.error(), true};
      return {format("kesp was added to {} (a .bak copy keeps the old file). Restart Claude "
                     "Desktop to use it.",
                     *file),
              false};
    }
    auto removed = setup::claude_desktop_unregister();
    if (!removed) return {removed.error(), true};
    // Removing an absent registration still counts as success with its own wording: `removed`
    // tells whether the call worked, `*removed` whether there was an entry to take out.
    return {*removed ? "kesp was removed from Claude Desktop. Restart Claude Desktop."
                     : "kesp was not registered in Claude Desktop.",
            false};
  }
  if (add) {
    auto done = setup::claude_code_register(server);
    if (!done) return {done.error(), true};
    return {"kesp was added to Claude Code (user scope); new Claude Code sessions can use it.",
            false};
  }
  auto done = setup::claude_code_unregister();
  if (!done) return {done.error(), true};
  return {"kesp was removed from Claude Code.", false};
}

}  // namespace kesp::ui::runtime
