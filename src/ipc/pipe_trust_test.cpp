/*
 * Checks, with tables of made-up inputs and exact refusal texts, the rules that decide whether a
 * client accepts a pipe's folders and its server. check_folder_chain judges the folders from the
 * root down, check_peer_uid the uid of the serving process, and check_pipe_server the user of a
 * Windows server together with the owner of its pipe. No real folder, process or account is
 * consulted: the entries are written by hand and names() replaces the user lookup. In each table
 * an empty refusal means accepted, and any other text must match to the letter.
 */
#include "ipc/pipe_trust.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ipc {
namespace {

// A uid not listed gives nullopt, and the refusal then shows the bare number: 4242 reads "uid
// 4242", while 65534 reads "uid 65534 (nobody)". The name of uid 7 holds an escape byte, so that a
// test can see names escaped just as paths are.
std::optional<std::string> names(std::uint32_t uid) {
  if (uid == 0) return "root";
  if (uid == 1000) return "alice";
  if (uid == 65534) return "nobody";
  if (uid == 7) return "evil\x1b[2J";
  return std::nullopt;
}

// The mode holds only permission bits and the sticky bit, in octal; whether the entry is a folder
// at all travels apart, in `folder`, which only the link case sets to false.
FolderEntry dir(std::string path, std::uint32_t uid, std::uint32_t mode, bool folder = true) {
  return FolderEntry{std::move(path), uid, mode, folder};
}

// A chain is accepted when its entries are folders, owned by root or own_uid, and not writable by
// group or others unless sticky. Stickiness does not excuse a foreign owner: /shared has mode
// 01777 and is still refused for uid 65534. With own_uid 0 the two allowed owners are one, so the
// text ends at "not by root".
TEST(FolderChain, OwnersAndWritersAlongTheWay) {
  struct Case {
    const char* what;
    std::vector<FolderEntry> chain;
    std::uint32_t own_uid;
    std::string refusal;  // empty: accepted
  };
  const FolderEntry root = dir("/", 0, 0755);
  const FolderEntry tmp = dir("/tmp", 0, 01777);
  // /tmp with 01777 passes because of the sticky bit 01000, while /home with 0775 fails on the
  // group's write bit 0020 alone. The link carries 0777 as well but must be reported as "not a
  // folder", which fixes that the kind is judged before the mode. An empty chain is a refusal, not
  // a pass with nothing to object to.
  const Case cases[] = {
      {"own folder in sticky /tmp", {root, tmp, dir("/tmp/kesp-1000", 1000, 0700)}, 1000, ""},
      {"the runtime folder",
       {root, dir("/run", 0, 0755), dir("/run/user", 0, 0755), dir("/run/user/1000", 1000, 0700),
        dir("/run/user/1000/kesp", 1000, 0700)},
       1000,
       ""},
      {"root's service folder seen by a user",
       {root, dir("/run", 0, 0755), dir("/run/kesp", 0, 0755)},
       1000,
       ""},
      {"another user made the per-user folder first",
       {root, tmp, dir("/tmp/kesp-1000", 65534, 0700)},
       1000,
       "unsafe pipe folder '/tmp/kesp-1000': owned by uid 65534 (nobody), not by root or uid "
       "1000 (alice)"},
      {"root trusts only root",
       {root, tmp, dir("/tmp/x", 1000, 0700)},
       0,
       "unsafe pipe folder '/tmp/x': owned by uid 1000 (alice), not by root"},
      {"an owner without a name",
       {root, dir("/srv", 4242, 0755)},
       1000,
       "unsafe pipe folder '/srv': owned by uid 4242, not by root or uid 1000 (alice)"},
      {"a sticky folder of another user",
       {root, dir("/shared", 65534, 01777)},
       1000,
       "unsafe pipe folder '/shared': owned by uid 65534 (nobody), not by root or uid 1000 "
       "(alice)"},
      {"world-writable parent, not sticky",
       {root, tmp, dir("/tmp/open", 0, 0777), dir("/tmp/open/pipes", 0, 0755)},
       0,
       "unsafe pipe folder '/tmp/open': writable by other users and not sticky"},
      {"group-writable folder, not sticky",
       {root, dir("/home", 0, 0775)},
       1000,
       "unsafe pipe folder '/home': writable by other users and not sticky"},
      {"own folder that others may write to",
       {root, tmp, dir("/tmp/mine", 1000, 0777)},
       1000,
       "unsafe pipe folder '/tmp/mine': writable by other users and not sticky"},
      {"a link on the way",
       {root, dir("/var", 0, 0755), dir("/var/run", 0, 0777, false)},
       1000,
       "unsafe pipe folder '/var/run': not a folder"},
      {"the first fault is the one named",
       {root, dir("/a", 0, 0777), dir("/a/b", 65534, 0700)},
       1000,
       "unsafe pipe folder '/a': writable by other users and not sticky"},
      {"texts from outside are escaped",
       {root, dir("/x\x1b[1m", 7, 0700)},
       1000,
       "unsafe pipe folder '/x\\u{1b}[1m': owned by uid 7 (evil\\u{1b}[2J), not by root or uid "
       "1000 (alice)"},
      {"no folder at all", {}, 1000, "unsafe pipe folder '': no folder"},
  };
  for (const auto& c : cases) {
    auto got = check_folder_chain(c.chain, c.own_uid, names);
    if (c.refusal.empty()) {
      // googletest evaluates the streamed text only when the expectation fails, so error() is read
      // only when there is one.
      EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error();
    } else {
      // ASSERT leaves the test at once; going on would read error() from a result that holds none.
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.refusal) << c.what;
    }
  }
}

