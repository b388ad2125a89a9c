// Arbitrary bytes as one connection's stream: cut into lines, read as requests, answered by the
// dispatcher. Nothing may crash, every reply must be one line of JSON that echoes the request's
// id, and only `hello` may change the session's client.
#include "core/dispatch/dispatch.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/reader.hpp"
#include "ipc/framing.hpp"

namespace {

namespace dispatch = kesp::core::dispatch;
namespace api = kesp::core::api;
namespace ipc = kesp::ipc;
namespace json = kesp::core::json;

void check_reply(const std::string& line, const json::Value* id) {
  if (line.empty() || line.back() != '\n') std::abort();
  if (line.find('\n') != line.size() - 1) std::abort();
  auto parsed = json::parse(std::string_view(line).substr(0, line.size() - 1));
  if (!parsed || !parsed->is_object()) std::abort();
  if (id != nullptr && (*parsed)["id"] != *id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  dispatch::testing::DispatchFixture f;
  if (!f.start()) std::abort();
  // The first byte picks the caller's elevation and the user's switches.
  const std::uint8_t flags = data[0];
  f.session.admin = (flags & 1U) != 0;
  f.session.peer_pid = 100;
  f.settings().mcp_enabled = (flags & 2U) != 0;
  f.settings().mcp_write_enabled = (flags & 4U) != 0;
  f.settings().enabled = (flags & 8U) == 0;

  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ipc::FrameReader reader(4096);
  while (!bytes.empty()) {
    auto step = reader.feed(bytes);
    if (!step) return 0;  // the connection ends
    bytes.remove_prefix(step->consumed);
    if (!step->message) continue;
    auto request = api::RpcRequest::from_json(*step->message);
    if (!request) {
      check_reply(api::response_line(api::RpcResponse::parse_error(request.error().message)),
                  nullptr);
      continue;
    }
    const auto before = f.session;
    const auto response = dispatch::handle_request(*f.engine, f.session, *request);
    if (response.result.has_value() == response.error.has_value()) std::abort();
    if (request->method != "hello" && f.session != before) std::abort();
    check_reply(api::response_line(response), &request->id);
  }
  return 0;
}
