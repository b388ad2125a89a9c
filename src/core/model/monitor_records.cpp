/*
 * Gives the monitor's records their JSON conversions by passing each to the generic codec, which
 * works from the field tables in the header. Usage rows and connection entries can be read back;
 * rates, live points and the status only become values.
 */
#include "core/model/monitor_records.hpp"

#include "core/json/value.hpp"

namespace kesp::core::model {

std::string UsageRow::to_json() const { return json::to_text(*this); }

json::Expected<UsageRow> UsageRow::from_json(std::string_view text) {
  return json::from_text<UsageRow>(text);
}

// Expects the array of a whole day document; a text that cannot be read comes back as the error in
// the result.
json::Expected<std::vector<UsageRow>> UsageRow::list_from_json(std::string_view text) {
  return json::from_text<std::vector<UsageRow>>(text);
}

std::string ConnectionEntry::to_json() const { return json::to_text(*this); }

json::Value ConnectionEntry::to_value() const { return json::to_value(*this); }

json::Expected<ConnectionEntry> ConnectionEntry::from_json(std::string_view text) {
  return json::from_text<ConnectionEntry>(text);
}

json::Expected<std::vector<ConnectionEntry>> ConnectionEntry::list_from_json(
    std::string_view text) {
  return json::from_text<std::vector<ConnectionEntry>>(text);
}

json::Value ProgramRate::to_value() const { return json::to_value(*this); }

json::Value LivePoint::to_value() const { return json::to_value(*this); }

json::Value MonitorStatus::to_value() const { return json::to_value(*this); }

}  // namespace kesp::core::model
