#pragma once

#include <expected>
#include <string>
#include <utility>

namespace kesp::core::json {

// A reading or writing error of the JSON layer: only a text, with " at line L column C" already
// appended when it was read from text. Callers wrap it in their own words.
struct Error {
  std::string message;
};

template <class T>
using Expected = std::expected<T, Error>;
using Status = Expected<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace kesp::core::json
