// The result pipe: how an elevated kesp run tells kesp-ui how its command went. kesp-ui names a
// new pipe for every run and passes it with --result-pipe; kesp writes one report line to it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesp::core::api {

inline constexpr std::string_view kResultPipePrefix = "\\\\.\\pipe\\kesp-ui-result-";
// The prefix and 36 characters (a UUID's text): 60 in all.
inline constexpr std::size_t kResultPipeNameLength = 60;

// The prefix and 36 characters, each a hexadecimal digit or '-'.
[[nodiscard]] constexpr bool valid_result_pipe_name(std::string_view name) {
  if (name.size() != kResultPipeNameLength || !name.starts_with(kResultPipePrefix)) return false;
  for (char c : name.substr(kResultPipePrefix.size())) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

}  // namespace kesp::core::api
