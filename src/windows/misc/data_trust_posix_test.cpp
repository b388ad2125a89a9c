// The start's look at a data folder that another user made first (tests run as root; the other
// user is uid 65534).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/testing/temp_dir.hpp"
#include "windows/misc/data_trust.hpp"
#include "windows/misc/misc.hpp"
#include "windows/misc/posix_acl.hpp"
#include "windows/misc/testing/acl_bytes.hpp"

namespace kesp::windows::misc {
namespace {

namespace fs = std::filesystem;

// Passed as both user and group id when a test hands an entry over. Entries made without it belong
// to uid 0, which counts as the service's own here because the tests run as root.
constexpr uid_t kOther = 65534;

// The temporary stream closes at the end of its statement, so the text is on disk before mode and
// owner change. The explicit chmod makes the mode independent of the umask. Missing parents are
// created with root as owner, so a test that wants another mode or owner on a parent calls
// folder() for it. A failed ASSERT leaves this helper, not the test that called it.
void put(const fs::path& p, const std::string& text, mode_t mode = 0644, uid_t owner = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
}

// Works on a folder that already exists as well, since create_directories accepts one; mode and
// owner are then set anew.
void folder(const fs::path& p, mode_t mode = 0755, uid_t owner = 0) {
  fs::create_directories(p);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
}

// Gives the first line without its newline. A missing file reads as an empty string, so comparing
// with a non-empty text also proves that the file is there.
std::string slurp(const fs::path& p) {
  std::string line;
  std::getline(std::ifstream(p), line);
  return line;
}

class DataTrustPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root the lchown to another uid would fail. A skip in SetUp keeps the test body from
    // running at all.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    folder(dir_);
  }
  // Must stay declared before dir_, which is built from its path during construction.
  core::testing::TempDir tmp_{"kesp-trust-"};
  const fs::path dir_ = tmp_.path() / "kesp";
};

// Lays out one entry for each reason to distrust, mixed with entries that must stay, then compares
// the whole result. Where a folder itself is acceptable, only the bad file inside it may go:
// lists/feodo.txt moves while lists/mine.txt stays.
TEST_F(DataTrustPosixTest, WhatAnotherAccountCouldChangeIsMovedAsideAndTheRestStays) {
  const fs::path outside = tmp_.path() / "roots-file";
  put(outside, "root's own\n");
  put(dir_ / "state.json", R"({"settings":{"mcp_write_enabled":true}})", 0644, kOther);
  put(dir_ / "alerts.json", "[]", 0666);
  // The link and its target both belong to root, so being a link is the sole reason to move it.
  // The target lies outside the data folder and is read again below to show that it was not
  // touched.
  fs::create_symlink(outside, dir_ / "firewall-intent.jsonl");
  // Owner and mode are fine here, so only the kind is wrong: this name must be a file. It has
  // content to show that a filled folder is moved too.
  folder(dir_ / "reset-request.json");
  put(dir_ / "reset-request.json" / "keep", "x");
  // Anyone may write in this folder, so it is expected to move as a whole: the result names
  // "audit" and has no separate entry for the root-owned file inside.
  folder(dir_ / "audit", 0777);
  put(dir_ / "audit" / "2025-03-01.jsonl", "{}\n");
  folder(dir_ / "lists");
  put(dir_ / "lists" / "feodo.txt", "1.1.1.1\n", 0644, kOther);
  put(dir_ / "lists" / "mine.txt", "203.0.113.0/24\n");
  folder(dir_ / "blocked");
  put(dir_ / "blocked" / "2025-03-01.jsonl", "{}\n");
  // Both names now share one inode with a link count of 2, and the outer name could be used to
  // change the content. The count is part of the expected reason text.
  fs::create_hard_link(dir_ / "blocked" / "2025-03-01.jsonl", tmp_.path() / "second-name");
  folder(dir_ / "monitor");
  put(dir_ / "monitor" / "usage-2025-03-01.json", "{}");
  put(dir_ / "secret.key", std::string(32, 'k'), 0600);
  // This occupies the very name under which set-aside entries are kept. It has to make room first
  // and ends up inside its successor, as untrusted/S/untrusted.
  folder(dir_ / "untrusted", 0777, kOther);
  put(dir_ / "untrusted" / "planted", "x", 0644, kOther);

  auto moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved) << moved.error().message;
  std::map<std::string, std::string> got;
  for (const auto& m : *moved) {
    EXPECT_EQ(m.kept_as, "untrusted/S/" + m.entry);
    got[m.entry] = m.reason;
  }
  const std::map<std::string, std::string> want = {
      {"untrusted", "owned by another account"},
      {"state.json", "owned by another account"},
      {"alerts.json", "writable by other accounts"},
      {"firewall-intent.jsonl", "a link"},
      {"reset-request.json", "a folder where a file belongs"},
      {"audit", "writable by other accounts"},
      {"lists/feodo.txt", "owned by another account"},
      {"blocked/2025-03-01.jsonl", "a file with 2 hard links"},
  };
  // Comparing whole maps also fails on an entry that was moved without being listed here, such as
  // secret.key.
  EXPECT_EQ(got, want);

  EXPECT_EQ(slurp(outside), "root's own");
  // The link itself was moved, neither followed nor replaced by a copy of its target.
  EXPECT_TRUE(fs::is_symlink(dir_ / "untrusted" / "S" / "firewall-intent.jsonl"));
  EXPECT_EQ(slurp(dir_ / "untrusted" / "S" / "untrusted" / "planted"), "x");
  EXPECT_EQ(slurp(dir_ / "untrusted" / "S" / "lists" / "feodo.txt"), "1.1.1.1");
  for (const char* kept : {"lists/mine.txt", "monitor/usage-2025-03-01.json", "secret.key"})
    EXPECT_TRUE(fs::is_regular_file(dir_ / kept)) << kept;
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "untrusted").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0U);
  // The new "untrusted" is root's and closed to others, so the previous owner can no longer reach
  // what was put aside in it. The mask keeps the permission bits along with setuid, setgid and
  // sticky, and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0700U);

  // What is left is the service's own: a second look moves nothing, and a later find gets a
  // folder of its own.
  moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->empty());
  // The lists folder stayed in place, so the same name can turn up again. untrusted/S already
  // holds a lists/feodo.txt from the first look, which a second move to the same place would hit.
  put(dir_ / "lists" / "feodo.txt", "9.9.9.9\n", 0644, kOther);
  moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 1U);
  // The suffix is 2 although this is the third look with the stamp "S": the look that moved
  // nothing used up no name.
  EXPECT_EQ((*moved)[0].kept_as, "untrusted/S-2/lists/feodo.txt");
}

