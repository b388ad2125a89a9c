// Saves that fail for real (a full disk, a folder the process may not write) and saves that are
// cut off by SIGKILL at random moments.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "core/json/codec.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/store/state_store.hpp"
#include "core/store/write_atomic.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::store {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  std::string out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// A state of about `hashes` file-hash entries and a tenth as many rules; `tag` makes two states
// differ throughout, so a mix of them can never pass as either.
model::State big_state(int hashes, const std::string& tag) {
  model::State s;
  s.settings.rule_group = tag;
  for (int i = 0; i < hashes; ++i) {
    model::FileHash h;
    h.path = "C:\\Program Files\\" + tag + "\\app" + std::to_string(i) + ".exe";
    h.size = static_cast<std::uint64_t>(i) * 4096;
    h.sha256 = std::string(64, tag[0]);
    h.checked_at = time::Timestamp::from_unix(1700000000 + i, 123456700);
    s.lists.file_hashes["c:\\program files\\" + tag + "\\app" + std::to_string(i) + ".exe"] = h;
  }
  for (int i = 0; i < hashes / 10; ++i) {
    model::ManagedRule r;
    r.id = uuid::Uuid::new_v4();
    r.spec.name = tag + " rule " + std::to_string(i);
    r.spec.program = "C:\\" + tag + "\\" + std::to_string(i) + ".exe";
    r.spec.protocol = model::Protocol::tcp();
    r.spec.remote_ports = "443";
    r.created_by = model::ClientRef{model::ClientKind::Cli, "kesp", 42};
    r.firewall_name = "kesp: " + r.spec.name;
    s.rules.push_back(std::move(r));
  }
  return s;
}

class StorePosixTest : public ::testing::Test {
 protected:
  core::testing::TempDir tmp_{"kesp-store-posix-"};
  const fs::path dir_ = tmp_.path();
};

// Runs `body` in a child process and returns its exit status (the child's limits and identity
// changes stay out of the test process).
template <class F>
int in_child(F body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(StorePosixTest, FullDiskKeepsThePreviousFile) {
  FileStore store(dir_);
  ASSERT_TRUE(store.save_state(model::State{}));
  const std::string before = slurp(dir_ / "state.json");

  // A file-size limit makes write() fail part-way just as a full disk does.
  const int rc = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      65536, 65536
    };
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
    auto r = store.save_state(big_state(2000, "a"));
    if (r) return 3;
    return r.error().message.starts_with("I/O error: File too large") ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(dir_ / "state.json"), before);
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
  EXPECT_TRUE(store.load_state());

  auto full = write_durable("/dev/full", "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message, "I/O error: No space left on device (os error 28)");
}

