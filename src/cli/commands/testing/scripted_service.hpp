// Test support: a service that answers the commands from a script.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands/lists.hpp"
#include "cli/output.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli::testing {

inline core::json::Value parse_json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : core::json::Value();
}

// Records every call as "method params" and answers it with the scripted reply of its method; a
// method without one fails as a broken service. What the commands print is captured.
class ScriptedService : public ::testing::Test {
 protected:
  void SetUp() override { output::redirect(&out_, &err_); }
  void TearDown() override { output::restore_streams(); }

  commands::lists::Caller caller() {
    return [this](std::string_view method, const core::json::Value& params) {
      calls_.push_back(std::string(method) + " " + core::json::dump(params));
      if (auto l = listings_.find(std::string(method)); l != listings_.end()) {
        const auto* limit = params.is_object() && params.contains("limit")
                                ? params.at("limit").get_ptr<const std::uint64_t*>()
                                : nullptr;
        std::size_t n = std::min<std::size_t>(l->second.total,
                                              limit != nullptr ? *limit : l->second.default_limit);
        std::string text = "{" + l->second.members + R"("items":[)";
        for (std::size_t i = 0; i < n; ++i) text += (i == 0 ? "" : ",") + l->second.item;
        return CliResult<core::json::Value>(parse_json(text + "]}"));
      }
      auto it = replies_.find(std::string(method));
      if (it == replies_.end()) {
        return CliResult<core::json::Value>(std::unexpected(
            CliError::service(core::api::KespError(core::api::ErrorCode::Internal, "broken"))));
      }
      return CliResult<core::json::Value>(parse_json(it->second));
    };
  }

  // Scripts the reply of `method` and forgets what earlier calls sent and printed.
  void reply(std::string method, std::string text) {
    replies_[std::move(method)] = std::move(text);
    out_.str("");
    err_.str("");
    calls_.clear();
  }

  // Scripts `method` as a listing of `total` entries `item`, of which a call gets as many as its
  // "limit" asks (`default_limit` without one); `members` go before the items ("\"a\":1,").
  void listing(std::string method, std::size_t total, std::size_t default_limit,
               std::string item = "{}", std::string members = "") {
    listings_[std::move(method)] = {total, default_limit, std::move(item), std::move(members)};
    out_.str("");
    err_.str("");
    calls_.clear();
  }

  struct Listing {
    std::size_t total, default_limit;
    std::string item, members;
  };
  std::map<std::string, Listing> listings_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> calls_;
  std::ostringstream out_, err_;
};

}  // namespace kesp::cli::testing