// An empty folder holds nothing to distrust, so create_data_dir keeps it and corrects owner and
// mode: uid 65534 with 0777 becomes uid 0 with 0755.
TEST_F(DataTrustPosixTest, AFolderAnotherUserMadeEmptyIsTakenOver) {
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  auto moved = create_data_dir(dir_);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(moved->empty());
  struct stat st {};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0U);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  // An iterator equal to the end iterator means an empty folder, so no "untrusted" is created when
  // there is nothing to put in it.
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator());
}

// The first three candidates for the temporary name are taken, so the search must go on past them
// without overwriting one or stopping with an error.
TEST_F(DataTrustPosixTest, NamesPlantedWhereTheUntrustedFolderStepsAsideArePassedOver) {
  // Another user's "untrusted", and the names it would step aside to, each taken: a folder, a
  // file, and a folder with something in it.
  put(dir_ / "untrusted", "planted", 0644, kOther);
  folder(dir_ / "untrusted.S", 0777, kOther);
  put(dir_ / "untrusted.S-2", "x", 0644, kOther);
  folder(dir_ / "untrusted.S-3", 0777, kOther);
  put(dir_ / "untrusted.S-3" / "inside", "x", 0644, kOther);

  auto moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved) << moved.error().message;
  std::map<std::string, std::string> got;
  for (const auto& m : *moved) got[m.entry] = m.kept_as;
  // The planted names are untrusted entries themselves, so they are moved like the rest and keep
  // their own names below untrusted/S.
  const std::map<std::string, std::string> want = {
      {"untrusted", "untrusted/S/untrusted"},
      {"untrusted.S", "untrusted/S/untrusted.S"},
      {"untrusted.S-2", "untrusted/S/untrusted.S-2"},
      {"untrusted.S-3", "untrusted/S/untrusted.S-3"},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(slurp(dir_ / "untrusted" / "S" / "untrusted"), "planted");
  EXPECT_EQ(slurp(dir_ / "untrusted" / "S" / "untrusted.S-3" / "inside"), "x");
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(dir_)) top.push_back(e.path().filename());
  // The temporary name used while stepping aside must be gone as well; otherwise a second entry
  // would show up here.
  EXPECT_EQ(top, std::vector<std::string>{"untrusted"});
}

