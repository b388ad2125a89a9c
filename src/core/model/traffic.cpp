/*
 * Turns parsed JSON values into traffic samples and DNS answers, singly or as whole lists. The
 * functions only name the target type for json::from_value; which members are required, defaulted
 * or refused follows from the RecordTraits tables.
 */
#include "core/model/traffic.hpp"

#include "core/json/value.hpp"

namespace kesp::core::model {

json::Expected<TrafficSample> TrafficSample::read_value(const json::Value& value) {
  return json::from_value<TrafficSample>(value);
}

json::Expected<std::vector<TrafficSample>> TrafficSample::list_from_value(
    const json::Value& value) {
  return json::from_value<std::vector<TrafficSample>>(value);
}

json::Expected<DnsAnswer> DnsAnswer::read_value(const json::Value& value) {
  return json::from_value<DnsAnswer>(value);
}

json::Expected<std::vector<DnsAnswer>> DnsAnswer::list_from_value(const json::Value& value) {
  return json::from_value<std::vector<DnsAnswer>>(value);
}

}  // namespace kesp::core::model
