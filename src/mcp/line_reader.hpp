#pragma once

// Cuts the host's input into lines. Any byte may stand in a line (a NUL included); only the line
// feed ends one. A line over the limit is never held whole: its bytes are dropped as they come,
// up to the next line feed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kesp::mcp {

// The longest line taken: bytes before the line feed, a carriage return included.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} * 1024 * 1024;
// Reads from the input are this large at most.
inline constexpr std::size_t kReadChunkBytes = std::size_t{64} * 1024;

class LineReader {
 public:
  // A whole line, its line feed removed.
  using OnLine = std::function<void(std::string_view line)>;
  // A line over the limit has ended; its bytes are gone.
  using OnTooLong = std::function<void()>;

  LineReader(OnLine on_line, OnTooLong on_too_long, std::size_t limit = kMaxLineBytes);

  void feed(std::string_view bytes);
  // The input has ended: a last line without its line feed still counts.
  void end();

 private:
  void take(std::string_view run, bool ends_line);

  OnLine on_line_;
  OnTooLong on_too_long_;
  std::size_t limit_;
  std::string pending_;
  bool dropping_ = false;  // inside a line over the limit
};

}  // namespace kesp::mcp
