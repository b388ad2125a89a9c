/*
 * Turns chunks of any size into line callbacks. feed splits at line feeds and take joins the
 * pieces, keeping an unfinished line in pending_ between calls; end must follow the last feed.
 */
#include "mcp/line_reader.hpp"

#include <utility>

namespace kesp::mcp {

LineReader::LineReader(OnLine on_line, OnTooLong on_too_long, std::size_t limit)
    : on_line_(std::move(on_line)), on_too_long_(std::move(on_too_long)), limit_(limit) {}

void LineReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      take(bytes, false);
      return;
    }
    take(bytes.substr(0, lf), true);
    bytes.remove_prefix(lf + 1);
  }
}

void LineReader::take(std::string_view run, bool ends_line) {
  // While dropping_ is set, pending_ stays empty. With limit 4, "abc" is kept, "de" makes 3 + 2 >
  // 4 and starts the drop, and on_too_long_ runs once, when the line ends.
  if (!dropping_ && pending_.size() + run.size() > limit_) {
    dropping_ = true;
    std::string().swap(pending_);  // give the memory back, not only the bytes
  }
  if (dropping_) {
    if (!ends_line) return;
    dropping_ = false;
    on_too_long_();
    return;
  }
  if (!ends_line) {
    pending_.append(run);
    return;
  }
  if (pending_.empty()) {
    on_line_(run);  // the whole line came in one read
    return;
  }
  pending_.append(run);
  const std::string line = std::exchange(pending_, {});
  on_line_(line);
}

void LineReader::end() {
  if (dropping_) {
    dropping_ = false;
    on_too_long_();
  } else if (!pending_.empty()) {
    const std::string line = std::exchange(pending_, {});
    on_line_(line);
  }
}

}  // namespace kesp::mcp
