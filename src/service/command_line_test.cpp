/*
 * Feeds argument lists to parse_command_line and looks at the variant that comes back: a command
 * with its options, or a text with an exit status. The accepted forms and defaults come first,
 * then the refused ones, then help and version. Expected texts are written out literally, so a
 * change of wording, default or version has to be made here as well.
 */
#include "service/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kesp::service {
namespace {

// The arguments die with this call; the outcome owns its strings and can be read afterwards.
ParseOutcome parse(std::vector<std::string> args) { return parse_command_line(args); }

// Throws when the outcome is a command, which fails the test.
const CliExit& exit_of(const ParseOutcome& o) { return std::get<CliExit>(o); }

TEST(CommandLine, RunWithEveryOption) {
  auto o = parse({"run", "--console", "--backend", "windows", "--pipe", "p1", "--data-dir", "/d",
                  "--test-group", "--dev-trust-admin", "--no-block-events", "--no-downloads"});
  ASSERT_TRUE(std::holds_alternative<Command>(o)) << exit_of(o).text;
  // Two steps, since the outcome holds a Command that is itself a variant.
  const auto& run = std::get<RunArgs>(std::get<Command>(o));
  EXPECT_TRUE(run.console);
  EXPECT_EQ(run.backend, BackendKind::Windows);
  EXPECT_EQ(run.pipe, "p1");
  EXPECT_EQ(run.data_dir, std::filesystem::path("/d"));
  EXPECT_TRUE(run.test_group && run.dev_trust_admin && run.no_block_events && run.no_downloads);
}

TEST(CommandLine, RunDefaults) {
  auto o = parse({"run", "--console"});
  const auto& run = std::get<RunArgs>(std::get<Command>(o));
  EXPECT_EQ(run.backend, BackendKind::Memory);
  EXPECT_EQ(run.pipe, "kesp");
  EXPECT_FALSE(run.data_dir);
  EXPECT_FALSE(run.test_group || run.dev_trust_admin || run.no_block_events || run.no_downloads);
  // Service mode reads the other options too (and drops them later).
  auto service = parse({"run", "--backend", "windows", "--pipe", "x"});
  EXPECT_FALSE(std::get<RunArgs>(std::get<Command>(service)).console);
}

TEST(CommandLine, TrafficProbeSeconds) {
  auto seconds = [](std::vector<std::string> a) {
    return std::get<TrafficProbe>(std::get<Command>(parse(std::move(a)))).seconds;
  };
  EXPECT_EQ(seconds({"traffic-probe"}), 10U);
  EXPECT_EQ(seconds({"traffic-probe", "--seconds", "3"}), 3U);
  // A leading plus sign is accepted, a minus sign is not (see the error cases).
  EXPECT_EQ(seconds({"traffic-probe", "--seconds", "+7"}), 7U);
  // The largest 64-bit value, 2^64 - 1, joined to its option with an equals sign.
  EXPECT_EQ(seconds({"traffic-probe", "--seconds=18446744073709551615"}), 18446744073709551615ULL);
}

TEST(CommandLine, ErrorsEndWithStatusTwo) {
  // Among them: a value in the wrong case, a repeated flag, a flag given a value, an unknown short
  // option, a number one above the 64-bit range, two subcommands and an option that lacks its
  // value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"run", "--backend", "Memory"},
      {"run", "--console", "--console"},
      {"run", "--console=false"},
      {"run", "-c"},
      {"traffic-probe", "--seconds", "-1"},
      {"traffic-probe", "--seconds", "1.5"},
      {"traffic-probe", "--seconds", "18446744073709551616"},
      {"run", "traffic-probe"},
      {"serve"},
      {"run", "--pipe"},
  };
  for (const auto& args : cases) {
    auto o = parse(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // Checked before exit_of is used, so a command line that was wrongly accepted is shown instead
    // of ending in an exception.
    ASSERT_TRUE(std::holds_alternative<CliExit>(o)) << shown;
    EXPECT_EQ(exit_of(o).status, 2);
    EXPECT_FALSE(exit_of(o).text.empty());
  }
  // No argument at all: the help.
  EXPECT_NE(exit_of(parse({})).text.find("kesp background service"), std::string::npos);
}

TEST(CommandLine, HelpAndVersionEndWithStatusZero) {
  auto v = parse({"--version"});
  EXPECT_EQ(exit_of(v).status, 0);
  // The number is spelled out, so it has to follow core::api::kServerVersion.
  EXPECT_EQ(exit_of(v).text, "kesp-service 0.2.0\n");
  EXPECT_EQ(exit_of(parse({"-V"})).status, 0);

  auto h = parse({"run", "--help"});
  EXPECT_EQ(exit_of(h).status, 0);
  const std::string& text = exit_of(h).text;
  // Pieces are searched for one by one, which leaves the layout around them to CLI11.
  for (const char* part :
       {"--console", "BACKEND", "memory", "windows", "PIPE", "DATA_DIR", "--test-group",
        "Run in the foreground with logs on stderr (stop with Ctrl+C)",
        "Firewall backend (console mode only) [default: memory]",
        "Pipe name (console mode only) [default: kesp]",
        "In-memory firewall with three seeded foreign rules (development, tests)",
        "Windows Defender Firewall (COM API)",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one text over two lines
        "Do not download filter lists (with the memory backend `kesp dev list-content` supplies a "
        "list's content)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  auto probe = parse({"traffic-probe", "-h"});
  EXPECT_EQ(exit_of(probe).status, 0);
  // Help asked for after a subcommand is that subcommand's own.
  EXPECT_NE(exit_of(probe).text.find("How long to listen"), std::string::npos);
}

}  // namespace
}  // namespace kesp::service
