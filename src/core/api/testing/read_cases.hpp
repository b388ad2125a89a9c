// Tables of params texts and the error each reads to, for the api records' tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/api/params.hpp"
#include "core/json/reader.hpp"

namespace kesp::core::api::testing {

inline json::Value js(std::string_view text) {
  if (text.empty()) return json::Value();
  auto v = json::parse(text);
  return v ? *v : json::Value("<bad test json>");
}

// "" when the params read, else the error's message; the error must carry no details.
template <class T>
std::string read_error(std::string_view params) {
  auto r = read_params<T>(js(params));
  if (r) return "";
  EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
  EXPECT_TRUE(r.error().details.is_null());
  return r.error().message;
}

struct ReadCase {
  std::string (*read)(std::string_view);
  const char* params;
  const char* error;  // "" when it reads
};

}  // namespace kesp::core::api::testing
