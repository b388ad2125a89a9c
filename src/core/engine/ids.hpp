#pragma once

// Where the engine's new ids come from: the system's random source in the service, a sequence
// in tests.

#include "core/uuid/uuid.hpp"

namespace kesp::core::engine {

class IdSource {
 public:
  virtual ~IdSource() = default;
  // A version-4 UUID.
  [[nodiscard]] virtual uuid::Uuid new_v4() = 0;
};

class RandomIds final : public IdSource {
 public:
  uuid::Uuid new_v4() override { return uuid::Uuid::new_v4(); }
};

}  // namespace kesp::core::engine
