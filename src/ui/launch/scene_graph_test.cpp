/*
 * Checks the decisions about the software renderer without a graphics device: the environment and
 * the probe are passed in as lambdas, and the renderer names as plain strings.
 */
#include "ui/launch/scene_graph.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kesp::ui::launch {
namespace {

TEST(SceneGraph, SoftwareOnlyWhenTheUnnamedBackendFails) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> probe;  // what the probe finds wrong
    std::optional<std::string> want;
    // Whether the probe must have run; a named renderer has to skip it, not just overrule its
    // answer.
    bool probed;
  };
  const std::string failed = "Direct3D 11 cannot compile the scene graph's shader textmask.frag";
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, true},
      {{}, failed, failed, true},
      // A renderer the user named is kept, even one that would fail.
      {{{"QT_QUICK_BACKEND", "software"}}, failed, std::nullopt, false},
      {{{"QSG_RHI_BACKEND", "opengl"}}, failed, std::nullopt, false},
      // Set but empty names nothing.
      {{{"QT_QUICK_BACKEND", ""}}, failed, failed, true},
  };
  for (const Case& c : cases) {
    // Reset for each case, so a probe run in an earlier one cannot count here.
    bool probed = false;
    const auto got = software_fallback_reason(
        [&](const char* name) -> std::optional<std::string> {
          // The map stands in for the environment: an absent key is an unset variable, an empty
          // value one that is set but empty.
          auto found = c.env.find(name);
          if (found == c.env.end()) return std::nullopt;
          return found->second;
        },
        [&] {
          probed = true;
          return c.probe;
        });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(probed, c.probed);
  }
}

// The last case is an empty renderer name, which must give no reason.
TEST(SceneGraph, SoftwareWhereOpenGLItselfDrawsOnTheProcessor) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer (swrast)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto reason = software_rasterizer_reason(c.renderer);
    EXPECT_EQ(reason.has_value(), c.software) << c.renderer;
    if (reason) {
      // The reason must quote the full renderer string, not only the part that matched.
      EXPECT_NE(reason->find(c.renderer), std::string::npos) << *reason;
    }
  }
}

}  // namespace
}  // namespace kesp::ui::launch
