// Arbitrary bytes as one reply line of the pipe client: the envelope reader must never crash, a
// line it refuses must say so as a JSON error, and an accepted envelope must give its outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "ipc/client/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto reply = kesp::ipc::RpcReply::parse_line(line);
  if (!reply) {
    if (!reply.error().message.starts_with("JSON error: ")) std::abort();
    return 0;
  }
  static_cast<void>(std::move(*reply).into_result());
  return 0;
}