TEST(FolderChain, PrefixesFromTheRootDown) {
  using V = std::vector<std::string>;
  // The parentheses around V{...} keep the preprocessor from splitting the macro argument at the
  // commas inside the braces.
  EXPECT_EQ(folder_prefixes("/"), (V{"/"}));
  EXPECT_EQ(folder_prefixes("/tmp/kesp-1000"), (V{"/", "/tmp", "/tmp/kesp-1000"}));
  // Doubled and trailing slashes add no entry: the five parts that a plain split at '/' would give
  // come to three prefixes, with the root first.
  EXPECT_EQ(folder_prefixes("/a//b/"), (V{"/", "/a", "/a/b"}));
}

// The same pair of uids can go either way: peer 1000 with own 1000 passes when system_folder is
// false and is refused when it is true. In the system folder the refusal also names root alone, as
// it does for a client that is root itself.
TEST(PeerUid, RootOrTheClientItselfOutsideTheSystemFolder) {
  struct Case {
    std::uint32_t peer;
    std::uint32_t own;
    bool system_folder;
    std::string refusal;
  };
  const std::string p = "/tmp/kesp-1000/kesp";
  const Case cases[] = {
      {0, 1000, false, ""},
      {1000, 1000, false, ""},
      {0, 0, false, ""},
      {0, 1000, true, ""},
      {0, 0, true, ""},
      {65534, 1000, false,
       "the server of '/tmp/kesp-1000/kesp' runs as uid 65534 (nobody), not as root or uid 1000 "
       "(alice)"},
      {1000, 0, false, "the server of '/tmp/kesp-1000/kesp' runs as uid 1000 (alice), not as root"},
      // Only root's service listens in the system folder, even for its own user.
      {1000, 1000, true,
       "the server of '/tmp/kesp-1000/kesp' runs as uid 1000 (alice), not as root"},
      {4242, 1000, false,
       "the server of '/tmp/kesp-1000/kesp' runs as uid 4242, not as root or uid 1000 (alice)"},
  };
  for (const auto& c : cases) {
    auto got = check_peer_uid(p, c.peer, c.own, c.system_folder, names);
    if (c.refusal.empty()) {
      EXPECT_TRUE(got.has_value()) << c.peer << " " << c.own << " " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.peer << " " << c.own;
      EXPECT_EQ(got.error(), c.refusal);
    }
  }
}

// The four fields of an identity are the server process's user SID and account name, then the pipe
// owner's SID and account name; an empty one could not be read. One readable SID is enough to
// accept, but each one that is readable has to fit.
TEST(PipeServerIdentity, LocalSystemOrTheClientsOwnUser) {
  const std::string own = "S-1-5-21-1-2-3-1001";
  const std::string other = "S-1-5-21-1-2-3-1002";
  const std::string system(kLocalSystemSid);
  const std::string admins(kAdministratorsSid);
  const std::string path = "\\\\.\\pipe\\kesp";
  struct Case {
    const char* what;
    PipeServerIdentity server;
    std::string refusal;
  };
  // Administrators are accepted as the pipe's owner, not as proof of the user: with that owner and
  // a process of PC\bob the refusal speaks of the process. When both SIDs are foreign the owner is
  // the one reported, so the owner is judged first. A SID without an account name is shown bare.
  const Case cases[] = {
      {"the service, token readable", {system, "NT AUTHORITY\\SYSTEM", system, {}}, ""},
      // A plain user's program may not open the token of a LocalSystem process.
      {"the service, token unreadable", {{}, {}, system, {}}, ""},
      {"the service's pipe owned by Administrators", {{}, {}, admins, {}}, ""},
      {"console run of the same user", {own, "PC\\alice", own, {}}, ""},
      {"console run, owner unreadable", {own, {}, {}, {}}, ""},
      {"another user's server",
       {other, "PC\\bob", other, "PC\\bob"},
       "the pipe '\\\\.\\pipe\\kesp' is owned by PC\\bob (S-1-5-21-1-2-3-1002), not by "
       "LocalSystem, Administrators or PC\\alice (S-1-5-21-1-2-3-1001)"},
      {"another user's server, token unreadable",
       {{}, {}, other, {}},
       "the pipe '\\\\.\\pipe\\kesp' is owned by S-1-5-21-1-2-3-1002, not by LocalSystem, "
       "Administrators or PC\\alice (S-1-5-21-1-2-3-1001)"},
      {"an elevated process of another user",
       {other, "PC\\bob", admins, {}},
       "the server of '\\\\.\\pipe\\kesp' runs as PC\\bob (S-1-5-21-1-2-3-1002), not as "
       "LocalSystem or PC\\alice (S-1-5-21-1-2-3-1001)"},
      // A process id that names LocalSystem now does not hide a pipe another user made.
      {"a reused process id",
       {system, {}, other, {}},
       "the pipe '\\\\.\\pipe\\kesp' is owned by S-1-5-21-1-2-3-1002, not by LocalSystem, "
       "Administrators or PC\\alice (S-1-5-21-1-2-3-1001)"},
      {"nothing readable",
       {},
       "could not tell who serves '\\\\.\\pipe\\kesp': neither the server process's user nor the "
       "pipe's owner can be read"},
  };
  for (const auto& c : cases) {
    auto got = check_pipe_server(path, c.server, own, "PC\\alice");
    if (c.refusal.empty()) {
      EXPECT_TRUE(got.has_value()) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), c.refusal) << c.what;
    }
  }
}

}  // namespace
}  // namespace kesp::ipc
