/*
 * Declares the subcommands of `kesp service` and turns a finished parse into a ServiceCommand. The
 * two halves are tied only by strings: from_matches looks up the subcommand names and argument ids
 * that add_subcommands declared, so a rename has to be made in both.
 */
#include "cli/args/service_args.hpp"

#include <string_view>
#include <utility>

#include "core/text/format.hpp"

namespace kesp::cli {

namespace {

// Returns the refusal text, or nullopt to accept the value. `--binary ""` is thus an error, which
// keeps an empty path apart from an option left out.
std::optional<std::string> not_empty(std::string_view v) {
  if (v.empty()) return std::string("an empty path is not allowed");
  return std::nullopt;
}

}  // namespace

void ServiceCommand::add_subcommands(args::Command& service) {
  {
    args::Command install("install", "Install the service (autostart, LocalSystem)");
    install.arg(args::Arg::option("binary", args::Kind::Text,
                                  "Path of kesp-service.exe (default: next to kesp.exe)")
                    .checked(not_empty));
    service.sub(std::move(install));
  }
  {
    args::Command uninstall("uninstall", "Reset, stop and remove the service");
    uninstall.arg(args::Arg::flag("yes", "Do not ask for confirmation"));
    service.sub(std::move(uninstall));
  }
  service.sub(args::Command("start", "Start the service"));
  service.sub(args::Command("stop", "Stop the service"));
  service.sub(args::Command("restart", "Stop and start the service"));
  service.sub(args::Command("enable", "Start type automatic, and start the service"));
  service.sub(args::Command(
      "disable", "Stop the service, and start type disabled (it no longer starts with Windows)"));
  {
    args::Command startup("startup", "Set the start type only");
    // The parser admits only these three words and insists on one, so from_matches passes the text
    // on without checking it again.
    startup.arg(
        args::Arg::positional_arg("kind", args::Kind::Text, "When Windows starts the service")
            .one_of({"auto", "manual", "disabled"})
            .required_arg());
    service.sub(std::move(startup));
  }
  service.sub(args::Command(
      "status", "State and start type of the service (no administrator rights needed)"));
}

std::expected<ServiceCommand, args::ReadError> ServiceCommand::from_matches(
    const args::Matches& service) {
  const std::string* name = service.subcommand_name();
  // Both pointers are tested before either is dereferenced below.
  if (name == nullptr || service.subcommand() == nullptr) {
    return std::unexpected(args::ReadError{"a subcommand is required but one was not provided"});
  }
  const args::Matches& m = *service.subcommand();
  // An absent path stays absent in the record; no default is filled in here.
  if (*name == "install") return ServiceCommand{Install{m.value("binary")}};
  if (*name == "uninstall") {
    auto yes = m.required_flag("yes");
    if (!yes) return std::unexpected(std::move(yes.error()));
    return ServiceCommand{Uninstall{*yes}};
  }
  if (*name == "start") return ServiceCommand{Start{}};
  if (*name == "stop") return ServiceCommand{Stop{}};
  if (*name == "restart") return ServiceCommand{Restart{}};
  if (*name == "enable") return ServiceCommand{Enable{}};
  if (*name == "disable") return ServiceCommand{Disable{}};
  if (*name == "startup") {
    auto kind = m.required("kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    return ServiceCommand{Startup{std::move(*kind)}};
  }
  if (*name == "status") return ServiceCommand{Status{}};
  // Reached by a name without a branch above, such as a subcommand that was added to the
  // declaration alone.
  return std::unexpected(
      args::ReadError{core::text::format("the subcommand '{}' wasn't recognized", *name)});
}

}  // namespace kesp::cli
