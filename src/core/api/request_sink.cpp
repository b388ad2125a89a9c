/*
 * Delivers one answer per request through a slot that all copies of a Reply share.
 */
#include "core/api/request_sink.hpp"

#include <atomic>

namespace kesp::core::api {

struct Reply::Slot {
  explicit Slot(Deliver d) : deliver(std::move(d)) {}
  ~Slot() {
    if (!sent.exchange(true) && deliver) deliver(std::nullopt);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  Deliver deliver;
  std::atomic<bool> sent{false};
};

Reply::Reply(Deliver deliver) : slot_(std::make_shared<Slot>(std::move(deliver))) {}

void Reply::send(RpcResponse response) const {
  // exchange reads and sets the flag in one step, so of two racing sends exactly one sees false.
  if (slot_->sent.exchange(true)) return;
  if (slot_->deliver) slot_->deliver(std::move(response));
}

}  // namespace kesp::core::api
