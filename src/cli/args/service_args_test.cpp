/*
 * Checks the `kesp service` arguments from two sides. The first three tests send words through the
 * whole command tree: accepted lines must give the expected ServiceCommand, refused ones must exit
 * with code 2 and print the listed fragment, and the bare command must show its help. The last
 * test skips the parser and hands the reader Matches built by hand, to pin the messages for states
 * a parsed line does not produce.
 */
#include "cli/args/service_args.hpp"

#include <gtest/gtest.h>

#include "cli/args/testing/parse_words.hpp"
#include "cli/cli.hpp"

namespace kesp::cli {
namespace {

using testing::expect_parsed;
using testing::expect_refused;

TEST(ServiceCommand, EachSubcommandWithItsArguments) {
  // `status --json` must give the same record as plain `status`: Status has no field, so the
  // switch leaves no trace in it. The start type is compared as the typed word.
  expect_parsed<ServiceCommand>(
      TopCommand::Service,
      {
          {{"install"}, ServiceCommand{ServiceCommand::Install{std::nullopt}}},
          {{"install", "--binary", "bin/kesp-service"},
           ServiceCommand{ServiceCommand::Install{"bin/kesp-service"}}},
          {{"install", "--binary=/opt/k s/kesp-service"},
           ServiceCommand{ServiceCommand::Install{"/opt/k s/kesp-service"}}},
          {{"uninstall"}, ServiceCommand{ServiceCommand::Uninstall{false}}},
          {{"uninstall", "--yes"}, ServiceCommand{ServiceCommand::Uninstall{true}}},
          {{"start"}, ServiceCommand{ServiceCommand::Start{}}},
          {{"stop"}, ServiceCommand{ServiceCommand::Stop{}}},
          {{"restart"}, ServiceCommand{ServiceCommand::Restart{}}},
          {{"enable"}, ServiceCommand{ServiceCommand::Enable{}}},
          {{"disable"}, ServiceCommand{ServiceCommand::Disable{}}},
          {{"startup", "auto"}, ServiceCommand{ServiceCommand::Startup{"auto"}}},
          {{"startup", "manual"}, ServiceCommand{ServiceCommand::Startup{"manual"}}},
          {{"startup", "disabled"}, ServiceCommand{ServiceCommand::Startup{"disabled"}}},
          {{"status"}, ServiceCommand{ServiceCommand::Status{}}},
          {{"status", "--json"}, ServiceCommand{ServiceCommand::Status{}}},
      });
}

TEST(ServiceCommand, RefusedBeforeAnythingRuns) {
  // The second item is only a fragment of standard error. A choice matches exactly and with case,
  // so neither `Auto` nor the longer `automatic` may pass for `auto`.
  expect_refused<ServiceCommand>(TopCommand::Service,
                                 {
                                     {{"startup", "Auto"}, "auto, manual, disabled"},
                                     {{"startup", "automatic"}, "auto, manual, disabled"},
                                     {{"startup"}, "KIND"},
                                     {{"install", "--binary"}, "--binary"},
                                     {{"install", "--binary", ""}, "--binary"},
                                     {{"restart", "--yes"}, "--yes"},
                                     {{"uninstall", "-y"}, "-y"},
                                     {{"uninstall", "--yes", "--yes"}, "--yes"},
                                     {{"pause"}, "pause"},
                                     {{"start", "now"}, "now"},
                                 });
}

TEST(ServiceCommand, ServiceAloneShowsItsHelp) {
  // With no words after `service` the parser must stop, so there is no record and the text is in
  // `exit`. Joining both streams keeps the test independent of where the help is printed.
  auto p = testing::parse_words<ServiceCommand>(TopCommand::Service, {});
  ASSERT_FALSE(p.record);
  const std::string shown = p.exit.out + p.exit.err;
  for (const char* line :
       {"Install the service (autostart, LocalSystem)", "Reset, stop and remove the service",
        "Stop and start the service", "Set the start type only",
        "State and start type of the service (no administrator rights needed)"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  }
}

TEST(ServiceCommand, ReaderRefusesWhatTheParserNeverGives) {
  args::Matches none;
  EXPECT_EQ(ServiceCommand::from_matches(none).error().message,
            "a subcommand is required but one was not provided");
  args::Matches unknown;
  unknown.set_subcommand("pause", args::Matches{});
  EXPECT_EQ(ServiceCommand::from_matches(unknown).error().message,
            "the subcommand 'pause' wasn't recognized");
  args::Matches startup;
  startup.set_subcommand("startup", args::Matches{});
  EXPECT_EQ(ServiceCommand::from_matches(startup).error().message,
            "the following required argument was not provided: kind");
  // A level without a recorded `yes` is an error and must not be read as `false`, which would look
  // like a plain `uninstall`.
  args::Matches uninstall;
  uninstall.set_subcommand("uninstall", args::Matches{});
  EXPECT_EQ(ServiceCommand::from_matches(uninstall).error().message,
            "the following required argument was not provided: yes");
}

}  // namespace
}  // namespace kesp::cli
