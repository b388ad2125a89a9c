// Icons from the shell, as far as wine's shell gives them.
#include <gtest/gtest.h>
#include <windows.h>

#include "ui/cli/locate.hpp"
#include "ui/details/program_icon.hpp"

namespace kesp::ui::details {
namespace {

TEST(ProgramIconWin, AProgramOrTheGenericIcon) {
  for (const std::string& path :
       {cli::own_program_path().value_or(""), std::string("C:\\no\\such\\program.exe")}) {
    const auto icon = program_icon(path, kStoreIconSize);
    ASSERT_TRUE(icon) << path;
    EXPECT_GT(icon->width, 0);
    EXPECT_GT(icon->height, 0);
    EXPECT_TRUE(usable(*icon));
    EXPECT_EQ(icon->pixels.size(), *pixel_bytes(icon->width, icon->height));
  }
}

}  // namespace
}  // namespace kesp::ui::details
