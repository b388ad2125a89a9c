// Arbitrary bytes through the text reader: it must never crash, and whatever it accepts must
// write back to text that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace {

// Mixes a required field, optional ones and defaulted ones, so a single type drives those three
// rules of the record reader together with the time and UUID codecs.
struct FuzzRecord {
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<std::int64_t> values;
  std::optional<kesp::core::time::Timestamp> at;
  std::optional<kesp::core::uuid::Uuid> id;
  kesp::core::json::Value extra;
};

}  // namespace

template <>
struct kesp::core::json::RecordTraits<FuzzRecord> {
  static constexpr std::string_view name = "FuzzRecord";
  static constexpr auto fields = std::tuple{
      required("name", &FuzzRecord::name),         optional_field("port", &FuzzRecord::port),
      with_default("values", &FuzzRecord::values), optional_field("at", &FuzzRecord::at),
      optional_field("id", &FuzzRecord::id),       with_default("extra", &FuzzRecord::extra)};
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = kesp::core::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = json::parse(text)) {
    // The compact text serves as the reference form: reading it and dumping again must reproduce
    // it byte for byte, whatever spacing the input had.
    const std::string compact = json::dump(*v);
    auto again = json::parse(compact);
    if (!again || json::dump(*again) != compact) std::abort();
    // Pretty layout may change only the spacing, so its text, read and dumped compactly, must
    // equal the same reference.
    auto pretty = json::parse(json::dump(*v, json::Layout::Pretty));
    if (!pretty || json::dump(*pretty) != compact) std::abort();
    // Most values don't have the record's shape, so a refusal is a normal outcome; the call only
    // has to return.
    static_cast<void>(json::from_value<FuzzRecord>(*v));
  }
  // Refused input is fine here; once a record is accepted, its own output must be accepted too and
  // be stable.
  if (auto r = json::from_text<FuzzRecord>(text)) {
    auto back = json::from_text<FuzzRecord>(json::to_text(*r));
    if (!back || json::to_text(*back) != json::to_text(*r)) std::abort();
  }
  return 0;
}
