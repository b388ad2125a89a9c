/*
 * Joins the identifying fields of a record with "|" into one key. Fields are not escaped, so a key
 * is fit for comparing as a whole but not for splitting. Audit keys use nanoseconds, the other two
 * milliseconds.
 */
#include "ui/logic/row_keys.hpp"

#include <cstdint>
#include <limits>

#include "core/text/format.hpp"

namespace kesp::ui::logic {

using core::text::format;

namespace {

// Checks each bound before calculating, because signed overflow is undefined. The fallback 0 is
// also the value of the epoch itself.
std::int64_t unix_nanos_or_zero(core::time::Timestamp t) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t seconds = t.unix_seconds();
  // A leap second's sub-second part reaches up to two seconds' worth of nanoseconds.
  const auto nanos = static_cast<std::int64_t>(t.subsec_nanos());
  if (seconds >= 0) {
    if (seconds > (kMax - nanos) / kPerSecond) return 0;
    return seconds * kPerSecond + nanos;
  }
  // Below 1970 the count is (seconds + 1) whole seconds and a negative rest, so that the
  // earliest representable nanosecond is still reached.
  const std::int64_t whole = seconds + 1;
  // The division truncates to -9'223'372'036, so the product below cannot overflow.
  if (whole < kMin / kPerSecond) return 0;
  const std::int64_t base = whole * kPerSecond;
  // For -1 s and 500'000'000 ns, `whole` is 0 and `rest` is -500'000'000, which is the result.
  const std::int64_t rest = nanos - kPerSecond;
  // A leap second can make `rest` positive; kMin - rest would then overflow, so the sign is tested
  // first.
  if (rest < 0 && base < kMin - rest) return 0;
  return base + rest;
}

}  // namespace

std::string blocked_row_key(const core::model::BlockedConnection& record) {
  const std::string port =
      record.remote_port ? format("Some({})", *record.remote_port) : std::string("None");
  return format("{}|{}|{}|{}", record.time.unix_millis(), record.program.value_or(""),
                record.remote_address, port);
}

std::string audit_row_key(const core::audit::AuditEntry& entry) {
  return format("{}|{}|{}", unix_nanos_or_zero(entry.time), entry.action,
                entry.object.id.value_or(""));
}

std::string connection_row_key(const core::model::ConnectionEntry& entry) {
  std::string_view direction = "none";
  if (entry.direction) direction = *entry.direction == core::model::Direction::In ? "in" : "out";
  return format("{}|{}|{}|{}|{}|{}", entry.first.unix_millis(), entry.key,
                entry.protocol.to_string(), entry.remote_address, entry.port, direction);
}

}  // namespace kesp::ui::logic
