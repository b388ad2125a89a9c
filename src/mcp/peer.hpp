#pragma once

// What the host said in its last `initialize`, kept for the life of the connection.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/json/value.hpp"

namespace kesp::mcp {

inline constexpr std::string_view kDefaultClientName = "mcp-client";

class Peer {
 public:
  // A new `initialize` replaces the record; nothing else changes it.
  void set_initialize(core::json::Value params) {
    auto record = std::make_shared<const core::json::Value>(std::move(params));
    std::unique_lock lock(mutex_);
    record_ = std::move(record);
  }
  [[nodiscard]] std::shared_ptr<const core::json::Value> initialize() const {
    std::shared_lock lock(mutex_);
    return record_;
  }
  // clientInfo.name as sent (an empty name included); "mcp-client" without one.
  [[nodiscard]] std::string client_name() const {
    auto record = initialize();
    if (record && record->is_object()) {
      auto info = record->find("clientInfo");
      if (info != record->end() && info->is_object()) {
        auto name = info->find("name");
        if (name != info->end() && name->is_string()) return name->get<std::string>();
      }
    }
    return std::string(kDefaultClientName);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const core::json::Value> record_;
};

}  // namespace kesp::mcp
