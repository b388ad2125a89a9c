/*
 * Turns the JSON of wildcard replies into views, stopping at the first fault. A list reader hands
 * each element to the single view reader, which takes out `derived_count` and buffers the other
 * pairs unread. Those pairs then go through `read_entries` twice, first for the rule and then,
 * with what was left over, for its `spec`. Values are moved from stage to stage, so each input is
 * used up by the reading.
 */
#include "ui/wire/wildcard_view.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "ui/wire/bounded_reserve.hpp"

namespace kesp::ui::wire {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;

namespace {

constexpr std::string_view kDerivedCount = "derived_count";

json::Error invalid_type_of(const json::Value& value, std::string_view expected) {
  json::ValueReader r(value);
  return r.invalid_type(expected);
}

// `n` is what the message shows, and callers choose it: the position of the first missing element
// when the array is short, its full size when it is long.
json::Error length_error(std::size_t n, const std::string& expected) {
  return json::Error{"invalid length " + std::to_string(n) + ", expected " + expected};
}

// The flattened body takes an empty object in place of null under the variant's key.
template <json::WireEnum E>
json::Expected<E> flattened_variant(BufferedValue value) {
  // Only an object with one entry is touched, so `{}` and objects with two keys reach the general
  // reader unchanged and get its message. `inner` refers into `value`, which means `{"in":{}}` has
  // become `{"in":null}` by the time it is moved on.
  if (auto* entries = value.entries(); entries && entries->size() == 1) {
    BufferedValue& inner = entries->front().second;
    if (const auto* e = inner.entries(); e && e->empty()) inner = BufferedValue();
  }
  return read_buffered<E>(std::move(value));
}

// One field's value, by the field's type; the wildcard part's enumerations, protocol and author
// have readings of their own.
template <class C, class M>
json::Status read_field(BufferedValue value, M& out) {
  // Turns a reading that returns a value into one that fills `out`, which is left as it was when
  // the reading fails.
  auto assign = [&out](auto read) -> json::Status {
    if (!read) return std::unexpected(read.error());
    out = std::move(*read);
    return {};
  };
  // The choice goes by the member's type and not by its key. `C` matters only in the last branch.
  if constexpr (std::is_same_v<M, model::ClientRef>) {
    return assign(client_ref_from_buffered(std::move(value)));
  } else if constexpr (std::is_same_v<M, model::Protocol>) {
    return assign(protocol_from_buffered(std::move(value)));
  } else if constexpr (std::is_same_v<M, model::Direction> || std::is_same_v<M, model::Action>) {
    return assign(flattened_variant<M>(std::move(value)));
  } else {
    // A client's kind also comes this way, so `{"gui":{}}` is refused there although `{"in":{}}`
    // is accepted for a direction.
    return read_buffered_with<C>(std::move(value), out);
  }
}

// Reads the pairs whose key is one of T's own fields (flattened records excluded), in the order of
// the pairs; the others go to `rest` when it is given. Then the first absent required field, in
// table order, fails.
template <class T>
json::Status read_entries(BufferedEntries& entries, T& out, BufferedEntries* rest) {
  // One bit for each field that is not flattened, numbered in table order. The shift allows at
  // most 64 such fields in a record. The check after the loop must count in the same way as
  // `visit`, or the bits would stand for other fields.
  std::uint64_t seen = 0;
  for (auto& entry : entries) {
    json::Status st;
    bool matched = false;
    std::size_t idx = 0;
    auto visit = [&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (!json::detail::is_flatten<F>::value) {
        // Counted before the key is compared, so the numbers stay in step with the table whether
        // or not a field matches.
        const std::size_t my = idx++;
        if (matched || f.key != entry.first) return;
        matched = true;
        const std::uint64_t bit = std::uint64_t{1} << my;
        // A repeated key fails before its value is read, so the duplicate is reported even if the
        // second value is bad too.
        if (seen & bit) {
          st = json::fail(json::detail::duplicate_field_text(f.key));
          return;
        }
        seen |= bit;
        st = read_field<typename F::codec_type>(std::move(entry.second), out.*(f.member));
      }
    };
    std::apply([&](const auto&... f) { (visit(f), ...); }, json::RecordTraits<T>::fields);
    // Leaves at the first bad pair, which is why bad values are reported in the object's order and
    // ahead of any absent key.
    if (!st) return st;
    // An unmatched pair has not been moved from yet, so it reaches `rest` whole. Without `rest` it
    // is dropped.
    if (!matched && rest) rest->push_back(std::move(entry));
  }
  json::Status st;
  std::size_t idx = 0;
  auto check = [&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (!json::detail::is_flatten<F>::value) {
      const std::size_t my = idx++;
      // Testing `st` first keeps the earliest absent field, as the fold goes on through the whole
      // table.
      if (st && f.need == json::Need::Required && !(seen & (std::uint64_t{1} << my)))
        st = json::fail(json::detail::missing_field_text(f.key));
    }
  };
  std::apply([&](const auto&... f) { (check(f), ...); }, json::RecordTraits<T>::fields);
  return st;
}

}  // namespace

json::Expected<model::ClientRef> client_ref_from_buffered(BufferedValue value) {
  model::ClientRef out;
  if (auto* entries = value.entries()) {
    if (auto st = read_entries(*entries, out, nullptr); !st) return std::unexpected(st.error());
    return out;
  }
  if (auto* list = value.list()) {
    // By position: kind, name, then an optional pid; more than three elements is an error
    // after the three were read.
    const std::size_t n = list->size();
    const std::string expected =
        json::detail::array_length_expected(json::RecordTraits<model::ClientRef>::name, 3);
    // Each length check stands just before the element it guards. `["robot"]` therefore reports
    // the unknown kind, not the missing name, and `["gui","k",-1,2]` reports the pid, not the
    // fourth element.
    if (n < 1) return std::unexpected(length_error(0, expected));
    auto kind = read_buffered<model::ClientKind>(std::move((*list)[0]));
    if (!kind) return std::unexpected(kind.error());
    out.kind = *kind;
    if (n < 2) return std::unexpected(length_error(1, expected));
    auto name = read_buffered<std::string>(std::move((*list)[1]));
    if (!name) return std::unexpected(name.error());
    out.name = std::move(*name);
    if (n >= 3) {
      auto pid = read_buffered<std::optional<std::uint32_t>>(std::move((*list)[2]));
      if (!pid) return std::unexpected(pid.error());
      out.pid = *pid;
    }
    if (n > 3) return std::unexpected(length_error(n, "3 elements in sequence"));
    return out;
  }
  return std::unexpected(json::Error{json::invalid_type_text(
      describe(value), json::detail::struct_expected(json::RecordTraits<model::ClientRef>::name))});
}

json::Expected<model::Protocol> protocol_from_buffered(BufferedValue value) {
  return read_buffered<model::Protocol>(std::move(value));
}

json::Expected<model::Direction> direction_from_buffered(BufferedValue value) {
  return flattened_variant<model::Direction>(std::move(value));
}

json::Expected<model::Action> action_from_buffered(BufferedValue value) {
  return flattened_variant<model::Action>(std::move(value));
}

json::Expected<model::WildcardRule> wildcard_rule_from_object(BufferedEntries entries) {
  model::WildcardRule rule;
  BufferedEntries body;
  reserve_bounded(body, entries.size());
  // Collects the body's pairs and unknown ones alike in `body`; the second call sorts them out. An
  // absent `id` is thus reported even when `priority` holds a bad value.
  if (auto st = read_entries(entries, rule, &body); !st) return std::unexpected(st.error());
  if (auto st = read_entries(body, rule.spec, nullptr); !st) return std::unexpected(st.error());
  return rule;
}

json::Expected<api::WildcardView> wildcard_view_from_object(json::Value::object_t object) {
  std::optional<std::uint64_t> derived_count;
  BufferedEntries collected;
  reserve_bounded(collected, object.size());
  for (auto& member : object) {
    if (member.first != kDerivedCount) {
      // Buffered without being checked against a field type, so a bad value here cannot be
      // reported before a fault of the count.
      collected.emplace_back(member.first, BufferedValue::from_value(std::move(member.second)));
      continue;
    }
    if (derived_count) return json::fail(json::detail::duplicate_field_text(kDerivedCount));
    json::ValueReader r(member.second);
    std::uint64_t count = 0;
    if (auto st = json::SizeCodec::read(r, count); !st) return std::unexpected(st.error());
    derived_count = count;
  }
  if (!derived_count) return json::fail(json::detail::missing_field_text(kDerivedCount));
  auto rule = wildcard_rule_from_object(std::move(collected));
  if (!rule) return std::unexpected(rule.error());
  // Copied member by member, so a member added to the rule reaches the view only if it is named
  // here too.
  return api::WildcardView{
      .id = rule->id,
      .spec = std::move(rule->spec),
      .base = std::move(rule->base),
      .broad = rule->broad,
      .revision = rule->revision,
      .created_at = rule->created_at,
      .updated_at = rule->updated_at,
      .created_by = std::move(rule->created_by),
      .derived_count = *derived_count,
  };
}

json::Expected<api::WildcardView> wildcard_view_from_value(json::Value value) {
  if (!value.is_object())
    return std::unexpected(invalid_type_of(
        value, json::detail::struct_expected(json::RecordTraits<api::WildcardView>::name)));
  return wildcard_view_from_object(std::move(value.get_ref<json::Value::object_t&>()));
}

json::Expected<std::vector<api::WildcardView>> wildcard_view_list_from_value(json::Value value) {
  if (!value.is_array()) return std::unexpected(invalid_type_of(value, "a sequence"));
  auto& items = value.get_ref<json::Value::array_t&>();
  std::vector<api::WildcardView> out;
  reserve_bounded(out, items.size());
  // The first faulty element ends the reading with its own message, which does not say where in
  // the list it was; views already read are discarded.
  for (auto& item : items) {
    auto view = wildcard_view_from_value(std::move(item));
    if (!view) return std::unexpected(view.error());
    out.push_back(std::move(*view));
  }
  return out;
}

json::Expected<api::ItemsResult<api::WildcardView>> wildcard_items_from_value(json::Value value) {
  using Items = api::ItemsResult<api::WildcardView>;
  constexpr std::string_view kItems = "items";
  const std::string_view name = json::RecordTraits<Items>::name;
  if (value.is_object()) {
    // The optional tells an absent `items` key from an empty list, which is valid.
    std::optional<std::vector<api::WildcardView>> items;
    for (auto& member : value.get_ref<json::Value::object_t&>()) {
      if (member.first != kItems) continue;
      if (items) return json::fail(json::detail::duplicate_field_text(kItems));
      auto list = wildcard_view_list_from_value(std::move(member.second));
      if (!list) return std::unexpected(list.error());
      items = std::move(*list);
    }
    if (!items) return json::fail(json::detail::missing_field_text(kItems));
    return Items{std::move(*items)};
  }
  if (value.is_array()) {
    auto& elements = value.get_ref<json::Value::array_t&>();
    if (elements.empty())
      return std::unexpected(length_error(0, json::detail::array_length_expected(name, 1)));
    auto list = wildcard_view_list_from_value(std::move(elements.front()));
    if (!list) return std::unexpected(list.error());
    // Checked after the first element was read, so `[[1],1]` reports the integer inside the list
    // and `[[],1]` reports length 2. Moving out of the first element does not change the size.
    if (elements.size() > 1)
      return std::unexpected(length_error(elements.size(), "fewer elements in array"));
    return Items{std::move(*list)};
  }
  return std::unexpected(invalid_type_of(value, json::detail::struct_expected(name)));
}

}  // namespace kesp::ui::wire
