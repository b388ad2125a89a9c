// Test support: a service that answers the commands from a script.
#pragma once

#include <gtest/gtest.h>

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

  std::map<std::string, std::string> replies_;
  std::vector<std::string> calls_;
  std::ostringstream out_, err_;
};

}  // namespace kesp::cli::testing