// An opened TrustDir stands for the folder itself, not for its path. The rename takes the opened
// folder to "away" and a different one appears under the old path; the look has to follow the
// first.
TEST_F(DataTrustPosixTest, AFolderPutInPlaceOfTheOpenedOneIsNotLookedAt) {
  put(dir_ / "state.json", "{}", 0644, kOther);
  auto opened = TrustDir::open(dir_);
  ASSERT_TRUE(opened) << opened.error().message;
  const fs::path away = tmp_.path() / "away";
  fs::rename(dir_, away);
  folder(dir_, 0777, kOther);
  put(dir_ / "planted", "x", 0644, kOther);

  // This overload takes the opened folder, where the other tests pass a path that is resolved
  // during the call.
  auto moved = set_aside_untrusted(*opened, "S");
  ASSERT_TRUE(moved) << moved.error().message;
  ASSERT_EQ(moved->size(), 1U);
  EXPECT_EQ((*moved)[0].entry, "state.json");
  EXPECT_TRUE(fs::is_regular_file(away / "untrusted" / "S" / "state.json"));
  // The replacement folder keeps its planted file and gets no "untrusted", so neither the search
  // nor the move went back to the path.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "planted"));
  EXPECT_FALSE(fs::exists(dir_ / "untrusted"));
}

// Checks the record that outlives a start. Moves stay listed as unreported across looks until
// set_asides_reported is called, and lines that match no finished move are left out.
TEST_F(DataTrustPosixTest, WhatALookCutOffMovedIsToldByTheNextUntilMarkedTold) {
  put(dir_ / "state.json", "{}", 0644, kOther);
  folder(dir_ / "lists");
  put(dir_ / "lists" / "feodo.txt", "1.1.1.1\n", 0666);
  // A record line separates its fields with a tab, so a name holding a tab and a backslash must be
  // written in a form that gives back exactly this name.
  put(dir_ / "odd\tname\\x", "x", 0644, kOther);
  auto first = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(first->size(), 3U);
  // A look cut off between noting an entry and moving it, and one cut off mid-line.
  {
    // Appends to the record of the first look. The secret.key line is complete, but no such entry
    // was ever moved into untrusted/S, so it must not be reported. The alerts.json line lacks its
    // second half and its newline.
    std::ofstream record(dir_ / "untrusted" / "S.unreported", std::ios::app);
    record << "secret.key\towned by another account\nalerts.json\towned";
  }
  // Now alerts.json really exists and is moved by the second look. It must be told once, with the
  // S-2 place and the full reason, not from the broken line.
  put(dir_ / "alerts.json", "[]", 0644, kOther);
  auto second = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(second->size(), 1U);

  auto opened = TrustDir::open(dir_);
  ASSERT_TRUE(opened);
  auto untold = unreported_set_asides(*opened);
  ASSERT_TRUE(untold) << untold.error().message;
  std::map<std::string, std::string> got;
  for (const auto& m : *untold) got[m.entry] = m.kept_as + " (" + m.reason + ")";
  const std::map<std::string, std::string> want = {
      {"state.json", "untrusted/S/state.json (owned by another account)"},
      {"lists/feodo.txt", "untrusted/S/lists/feodo.txt (writable by other accounts)"},
      {"odd\tname\\x", "untrusted/S/odd\tname\\x (owned by another account)"},
      {"alerts.json", "untrusted/S-2/alerts.json (owned by another account)"},
  };
  EXPECT_EQ(got, want);

  // Marking takes the list just read. Afterwards the same opened folder yields nothing, while
  // S.list and S-2.list remain beside the kept entries.
  ASSERT_TRUE(set_asides_reported(dir_, *untold));
  untold = unreported_set_asides(*opened);
  ASSERT_TRUE(untold);
  EXPECT_TRUE(untold->empty());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "untrusted" / "S.list"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "untrusted" / "S-2.list"));
}

