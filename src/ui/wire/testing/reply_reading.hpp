#pragma once

// Helpers of the reply reading tests: a reply text read as the desktop reads it, a reply object
// with some keys replaced or taken out, and a record written by the service and read back.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"
#include "core/time/timestamp.hpp"
#include "ui/wire/reply.hpp"

namespace kesp::ui::wire::testing {

inline core::json::Value parse(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : core::json::Value();
}

// "<ok>" when the reply reads, else the reader's message.
template <class T>
std::string read_error(const core::json::Value& value) {
  auto r = read_reply<T>(value);
  return r ? "<ok>" : r.error().message;
}

template <class T>
std::string read_error(std::string_view text) {
  return read_error<T>(parse(text));
}

template <class T>
T read_ok(const core::json::Value& value) {
  auto r = read_reply<T>(value);
  EXPECT_TRUE(r) << (r ? "" : r.error().message) << " in " << value.dump();
  return r ? std::move(*r) : T{};
}

// `base` with the keys of `set` replaced (put last, in the order given) and those of `drop` taken
// out; the values of `set` are JSON texts.
inline core::json::Value edit(core::json::Value base,
                              std::initializer_list<std::pair<const char*, const char*>> set,
                              std::initializer_list<const char*> drop = {}) {
  for (const char* key : drop) base.erase(key);
  for (const auto& [key, text] : set) {
    base.erase(key);
    base[key] = parse(text);
  }
  return base;
}

// The service's writer, then the desktop's reader, gives the same record.
template <class T>
void expect_round_trip(const T& record) {
  const core::json::Value written = core::json::to_value(record);
  auto back = read_reply<T>(written);
  ASSERT_TRUE(back) << back.error().message << " in " << written.dump();
  EXPECT_TRUE(*back == record) << written.dump();
}

inline core::time::Timestamp at(std::string_view text) {
  auto t = core::time::Timestamp::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : core::time::Timestamp{};
}

struct Case {
  core::json::Value reply;
  std::string expected;  // "<ok>" when it reads
};

template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(read_error<T>(c.reply), c.expected) << c.reply.dump();
}

}  // namespace kesp::ui::wire::testing
