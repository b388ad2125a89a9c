#include <syslog.h>

#include <string>

#include "windows/eventlog/eventlog.hpp"

namespace kesp::windows::eventlog {

namespace {
// openlog keeps the pointer: the identity must live as long as the process.
constexpr const char* kIdent = "kesp";
int marker = 0;
}  // namespace

EventSource EventSource::register_source() {
  ::openlog(kIdent, LOG_PID | LOG_NDELAY, LOG_DAEMON);
  EventSource s;
  s.handle_ = &marker;
  return s;
}

EventSource::~EventSource() = default;

void EventSource::report_warning(std::string_view text) const {
  if (handle_ == nullptr) return;
  const std::string line(text);
  ::syslog(LOG_WARNING, "%s", line.c_str());
}

void EventSource::report_error(std::string_view text) const {
  if (handle_ == nullptr) return;
  const std::string line(text);
  ::syslog(LOG_ERR, "%s", line.c_str());
}

}  // namespace kesp::windows::eventlog
