#include "core/text/whitespace.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kesp::core::text {
namespace {

TEST(Whitespace, WithoutWhitespaceTakesOutEveryWhiteSpaceCharacter) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" 10.0.0.1 ,\t10.0.0.2\r\n", "10.0.0.1,10.0.0.2"},
      {"80,\xC2\xA0"
       "443\xE3\x80\x80",
       "80,443"},
      {"a\xE2\x80\x8B"
       "b",
       "a\xE2\x80\x8B"
       "b"},                         // U+200B is not White_Space
      {"\xE3\xE3\x80\x80", "\xE3"},  // ill-formed byte kept, U+3000 behind it taken out
      {"x\xC2 y\x80", "x\xC2y\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kesp::core::text