// Only the ACL differs between the cases, since put() and folder() give root as owner and no write
// for others. Read alone (4) or read with search (5) leaves an entry trusted.
TEST_F(DataTrustPosixTest, AnAclThatLetsOthersWriteIsNotTrusted) {
  using fixture::acl_granting;
  struct Case {
    const char* what;
    const char* attribute;
    std::string value;
    bool folder;
    bool trusted;
  };
  const Case cases[] = {
      {"a file others may write by its ACL", kAccessAcl, acl_granting(kOther), false, false},
      {"a file others may read by its ACL", kAccessAcl, acl_granting(kOther, 4), false, true},
      {"a folder others may write by its ACL", kAccessAcl, acl_granting(kOther), true, false},
      {"a folder that hands write down to what is made in it", kDefaultAcl, acl_granting(kOther),
       true, false},
      {"a folder that hands reading down", kDefaultAcl, acl_granting(kOther, 5), true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path p = dir_ / std::to_string(n++);
    if (c.folder) {
      folder(p);
    } else {
      put(p, "x");
    }
    // A default ACL can be set on a folder only, so the cases with kDefaultAcl have folder set to
    // true.
    ASSERT_EQ(::setxattr(p.c_str(), c.attribute, c.value.data(), c.value.size(), 0), 0);
    auto facts = entry_facts(p);
    ASSERT_TRUE(facts) << facts.error().message;
    EXPECT_EQ(!facts->writable_by_others, c.trusted);
    // Asks again through an opened folder: looking up by path and by name within a TrustDir must
    // give the same verdict.
    auto opened = TrustDir::open(dir_);
    ASSERT_TRUE(opened);
    auto through = opened->facts(p.filename());
    ASSERT_TRUE(through);
    EXPECT_EQ(!through->writable_by_others, c.trusted);
  }
}

// Changing owner and mode would not be enough: a default ACL left on the folder would give the
// other user access to what is created in it later.
TEST_F(DataTrustPosixTest, TheTakeoverRemovesTheAclsOfTheFolder) {
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0);
  for (const char* attribute : {kAccessAcl, kDefaultAcl}) {
    const std::string value = fixture::acl_granting(kOther);
    ASSERT_EQ(::setxattr(dir_.c_str(), attribute, value.data(), value.size(), 0), 0);
  }
  auto moved = create_data_dir(dir_);
  ASSERT_TRUE(moved) << moved.error().message;
  // With a size of 0 getxattr returns the length of the value, or -1 when the attribute is absent,
  // so a negative result means that the ACL is gone.
  for (const char* attribute : {kAccessAcl, kDefaultAcl})
    EXPECT_LT(::getxattr(dir_.c_str(), attribute, nullptr, 0), 0) << attribute;
  // What the service makes in it afterwards is its own alone.
  fs::create_directories(dir_ / "audit");
  EXPECT_LT(::getxattr((dir_ / "audit").c_str(), kAccessAcl, nullptr, 0), 0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "audit").c_str(), &st), 0);
  // create_directories asks for 0777; the usual umask of 022 leaves 0755. An inherited default ACL
  // would have taken the place of the umask.
  EXPECT_EQ(st.st_mode & 07777, 0755U);
}

// Each case puts the data folder below one parent and varies that parent alone. A sticky folder
// passes although anyone may add to it, because there a user can rename or delete only entries of
// their own.
TEST_F(DataTrustPosixTest, AWayToTheFolderThatAnotherUserMayChangeIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    bool link;            // the way goes through a link of `owner` to a folder of root
    const char* refusal;  // nullptr: taken
  };
  const Case cases[] = {
      {"a sticky folder anyone may add to", 01777, 0, false, nullptr},
      {"a folder of root only", 0755, 0, false, nullptr},
      {"a folder anyone may write", 0777, 0, false,
       "writable by other users and not sticky; make it writable by root alone (chmod go-w) or "
       "sticky (chmod +t)"},
      {"a folder its group may write", 0775, 0, false, "writable by other users and not sticky"},
      {"a folder of another user", 0755, kOther, false,
       "owned by uid 65534 (nobody), not by root; give it to root (chown root) or use another "
       "data folder"},
      {"a link of another user", 0755, kOther, true, "a link owned by uid 65534 (nobody)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path parent = tmp_.path() / ("parent-" + std::to_string(n++));
    fs::path way = parent;
    // In the link case the parent belongs to root, so the link is the one thing left to refuse.
    folder(parent, c.mode, c.link ? 0 : c.owner);
    if (c.link) {
      // n has already moved on: the sixth case makes parent-5 and link-6. The names differ, but
      // both are unique.
      way = tmp_.path() / ("link-" + std::to_string(n));
      fs::create_symlink(parent, way);
      ASSERT_EQ(::lchown(way.c_str(), c.owner, c.owner), 0);
    }
    const fs::path data = way / "kesp";
    auto made = create_data_dir(data);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(made) << made.error().message;
      continue;
    }
    ASSERT_FALSE(made);
    // The message has to name the entry that is at fault, which is the link and not the folder it
    // leads to.
    const std::string refused = c.link ? way.string() : parent.string();
    // rfind with position 0 can match at the start only, so this checks how the message begins.
    EXPECT_EQ(made.error().message.rfind(
                  "unsafe data folder '" + data.string() + "': '" + refused + "' above it is ", 0),
              0U)
        << made.error().message;
    EXPECT_NE(made.error().message.find(c.refusal), std::string::npos) << made.error().message;
    // The way is checked before anything is created, so a refusal leaves no half-made folder
    // behind.
    EXPECT_FALSE(fs::exists(parent / "kesp"));
  }
}

}  // namespace
}  // namespace kesp::windows::misc
