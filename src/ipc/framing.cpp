/*
 * Gathers the bytes of successive feeds in line_ until a line feed arrives, then hands the line
 * out as one message once it passes the UTF-8 check. Each feed stops after its first line feed, so
 * the caller feeds the unconsumed rest again. What line_ holds between feeds also tells
 * end_of_stream whether the stream broke off inside a message.
 */
#include "ipc/framing.hpp"

#include "core/text/format.hpp"
#include "core/text/utf8.hpp"

namespace kesp::ipc {

std::string size_error_text(std::size_t limit) {
  return core::text::format("message exceeds {} MiB", limit / kMaxMessageBytes);
}

std::expected<FrameReader::Step, FrameError> FrameReader::feed(std::string_view available) {
  Step step;
  const std::size_t lf = available.find('\n');
  const std::size_t run = lf == std::string_view::npos ? available.size() : lf;
  // Test before copying, so an endless line never grows the buffer beyond the limit.
  if (line_.size() + run > limit_) {
    line_.clear();
    return std::unexpected(FrameError{FrameError::Kind::InvalidData, size_error_text(limit_)});
  }
  line_.append(available.substr(0, run));
  if (lf == std::string_view::npos) {
    step.consumed = available.size();
    return step;
  }
  step.consumed = lf + 1;
  std::string message = std::move(line_);
  // A moved-from string has an unspecified value; clearing it makes the next message start empty.
  line_.clear();
  if (!message.empty() && message.back() == '\r') message.pop_back();
  if (!core::text::is_valid_utf8(message))
    return std::unexpected(FrameError{FrameError::Kind::InvalidData, "message is not UTF-8"});
  step.message = std::move(message);
  return step;
}

std::expected<void, FrameError> FrameReader::end_of_stream() const {
  if (line_.empty()) return {};
  return std::unexpected(
      FrameError{FrameError::Kind::UnexpectedEof, "connection closed in the middle of a message"});
}

}  // namespace kesp::ipc
