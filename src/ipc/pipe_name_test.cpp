/*
 * Checks the name rule, the choice of folders and the order in which clients try them. The folder
 * tests use hand-built PipeEnv records, so their results do not depend on who runs them; the path
 * test goes through the real environment and therefore expects less of its result.
 */
#include "ipc/pipe_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/value.hpp"

namespace kesp::ipc {
namespace {

PipeEnv env(std::optional<std::string> override_dir, std::optional<std::string> runtime_dir,
            bool root, unsigned long uid) {
  return PipeEnv{std::move(override_dir), std::move(runtime_dir), root, uid};
}

TEST(PipeName, AcceptsPortableNames) {
  // "x." shows that a dot is refused just at the front, and 200 characters is the longest length
  // allowed.
  const std::string names[] = {"kesp", "kesp-dev", "a", "A.b_c-9", "x.", std::string(200, 'n')};
  for (const auto& name : names) {
    EXPECT_TRUE(validate_pipe_name(name).has_value()) << name;
  }
}

TEST(PipeName, RefusesNamesThatAreNoSinglePathComponent) {
  // The 201 characters are one past the limit. The last name needs its explicit length of 3: built
  // from the literal alone it would end at the zero byte and become "a", which is valid.
  const std::string cases[] = {"",
                               "a\\b",
                               "a/b",
                               "..",
                               ".hidden",
                               "a b",
                               "a\nb",
                               "k\xc3\xa9sp",
                               "a:b",
                               "a*",
                               std::string(201, 'n'),
                               std::string("a\0b", 3)};
  for (const auto& name : cases) {
    auto st = validate_pipe_name(name);
    ASSERT_FALSE(st.has_value()) << name;
    EXPECT_EQ(st.error().code, core::api::ErrorCode::InvalidArgument);
    // Callers can tell from the details which argument was refused, so the field name is checked
    // along with the code.
    EXPECT_EQ(st.error().details["field"], "pipe");
  }
  // The name holds a single backslash, and the message shows it undoubled because printable
  // characters are not escaped.
  EXPECT_EQ(validate_pipe_name("a\\b").error().message, "invalid pipe name 'a\\b'");
  EXPECT_EQ(validate_pipe_name("").error().message, "invalid pipe name ''");
  // Escaping the ESC character is enough to disarm the terminal sequence; the printable "[2J"
  // after it stays readable.
  EXPECT_EQ(validate_pipe_name("a\x1b[2Jb").error().message, "invalid pipe name 'a\\u{1b}[2Jb'");
  // A bidi override would turn the rest of the message around on a terminal.
  EXPECT_EQ(validate_pipe_name("a\u202eb").error().message, "invalid pipe name 'a\\u{202e}b'");
}

TEST(PipeDirs, ServerFolderByPrivilegeAndEnvironment) {
  EXPECT_EQ(server_pipe_dir(env(std::nullopt, std::nullopt, true, 0)), "/run/kesp");
  EXPECT_EQ(server_pipe_dir(env(std::nullopt, "/run/user/1000", false, 1000)),
            "/run/user/1000/kesp");
  // A trailing slash must not lead to a doubled one in the path.
  EXPECT_EQ(server_pipe_dir(env(std::nullopt, "/run/user/1000/", false, 1000)),
            "/run/user/1000/kesp");
  // A relative runtime folder would depend on the working directory: not used.
  EXPECT_EQ(server_pipe_dir(env(std::nullopt, "rel", false, 1000)), "/tmp/kesp-1000");
  EXPECT_EQ(server_pipe_dir(env(std::nullopt, std::nullopt, false, 1000)), "/tmp/kesp-1000");
  // The override wins even for root, whereas a runtime folder, as in the next case, does not move
  // root away from the system folder.
  EXPECT_EQ(server_pipe_dir(env("/x/y", std::nullopt, true, 0)), "/x/y");
  EXPECT_EQ(server_pipe_dir(env(std::nullopt, "/run/user/0", true, 0)), "/run/kesp");
}

TEST(PipeDirs, ClientsTryTheSystemFolderFirst) {
  using V = std::vector<std::string>;
  EXPECT_EQ(client_pipe_dirs(env(std::nullopt, std::nullopt, false, 1000)),
            (V{"/run/kesp", "/tmp/kesp-1000"}));
  EXPECT_EQ(client_pipe_dirs(env(std::nullopt, "/run/user/7", false, 7)),
            (V{"/run/kesp", "/run/user/7/kesp"}));
  // Root's own folder is the system folder, so it must be listed once and not tried twice.
  EXPECT_EQ(client_pipe_dirs(env(std::nullopt, std::nullopt, true, 0)), (V{"/run/kesp"}));
  // An override replaces the whole list, the system folder included.
  EXPECT_EQ(client_pipe_dirs(env("/o", std::nullopt, false, 1)), (V{"/o"}));
}

TEST(PipePaths, ValidateBeforeResolving) {
  // Refused for its leading dot, before a folder is joined to it.
  EXPECT_FALSE(server_pipe_path("../etc").has_value());
  EXPECT_FALSE(client_pipe_paths("a/b").has_value());
  auto p = server_pipe_path("kesp-t");
  ASSERT_TRUE(p.has_value());
  // The folder depends on the user and environment running the test, so just the end of the path
  // is compared.
  EXPECT_TRUE(p->ends_with("kesp-t"));
}

}  // namespace
}  // namespace kesp::ipc
