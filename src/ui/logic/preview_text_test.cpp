/*
 * Decodes JSON replies and checks the count line made from them, so the decoder's default for a
 * missing `scan_complete` is tested together with the wording.
 */
#include "ui/logic/preview_text.hpp"

#include <gtest/gtest.h>

#include "core/json/codec.hpp"

namespace kesp::ui::logic {
namespace {

// Replies as the service sends them: one without `scan_complete` counts as a complete walk.
TEST(PreviewText, CountLineFollowsTheScan) {
  struct Case {
    const char* reply;
    const char* want;
  };
  // `truncated` is true in complete scans too and must not bring in "at least"; only
  // `scan_complete` set to false does. Totals of 0 and 1 check the plural.
  const Case cases[] = {
      {R"({"base":"C:\\A","broad":false,"total":50,"truncated":true,"matches":[]})",
       "50 matching programs"},
      {R"({"base":"C:\\A","broad":false,"total":50,"truncated":true,"scan_complete":true,"matches":[]})",
       "50 matching programs"},
      {R"({"base":"C:\\A","broad":true,"total":50,"truncated":true,"scan_complete":false,"matches":[]})",
       "at least 50 matching programs (scan stopped early)"},
      {R"({"base":"C:\\A","broad":false,"total":0,"truncated":false,"matches":[]})",
       "0 matching programs"},
      {R"({"base":"C:\\A","broad":false,"total":1,"truncated":false,"matches":[]})",
       "1 matching program"},
      {R"({"base":"C:\\A","broad":true,"total":1,"truncated":false,"scan_complete":false,"matches":[]})",
       "at least 1 matching program (scan stopped early)"},
  };
  for (const Case& c : cases) {
    auto preview = core::json::from_text<core::api::PreviewResult>(c.reply);
    // Ends the test when a reply cannot be decoded, since the next line reads the value.
    ASSERT_TRUE(preview.has_value()) << c.reply;
    EXPECT_EQ(preview_count_text(*preview), c.want) << c.reply;
  }
}

}  // namespace
}  // namespace kesp::ui::logic