TEST_F(StorePosixTest, ReadOnlyFolderKeepsThePreviousFile) {
  FileStore store(dir_);
  ASSERT_TRUE(store.save_state(model::State{}));
  const std::string before = slurp(dir_ / "state.json");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const int rc = in_child([&] {
    // root ignores folder modes: act as an ordinary user.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    auto r = store.save_state(big_state(10, "b"));
    if (r) return 3;
    return r.error().message == "I/O error: Permission denied (os error 13)" ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(slurp(dir_ / "state.json"), before);
  EXPECT_FALSE(fs::exists(dir_ / "state.json.tmp"));
}

// What else can stand in a data file's place: none of it is opened to wait on or read as a
// document, each is said once, and a save puts a regular file back.
TEST_F(StorePosixTest, OtherThanFilesAreRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"link to a fifo",
       [](const fs::path& p) {
         const fs::path fifo = p.string() + ".target";
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
         fs::create_symlink(fifo, p);
       }},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(p.string().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, p.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       }},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      // Read as a record, emptied or written through, it would be another's file.
      {"link to a file",
       [](const fs::path& p) {
         const fs::path file = p.string() + ".target";
         std::ofstream(file) << "someone else's";
         fs::create_symlink(file, p);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<std::string> heard;
    os::set_not_regular_hook([&](std::string_view m) { heard.emplace_back(m); });
    c.make(dir_ / "state.json");
    c.make(dir_ / "alerts.json.tmp");
    c.make(dir_ / kFirewallIntentFile);
    // In a child with an alarm, so that a read that waits ends the child, not the test run.
    const int status = in_child([&] {
      ::alarm(60);
      // The intent record is refused, not waited on: the write it was for is refused with it.
      FileIntent intent(dir_);
      if (intent.load() || intent.note({{"kesp: a [1]"}, false, {}}, true) || intent.clear())
        return 7;
      heard.clear();
      FileStore store(dir_);
      for (int i = 0; i < 2; ++i) {
        auto loaded = store.load_state();
        if (loaded ||
            loaded.error().message.find("state.json is not a regular file") == std::string::npos)
          return 1;
      }
      if (heard != std::vector<std::string>{"skipped " + (dir_ / "state.json").string() +
                                            ": not a regular file"})
        return 2;
      // The temporary name is refused and cleared; the next save goes through.
      if (store.save_alerts({})) return 3;
      if (!store.save_alerts({})) return 4;
      if (!store.save_state(model::State{})) return 5;
      return store.load_state() ? 0 : 6;
    });
    os::set_not_regular_hook({});
    EXPECT_EQ(status, 0);
    for (const auto& name : {std::string(kFirewallIntentFile), std::string("state.json")}) {
      const fs::path target = dir_ / (name + ".target");
      if (fs::is_regular_file(target)) {
        EXPECT_EQ(slurp(target), "someone else's") << name;
      }
    }
  }
}

TEST_F(StorePosixTest, SigkillDuringSavesNeverLeavesAMix) {
  const model::State a = big_state(2000, "a");
  const model::State b = big_state(2000, "b");
  const std::string text_a = json::to_text(a, json::Layout::Pretty);
  const std::string text_b = json::to_text(b, json::Layout::Pretty);
  FileStore store(dir_);
  ASSERT_TRUE(store.save_state(a));

  // How long one save takes here, so the kills spread over every step of it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(store.save_state(b));
  ASSERT_TRUE(store.save_state(a));
  const auto per_save = (std::chrono::steady_clock::now() - t0) / 2;
  const auto max_delay = std::chrono::duration_cast<std::chrono::microseconds>(per_save * 3);

  std::mt19937 rng(20240501);
  std::uniform_int_distribution<long long> delay(0, std::max<long long>(max_delay.count(), 1000));
  int kills = 0;
  int caught_mid_save = 0;
  int saw_b = 0;
  // Slow builds land fewer kills mid-save: they get more rounds, up to a bound, before the bar
  // below is judged.
  for (int round = 0; round < 220 || ((caught_mid_save < 5 || saw_b < 5) && round < 1000);
       ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      FileStore child(dir_);
      // A first save of the document already on disk warms the child up, so the delays below
      // fall on saves in steady state.
      if (!child.save_state(a) || ::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (unsigned n = 0;; ++n) {
        if (!child.save_state((n % 2) ? a : b)) ::_exit(1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped on its own";
    ++kills;

    const std::string now = slurp(dir_ / "state.json");
    ASSERT_TRUE(now == text_a || now == text_b) << "round " << round << ": a mixed document";
    if (now == text_b) ++saw_b;
    auto loaded = store.load_state();
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(*loaded, now == text_a ? a : b);
    if (fs::exists(dir_ / "state.json.tmp")) ++caught_mid_save;

    ASSERT_TRUE(store.save_state(a));
    ASSERT_FALSE(fs::exists(dir_ / "state.json.tmp")) << "round " << round;
  }
  EXPECT_GE(kills, 200);
  // The kills must have hit saves in progress, or the test proves nothing. Slow builds
  // (sanitizers, small machines) land fewer kills mid-save, so the bar is low but not zero.
  EXPECT_GE(caught_mid_save, 5);
  EXPECT_GE(saw_b, 5);
  RecordProperty("kills", kills);
  RecordProperty("killed_mid_save", caught_mid_save);
  std::printf("kills %d, mid-save %d, new document found %d\n", kills, caught_mid_save, saw_b);
}

}  // namespace
}  // namespace kesp::core::store
