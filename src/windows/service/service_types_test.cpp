/*
 * Pins down the JSON words of both enums and the words parse_start_type() accepts. The enum cases
 * go through to_value() and the JSON writer, so they also cover the text tables behind them.
 */
#include "windows/service/service_types.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::windows::service {
namespace {

// The expected texts carry their quotes because dump() writes a JSON string. A table entry out of
// enum order would show up as a wrong word.
TEST(ServiceTypes, JsonTextsOfEveryValue) {
  const std::vector<std::pair<ServiceState, std::string>> states = {
      {ServiceState::Stopped, "\"stopped\""},
      {ServiceState::StartPending, "\"start_pending\""},
      {ServiceState::StopPending, "\"stop_pending\""},
      {ServiceState::Running, "\"running\""},
      {ServiceState::ContinuePending, "\"continue_pending\""},
      {ServiceState::PausePending, "\"pause_pending\""},
      {ServiceState::Paused, "\"paused\""},
  };
  for (const auto& [s, want] : states) EXPECT_EQ(core::json::dump(to_value(s)), want);
  const std::vector<std::pair<StartType, std::string>> starts = {
      {StartType::Automatic, "\"auto\""},    {StartType::Manual, "\"manual\""},
      {StartType::Disabled, "\"disabled\""}, {StartType::Boot, "\"boot\""},
      {StartType::System, "\"system\""},
  };
  for (const auto& [t, want] : starts) EXPECT_EQ(core::json::dump(to_value(t)), want);
}

TEST(ServiceTypes, StartTypeWordsAreExact) {
  EXPECT_EQ(parse_start_type("auto"), StartType::Automatic);
  EXPECT_EQ(parse_start_type("manual"), StartType::Manual);
  EXPECT_EQ(parse_start_type("disabled"), StartType::Disabled);
  // Near misses: other case, synonyms, empty text, a leading blank, and the two words that are
  // printed but not accepted.
  for (std::string w : {"Auto", "automatic", "demand", "boot", "system", "", " auto"}) {
    EXPECT_EQ(parse_start_type(w), std::nullopt) << w;
  }
}

}  // namespace
}  // namespace kesp::windows::service
