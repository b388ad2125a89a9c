/*
 * Feeds LineReader fixed chunks under a limit of four bytes and compares the lines that come out,
 * with a marker in place of each line that was too long.
 */
#include "mcp/line_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::mcp {
namespace {

using namespace std::string_literals;

constexpr const char* kTooLong = "<too long>";

// The lines that the chunks come to, with the limit given.
std::vector<std::string> lines_of(const std::vector<std::string>& chunks, std::size_t limit) {
  std::vector<std::string> out;
  LineReader reader([&](std::string_view l) { out.emplace_back(l); },
                    [&] { out.emplace_back(kTooLong); }, limit);
  for (const auto& c : chunks) reader.feed(c);
  reader.end();
  return out;
}

TEST(LineReader, OnlyTheLineFeedEndsALineAndLongLinesAreDropped) {
  struct Case {
    const char* name;
    // Each string is one feed() call. The s suffix on literals with a NUL keeps the bytes after
    // it; a plain literal converted to std::string would stop there.
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"several in one read", {"a\nbc\n"}, {"a", "bc"}},
      {"a NUL byte stays inside its line", {"x\0y\nz\n"s}, {"x\0y"s, "z"}},
      {"a NUL byte ends no read", {"p\0"s, "q\n", "r\n"}, {"p\0q"s, "r"}},
      {"split over reads", {"ab", "c\nd", "", "\n"}, {"abc", "d"}},
      {"a last line without its line feed", {"a\nb"}, {"a", "b"}},
      {"empty lines are lines", {"\n\r\n"}, {"", "\r"}},
      {"exactly the limit", {"abcd\n", "abc", "d\n"}, {"abcd", "abcd"}},
      {"one byte over", {"abcde\nz\n"}, {kTooLong, "z"}},
      {"a carriage return counts", {"abcd\r\nz\n"}, {kTooLong, "z"}},
      {"over the limit across reads", {"abc", "de", "fghij", "k\nz\n"}, {kTooLong, "z"}},
      {"over the limit in one read", {"abcdefghijklmnop"}, {kTooLong}},
      {"two in a row", {"abcdefgh\n12345\n", "ok\n"}, {kTooLong, kTooLong, "ok"}},
      {"the line after keeps its start", {"abcdefgh", "\nwx", "yz\n"}, {kTooLong, "wxyz"}},
  };
  // With limit 4, "abcd" passes whole or as "abc" and "d", while "abcd\r" counts five bytes and is
  // dropped. The line after a dropped one must arrive complete, even when it starts in the same
  // chunk.
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.chunks, 4), c.lines) << c.name;
}

}  // namespace
}  // namespace kesp::mcp
