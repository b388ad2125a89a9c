/*
 * Checks the summary line against a small table of version records, then the text form of
 * protocols.
 */
#include "ui/programs/summary_line.hpp"

#include <gtest/gtest.h>

#include "core/model/rule.hpp"

namespace kesp::ui::programs {
namespace {

using windows::details::ProgramDetails;
using windows::details::VersionInfo;

TEST(SummaryLine, DescriptionCompanyAndVersionWhenPresent) {
  struct Case {
    VersionInfo version;
    std::optional<std::string> line;
  };
  // The first row fills both names and both versions, so it shows which of each pair wins. The
  // second drops the preferred ones and gets the fallbacks. The last row fills just a field that
  // the line does not use, which counts as nothing to show.
  const std::vector<Case> cases = {
      {{"Acme", "Tool", "Acme Suite", "2.0", "2.0.1", {}, {}, {}}, "Tool \u00b7 Acme \u00b7 2.0"},
      {{"Acme", {}, "Acme Suite", {}, "2.0.1", {}, {}, {}}, "Acme Suite \u00b7 Acme \u00b7 2.0.1"},
      {{{}, {}, {}, {}, "1.2.3", {}, {}, {}}, "1.2.3"},
      {{{}, {}, {}, {}, {}, "tool.exe", {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    ProgramDetails d;
    d.version = c.version;
    EXPECT_EQ(summary_line(d), c.line);
  }
  EXPECT_EQ(summary_line(ProgramDetails{}), std::nullopt);
}

// The window writes protocols as the service names them, other numbers in decimal.
TEST(ProtocolText, NamesAndNumbers) {
  using core::model::Protocol;
  EXPECT_EQ(Protocol::any().to_string(), "any");
  EXPECT_EQ(Protocol::tcp().to_string(), "tcp");
  EXPECT_EQ(Protocol::icmpv6().to_string(), "icmpv6");
  EXPECT_EQ(Protocol::from_ip_number(47).to_string(), "47");
}

}  // namespace
}  // namespace kesp::ui::programs
