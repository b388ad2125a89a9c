// The error of one desktop service call.
#pragma once

#include <string>

#include "core/json/value.hpp"

namespace kesp::ui::bridge {

struct CallError {
  std::string code;
  std::string message;
  core::json::Value details;
  bool unavailable = false;
};

}  // namespace kesp::ui::bridge
