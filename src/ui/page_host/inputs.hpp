// The main window's text inputs, in the order the window makes them: the views bind to them by
// this number, and a page names the ones it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesp::ui::pages::host {

enum class Input : std::uint8_t {
  Search,
  WildcardName,
  WildcardPattern,
  WildcardPriority,
  WildcardDescription,
  RuleName,
  RuleProgram,
  RuleService,
  RuleProtocol,
  RuleLocalPorts,
  RuleRemotePorts,
  RuleRemoteAddresses,
  RuleDescription,
  ConnectionFilter,
  // The filter-lists page's, and the settings page's.
  ListExceptions,
  ListKey,
  ListName,
  ListAddress,
  LookupIp,
  LookupSha256,
  LookupWhois,
  LookupPort,
  ExceptionNew,
};
inline constexpr std::size_t kInputCount = 23;

}  // namespace kesp::ui::pages::host
