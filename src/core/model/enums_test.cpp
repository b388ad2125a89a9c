#include "core/model/enums.hpp"

#include <gtest/gtest.h>

namespace kesp::core::model {
namespace {

TEST(Enums, WireTextsAndReading) {
  EXPECT_EQ(json::enum_text(RuleDuration::FiveMinutes), "5m");
  EXPECT_EQ(json::enum_text(Owner::KespTest), "kesp-test");
  EXPECT_EQ(json::enum_text(Origin::FilterList), "filter_list");
  EXPECT_EQ(json::enum_text(AlertKind::UnreviewedRules), "unreviewed_rules");
  EXPECT_EQ(json::enum_from_text<ReviewState>("disabled"), ReviewState::Disabled);
  EXPECT_EQ(json::from_text<RuleDuration>("\"5M\"").error().message,
            "unknown variant `5M`, expected one of `permanent`, `5m`, `1h`, `until_restart` at "
            "line 1 column 4");
  EXPECT_EQ(json::from_text<Action>("\" allow\"").error().message,
            "unknown variant ` allow`, expected `allow` or `block` at line 1 column 8");
  EXPECT_EQ(json::from_value<Decision>(json::Value("x")).error().message,
            "unknown variant `x`, expected one of `allow`, `block`, `ignore`");
}

}  // namespace
}  // namespace kesp::core::model
