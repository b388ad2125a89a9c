/*
 * Writes warnings and errors to the Windows Application log: registration keeps a handle in the
 * source, both report methods hand it to one helper, and the destructor gives it back.
 */
#include <windows.h>

#include <string>

#include "core/text/utf8.hpp"
#include "windows/eventlog/eventlog.hpp"

namespace kesp::windows::eventlog {

namespace {
constexpr DWORD kEventId = 1000;

void report(void* handle, WORD type, std::string_view text) {
  if (handle == nullptr) return;
  const std::wstring wide = core::text::widen(text);
  // The array holds only pointers; `wide` owns the characters and must live until ReportEventW
  // returns.
  LPCWSTR strings[1] = {wide.c_str()};
  ReportEventW(static_cast<HANDLE>(handle), type, 0, kEventId, nullptr, 1, 0, strings, nullptr);
}
}  // namespace

EventSource EventSource::register_source() {
  EventSource s;
  s.handle_ = RegisterEventSourceW(nullptr, L"kesp");
  return s;
}

EventSource::~EventSource() {
  if (handle_ != nullptr) DeregisterEventSource(static_cast<HANDLE>(handle_));
}

void EventSource::report_warning(std::string_view text) const {
  report(handle_, EVENTLOG_WARNING_TYPE, text);
}

void EventSource::report_error(std::string_view text) const {
  report(handle_, EVENTLOG_ERROR_TYPE, text);
}

}  // namespace kesp::windows::eventlog
