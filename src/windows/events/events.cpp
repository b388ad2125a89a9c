/*
 * Turns blocked-connection events of the Security log into records and keeps a cached answer on
 * whether they can arrive at all. On the subscription's threads, on_event renders an event to XML,
 * parses it and pushes the record into the SubscriptionContext; drain() takes the records out on
 * the caller's side. The context's mutex guards that exchange, while `cache_mutex_` guards the
 * status. Subscription errors travel through the context as well, and status() picks them up,
 * closes the subscription and later tries again.
 */
#include "windows/events/events.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/events/audit.hpp"

namespace kesp::windows::events {

namespace {

namespace model = core::model;

constexpr std::string_view kDataEnd = "</Data>";
constexpr std::string_view kInbound = "%%14592";
constexpr std::string_view kAuditDisabled =
    "audit policy 'Filtering Platform Connection' (Failure) is disabled";

// Goes through the text once and does not look at replacements again. `from` must not be empty, or
// the search would never move on.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

// A plain text search, not an XML parser: for SourcePort it looks for Name='SourcePort'> and takes
// what follows up to </Data>. The closing quote in the key keeps a longer name from matching. The
// result points into `xml` with its entities still encoded.
std::optional<std::string_view> find_value(std::string_view xml, std::string_view name,
                                           char quote) {
  std::string key = "Name=";
  key.push_back(quote);
  key.append(name);
  key.push_back(quote);
  key.push_back('>');
  const std::size_t at = xml.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  const std::size_t end = xml.find(kDataEnd, start);
  if (end == std::string_view::npos) return std::nullopt;
  return xml.substr(start, end - start);
}

std::optional<std::string> program_of(std::string_view application, const DriveTable& drives) {
  std::string text(application);
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  // Must come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand first would
  // turn it into "<".
  replace_all(text, "&amp;", "&");
  if (text.empty() || text == "System") return std::nullopt;
  // A leading backslash marks a device path. If no drive matches, the program is left empty rather
  // than shown as a path users cannot open.
  if (text.front() == '\\') return device_path_to_dos(text, drives);
  return text;
}

// A value that is missing, not a number or above 65535 gives no port, not port 0.
std::optional<std::uint16_t> port_of(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const auto n = core::text::parse_unsigned(*value, std::numeric_limits<std::uint16_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

model::Protocol protocol_of(std::optional<std::string_view> value) {
  if (!value) return model::Protocol::any();
  const auto n = core::text::parse_signed(*value, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max());
  if (!n) return model::Protocol::any();
  return model::Protocol::from_number(static_cast<std::int32_t>(*n));
}

}  // namespace

DriveTable drive_device_table(EventsApi& api) {
  DriveTable table;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const auto units = api.query_dos_device(letter);
    if (!units) continue;
    std::u16string_view first(*units);
    // QueryDosDeviceW stores a list of NUL-separated names, with the current mapping first; older
    // ones are ignored.
    first = first.substr(0, first.find(u'\0'));
    std::string device = core::text::ascii_lower(core::text::from_utf16(first));
    if (device.empty()) continue;
    // The braces make a string of two characters, such as "C:"; parentheses would read the letter
    // as a repeat count.
    table.push_back({std::move(device), std::string{letter, ':'}});
  }
  return table;
}

std::optional<std::string> device_path_to_dos(std::string_view path, const DriveTable& drives) {
  // ASCII folding keeps every byte in place, so the prefix length is also the cut in `path`.
  const std::string lower = core::text::ascii_lower(path);
  for (const DriveEntry& entry : drives) {
    const std::size_t n = entry.device.size();
    // The backslash test keeps \device\harddiskvolume1 from matching
    // \Device\HarddiskVolume10\a.exe: at index 23 that path has '0'. With volume 1 as C:,
    // \Device\HarddiskVolume1\a.exe becomes C:\a.exe. The size test comes first, so the index
    // stays in range.
    if (lower.size() > n && lower[n] == '\\' && std::string_view(lower).starts_with(entry.device))
      return entry.drive + std::string(path.substr(n));
  }
  return std::nullopt;
}

std::optional<std::string_view> data_value(std::string_view xml, std::string_view name) {
  if (auto v = find_value(xml, name, '\'')) return v;
  return find_value(xml, name, '"');
}

std::optional<BlockedConnection> parse_event_xml(std::string_view xml, const DriveTable& drives,
                                                 core::time::Timestamp now) {
  const auto application = data_value(xml, "Application");
  const auto direction = data_value(xml, "Direction");
  // The direction is the one field a record cannot do without; the others may be missing and leave
  // an empty or default value.
  if (!direction) return std::nullopt;

  BlockedConnection r;
  r.time = now;
  if (application) r.program = program_of(*application, drives);
  r.direction = *direction == kInbound ? model::Direction::In : model::Direction::Out;
  auto pid_text = data_value(xml, "ProcessID");
  if (!pid_text) pid_text = data_value(xml, "ProcessId");
  if (pid_text) {
    if (auto pid = core::text::parse_unsigned(*pid_text, std::numeric_limits<std::uint32_t>::max()))
      r.pid = static_cast<std::uint32_t>(*pid);
  }
  r.protocol = protocol_of(data_value(xml, "Protocol"));
  r.local_address = std::string(data_value(xml, "SourceAddress").value_or(""));
  r.local_port = port_of(data_value(xml, "SourcePort"));
  r.remote_address = std::string(data_value(xml, "DestAddress").value_or(""));
  r.remote_port = port_of(data_value(xml, "DestPort"));
  return r;
}

void SubscriptionContext::push(BlockedConnection record) {
  const std::lock_guard lock(mutex_);
  // A full queue keeps the oldest records and drops the new one, so memory stays bounded if nobody
  // drains it. The counter stops at its maximum instead of wrapping to zero.
  if (queue_.size() >= kQueueLimit) {
    if (dropped_ != std::numeric_limits<std::uint64_t>::max()) ++dropped_;
    return;
  }
  queue_.push_back(std::move(record));
}

void SubscriptionContext::note_error(std::uint32_t code) {
  const std::lock_guard lock(mutex_);
  error_ = code;
}

// Empties the queue and resets the drop count under one lock, so a drop is reported once, together
// with the records that were waiting at the time.
SubscriptionContext::Taken SubscriptionContext::take() {
  const std::lock_guard lock(mutex_);
  Taken taken;
  taken.records.assign(std::make_move_iterator(queue_.begin()),
                       std::make_move_iterator(queue_.end()));
  queue_.clear();
  taken.dropped = std::exchange(dropped_, 0);
  return taken;
}

std::optional<std::uint32_t> SubscriptionContext::take_error() {
  const std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

std::uint32_t on_event(int action, SubscriptionContext* context, EvtHandle event) {
  if (context == nullptr) return 0;
  if (action == kActionError) {
    // With this action the event handle carries the Win32 error code.
    context->note_error(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event)));
    return 0;
  }
  if (action != kActionDeliver) return 0;

