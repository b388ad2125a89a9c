// `kesp profile …`: show, switch (optionally for a time) and release the firewall profile.
#pragma once

#include <string>

#include "cli/args/profile_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::profile {

// One service request; writes already carry the reason.
struct Request {
  std::string method;
  core::json::Value params;
};

// What the command sends, or the usage error of an invalid --for text (nothing is sent then).
[[nodiscard]] CliResult<Request> build_request(const CliContext& ctx, const ProfileArgs& args);

// Prints a profile view: with --json the reply alone, else the state line, a pending return,
// one line per network and the saved original state.
void describe_profile(const CliContext& ctx, const core::json::Value& reply);

// Prints the learning state of a settings record as text: "learning: …", and a note when
// learning is on outside profile medium, where it does nothing.
void describe_learning(const core::json::Value& settings);

CliStatus run(const CliContext& ctx, const ProfileArgs& args);
// Reads the `profile` level of the parse and runs it.
CliStatus run(const CliContext& ctx, const args::Matches& profile);

}  // namespace kesp::cli::commands::profile
