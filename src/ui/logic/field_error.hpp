// An error the editors show under one of their fields.
#pragma once

#include <string>

namespace kesp::ui::logic {

struct FieldError {
  std::string field;  // empty when the error names no field
  std::string message;

  friend bool operator==(const FieldError&, const FieldError&) = default;
};

}  // namespace kesp::ui::logic