  EventsApi& api = context->api();
  std::u16string buffer;
  const RenderOutcome size = api.render_xml(event, nullptr, 0);
  if (!size.ok) {
    if (size.error != kErrorInsufficientBuffer) return 0;
    // `used` counts bytes, so it is rounded up to whole UTF-16 units: 7 bytes need 4 units.
    buffer.assign((static_cast<std::size_t>(size.used) + 1) / 2, u'\0');
    const auto bytes = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
    if (!api.render_xml(event, buffer.data(), bytes).ok) return 0;
  }
  std::string xml = core::text::from_utf16(buffer);
  while (!xml.empty() && xml.back() == '\0') xml.pop_back();

  if (auto record = parse_event_xml(xml, context->drives(), api.utc_now()))
    context->push(std::move(*record));
  return 0;
}

SecurityLogEvents::SecurityLogEvents(std::shared_ptr<EventsApi> api, WarningFn warn)
    : api_(std::move(api)), warn_(std::move(warn)) {}

SecurityLogEvents::~SecurityLogEvents() {
  // Closing comes first: callbacks use the context until close() returns, so it may be freed only
  // afterwards.
  if (subscription_) api_->close(*subscription_);
  subscription_.reset();
  context_.reset();
}

std::unique_ptr<SecurityLogEvents> SecurityLogEvents::subscribe(std::shared_ptr<EventsApi> api,
                                                                WarningFn warn) {
  std::unique_ptr<SecurityLogEvents> self(new SecurityLogEvents(std::move(api), std::move(warn)));
  // The context must exist before subscribing, because a callback may run before subscribe() has
  // returned.
  self->context_ =
      std::make_unique<SubscriptionContext>(*self->api_, drive_device_table(*self->api_));
  const std::lock_guard lock(self->cache_mutex_);
  self->try_subscribe(self->cache_);
  return self;
}

std::string SecurityLogEvents::cannot_subscribe(std::uint32_t code) {
  return core::text::format("cannot subscribe to the Security log: {}",
                            api_->system_message(audit::hresult_from_win32(code)));
}

// On failure `subscription_` stays empty, which makes status() try again once the refresh time has
// passed.
void SecurityLogEvents::try_subscribe(StatusCache& cache) {
  auto handle = api_->subscribe(kChannel, kQuery, context_.get());
  if (!handle) {
    cache.available = false;
    cache.reason = cannot_subscribe(handle.error());
    cache.checked = api_->monotonic_now();
    return;
  }
  subscription_ = *handle;
  refresh_policy(cache);
}

void SecurityLogEvents::refresh_policy(StatusCache& cache) {
  const auto info = api_->query_policy();
  // Only a policy that was read and lacks the failure bit counts as disabled. If the query fails,
  // events are still reported as available, since the subscription itself stands.
  if (info && (*info & kAuditFailure) == 0) {
    cache.available = false;
    cache.reason = std::string(kAuditDisabled);
  } else {
    cache.available = true;
    cache.reason.reset();
  }
  cache.checked = api_->monotonic_now();
}

void SecurityLogEvents::absorb_subscription_error(StatusCache& cache) {
  const auto code = context_->take_error();
  if (!code || !subscription_) return;
  api_->close(*subscription_);
  subscription_.reset();
  // A callback may have noted the error again while the subscription closed.
  (void)context_->take_error();
  cache.available = false;
  cache.reason = cannot_subscribe(*code);
  cache.checked = api_->monotonic_now();
}

BlockEventsStatus SecurityLogEvents::status() {
  const std::lock_guard lock(cache_mutex_);
  // Runs before the age check: a fresh error also resets `checked`, so the new subscription is
  // tried only after kStatusRefresh, not at once in this call.
  absorb_subscription_error(cache_);
  const auto elapsed = api_->monotonic_now() - cache_.checked;
  if (elapsed >= kStatusRefresh) {
    if (subscription_)
      refresh_policy(cache_);
    else
      try_subscribe(cache_);
  }
  return {.available = cache_.available, .reason = cache_.reason};
}

std::vector<BlockedConnection> SecurityLogEvents::drain() {
  // take() has released the context's lock by the time the warning runs, so a slow `warn_` does
  // not hold up the callbacks.
  SubscriptionContext::Taken taken = context_->take();
  if (taken.dropped > 0 && warn_)
    warn_(core::text::format(
        "dropped {} blocked-connection events: more than {} were waiting to be read", taken.dropped,
        kQueueLimit));
  return std::move(taken.records);
}

AuditPolicyState SecurityLogEvents::audit_policy_state() { return audit::policy_state(*api_); }

Status SecurityLogEvents::set_audit_policy(bool on) {
  if (auto set = audit::set_failure_auditing(*api_, on); !set) return set;
  const std::lock_guard lock(cache_mutex_);
  // Refreshes the cache at once, so the next status() shows the new policy without waiting.
  // Without a subscription the cached reason stays, as the policy is not what stops the events.
  if (subscription_) refresh_policy(cache_);
  return {};
}

}  // namespace kesp::windows::events
