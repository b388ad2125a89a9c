/*
 * Settles whether a starting UI is the first instance or should hand over to one that already
 * runs. claim derives a pipe name from the service pipe and the user, tries to create that pipe,
 * and notifies its owner if the name is taken. For the receiving end, LineCollector gathers bytes
 * into one bounded line, request_of parses it, and ShowChannel queues requests under a mutex.
 */
#include "ui/instance/instance.hpp"

#include "core/path/environment.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::ui::instance {

namespace {

bool name_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
         c == U'-';
}

}  // namespace

// Each decoded character outside name_char becomes one underscore, so different texts can give the
// same name: "a.b" and "a_b" both end as "a_b".
void sanitize_name_part(std::string_view text, std::string& out) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = core::text::decode_next(text, pos);
    out += name_char(c) ? static_cast<char>(c) : '_';
  }
}

std::string pipe_name_for(std::string_view service_pipe, std::optional<std::string_view> user) {
  std::string name(kPipePrefix);
  name += "kesp-ui-";
  sanitize_name_part(service_pipe, name);
  name += '-';
  sanitize_name_part(user.value_or("user"), name);
  return name;
}

std::string pipe_name(std::string_view service_pipe) {
  auto user = core::path::process_environment().lookup("USERNAME");
  // An invalid name counts as missing, and pipe_name_for then uses "user".
  if (user && !core::text::is_valid_utf8(*user)) user.reset();
  return pipe_name_for(service_pipe, user ? std::optional<std::string_view>(*user) : std::nullopt);
}

std::string show_message(std::optional<Page> page) {
  if (!page) return "show\n";
  return core::text::format("show {}\n", possible_value(*page).name);
}

std::optional<ShowRequest> parse_show(std::string_view line) {
  std::string_view text = core::text::trim(line);
  if (!text.starts_with("show")) return std::nullopt;
  std::string_view rest = text.substr(4);
  // Only a space or the end may follow the word, so "showing" is refused.
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  rest = core::text::trim(rest);
  if (rest.empty()) return ShowRequest{};
  return ShowRequest{page_named_any_case(rest)};
}

void ShowChannel::send(ShowRequest request) {
  const std::lock_guard lock(mutex_);
  queue_.push_back(request);
}

std::optional<ShowRequest> ShowChannel::try_take() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  ShowRequest first = queue_.front();
  queue_.pop_front();
  return first;
}

// Empties the queue but returns only the newest request, whereas try_take hands them out one at a
// time, oldest first.
std::optional<ShowRequest> ShowChannel::take_last() {
  const std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  ShowRequest last = queue_.back();
  queue_.clear();
  return last;
}

LineCollector::State LineCollector::feed(std::string_view bytes) {
  // Complete and TooLong are final: later bytes change nothing.
  if (state_ != State::More) return state_;
  const std::size_t end = bytes.find('\n');
  const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
  // The line feed is not counted against the limit.
  const std::size_t body = end == std::string_view::npos ? take : end;
  if (line_.size() + body > kMaxLineBytes) {
    line_.clear();
    state_ = State::TooLong;
    return state_;
  }
  // Bytes after the line feed are dropped, so one collector yields one line.
  line_.append(bytes.substr(0, take));
  if (end != std::string_view::npos) state_ = State::Complete;
  return state_;
}

// The end of input also ends a line, so "show" without a line feed is accepted; TooLong stays as
// it is.
LineCollector::State LineCollector::finish() {
  if (state_ == State::More) state_ = State::Complete;
  return state_;
}

std::optional<ShowRequest> request_of(const LineCollector& line) {
  if (line.state() != LineCollector::State::Complete) return std::nullopt;
  if (!core::text::is_valid_utf8(line.line())) return std::nullopt;
  return parse_show(line.line());
}

Claim claim(std::string_view service_pipe, const StartRequest& request, const ClaimPorts& ports) {
  const std::string name = pipe_name(service_pipe);
  Claim out;
  // Creating the pipe is itself the test for another instance, which leaves no gap between a check
  // and the claim.
  auto first = ports.create(name);
  if (first) {
    out.kind = Claim::Kind::First;
    out.receiver = std::make_shared<ShowChannel>();
    out.server = ports.serve(std::move(*first), out.receiver);
    return out;
  }
  // Only a taken name means another instance; after any other failure the result carries a warning
  // but no receiver or server.
  if (!first.error().taken) {
    out.warning = core::text::format(
        "kesp-ui: cannot create the instance pipe ({}); starting anyway\n", first.error().text);
    return out;
  }
  // A background start gives way silently, without asking the running instance to show itself.
  if (request.background) {
    out.kind = Claim::Kind::Exit;
    return out;
  }
  if (auto sent = ports.notify(name, request.page); !sent) {
    out.warning = core::text::format(
        "kesp-ui: single-instance check failed ({}); starting anyway\n", sent.error());
    return out;
  }
  out.kind = Claim::Kind::Exit;
  return out;
}

}  // namespace kesp::ui::instance
