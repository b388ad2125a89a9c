/*
 * Tests how a run configuration is checked and how console arguments turn into one. A table of
 * configurations built by a small helper is compared with the exact error text from validate,
 * which pins both the rules and their precedence. A second test passes parsed arguments to
 * console_run_config and follows the backend, the flags and the directory into the result.
 */
#include "service/run_config.hpp"

#include <gtest/gtest.h>

#include "service/command_line.hpp"

namespace kesp::service {
namespace {

RunConfig config(BackendKind backend, bool data_dir, bool trust, std::string pipe = "kesp") {
  RunConfig c;
  c.pipe = std::move(pipe);
  c.backend = backend;
  if (data_dir) c.data_dir = "/var/lib/kesp";
  c.dev_trust_admin = trust;
  return c;
}

TEST(RunConfig, ChecksInOrderFirstFailureWins) {
  struct Case {
    RunConfig cfg;
    std::string message;  // empty: passes
  };
  // Rows that break two rules fix the order: Windows without a directory but with trust reports
  // the trust flag, and Windows without a directory and with an empty pipe reports the directory,
  // so the pipe name is checked last.
  const Case cases[] = {
      {config(BackendKind::Windows, false, true),
       "--dev-trust-admin is only allowed with --backend memory"},
      {config(BackendKind::Windows, true, true),
       "--dev-trust-admin is only allowed with --backend memory"},
      {config(BackendKind::Windows, false, false), "the windows backend needs a data directory"},
      {config(BackendKind::Windows, false, false, ""),
       "the windows backend needs a data directory"},
      {config(BackendKind::Memory, false, false, ""), "invalid pipe name ''"},
      {config(BackendKind::Memory, false, false, "a\\b"), "invalid pipe name 'a\\b'"},
      {config(BackendKind::Memory, false, false, "a/b"), "invalid pipe name 'a/b'"},
      {config(BackendKind::Memory, false, false, ".."), "invalid pipe name '..'"},
      {config(BackendKind::Memory, false, false, "kesp-dev"), ""},
      {config(BackendKind::Memory, false, true), ""},
      {config(BackendKind::Windows, true, false), ""},
  };
  for (const auto& c : cases) {
    auto st = c.cfg.validate();
    if (c.message.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message;
    } else {
      ASSERT_FALSE(st.has_value()) << c.message;
      EXPECT_EQ(st.error().message, c.message);
    }
  }
}

TEST(RunConfig, ConsoleRunTakesTheStandardDirectoryOnlyForTheWindowsBackend) {
  RunArgs args;
  auto memory = console_run_config(args, "/std", false);
  // The standard directory is offered here too, yet the memory backend must leave the field unset.
  EXPECT_FALSE(memory.data_dir);
  EXPECT_EQ(memory.pipe, "kesp");
  EXPECT_TRUE(memory.block_events);
  EXPECT_TRUE(memory.downloads);

  args.backend = BackendKind::Windows;
  // The arguments are negative and the configuration positive, so true here must come out as
  // false.
  args.no_block_events = true;
  args.no_downloads = true;
  args.test_group = true;
  auto windows = console_run_config(args, "/std", true);
  EXPECT_EQ(windows.data_dir, std::filesystem::path("/std"));
  EXPECT_TRUE(windows.elevated);
  EXPECT_TRUE(windows.test_group);
  EXPECT_FALSE(windows.block_events);
  EXPECT_FALSE(windows.downloads);
  EXPECT_TRUE(windows.validate());

  // A directory given by the user wins over the standard one.
  args.data_dir = "/mine";
  EXPECT_EQ(console_run_config(args, "/std", true).data_dir, std::filesystem::path("/mine"));
}

}  // namespace
}  // namespace kesp::service
