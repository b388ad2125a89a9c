/*
 * Checks which entries without_exception drops and that the rest keep their order.
 */
#include "ui/logic/exception_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::logic {
namespace {

using List = std::vector<std::string>;

TEST(WithoutException, RemovesEveryAsciiCaseInsensitiveMatchInOrder) {
  // Three entries match "C:\Tools" apart from case; "C:\Tools\" stays, because the closing
  // backslash makes it a different string.
  const List list = {"c:\\tools", "C:\\Tools\\",    "D:\\x",
                     "C:\\TOOLS", "C:\\T\u00f6ols", "C:\\Tools"};
  EXPECT_EQ(without_exception(list, "C:\\Tools"), (List{"C:\\Tools\\", "D:\\x", "C:\\T\u00f6ols"}));
  // Only ASCII letters fold: "Ö" and "ö" differ.
  EXPECT_EQ(without_exception({"C:\\T\u00d6ols"}, "C:\\T\u00f6ols"), (List{"C:\\T\u00d6ols"}));
  EXPECT_EQ(without_exception(list, "E:\\none"), list);
  EXPECT_EQ(without_exception({}, "x"), List{});
}

}  // namespace
}  // namespace kesp::ui::logic
