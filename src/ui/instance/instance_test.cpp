/*
 * Checks the parts of the instance logic that need no real pipe: names, messages, the request
 * queue, line collection and the start check. Tables and small inputs drive the pure functions,
 * and show messages are parsed back to prove that both directions agree. The start check runs
 * against a fake system that records each call, so a test can compare the steps taken, and their
 * order, as well as the outcome.
 */
#include "ui/instance/instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::instance {
namespace {

TEST(InstanceName, Table) {
  struct Case {
    std::string pipe;
    // None and empty differ: none becomes "user", while an empty name leaves the last part empty.
    std::optional<std::string> user;
    std::string name;
  };
  // Each replaced character gets its own '_', with no merging: in "J. Doe" the dot and the space
  // give "J__Doe".
  const std::vector<Case> cases = {
      {"kesp", "alice", "\\\\.\\pipe\\kesp-ui-kesp-alice"},
      {"kesp", std::nullopt, "\\\\.\\pipe\\kesp-ui-kesp-user"},
      {"kesp", "", "\\\\.\\pipe\\kesp-ui-kesp-"},
      {"kt", "J. Doe", "\\\\.\\pipe\\kesp-ui-kt-J__Doe"},
      {"my pipe", "a_b", "\\\\.\\pipe\\kesp-ui-my_pipe-a_b"},
      {"x.y-Z9", "B-2", "\\\\.\\pipe\\kesp-ui-x_y-Z9-B-2"},
      // One '_' per character, whatever its length in bytes.
      {"kesp", "J\xc3\xbcrgen\xe2\x82\xac", "\\\\.\\pipe\\kesp-ui-kesp-J_rgen_"},
      {"kesp", "a\\b/c:d", "\\\\.\\pipe\\kesp-ui-kesp-a_b_c_d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pipe_name_for(c.pipe, c.user), c.name) << c.pipe << " " << c.user.value_or("-");
  }
  // The text already in `out` must stay, since the function appends. The four-byte character
  // becomes one '_' and the space another, so "x" grows to "x__ok".
  std::string out = "x";
  sanitize_name_part("\xf0\x9f\x99\x82 ok", out);
  EXPECT_EQ(out, "x__ok");
}

TEST(InstanceName, UserFromTheEnvironment) {
  {
    const testing::ScopedEnv env("USERNAME", "bob.smith");
    EXPECT_EQ(pipe_name("other"), "\\\\.\\pipe\\kesp-ui-other-bob_smith");
  }
  {
    // With no value the name falls back to "user", unlike the empty user in the table above.
    const testing::ScopedEnv env("USERNAME", std::nullopt);
    EXPECT_EQ(pipe_name("kesp"), "\\\\.\\pipe\\kesp-ui-kesp-user");
  }
}

TEST(InstanceMessage, ShowMessage) {
  EXPECT_EQ(show_message(std::nullopt), "show\n");
  EXPECT_EQ(show_message(Page::Rules), "show rules\n");
  EXPECT_EQ(show_message(Page::Settings), "show settings\n");
  // Covers each page in kPages, so a page whose written name the parser does not know fails here:
  // it would come back as a request without a page.
  for (Page p : kPages) {
    EXPECT_EQ(parse_show(show_message(p)), ShowRequest{p});
  }
  EXPECT_EQ(parse_show(show_message(std::nullopt)), ShowRequest{});
}

TEST(InstanceMessage, ParseShowTable) {
  struct Case {
    std::string line;
    // std::nullopt means the line is no message at all; ShowRequest{} is a valid one that names no
    // page.
    std::optional<ShowRequest> want;
  };
  // Only the command is case-sensitive, and a space must follow it directly. So "show\trules" is
  // refused, while "show \t system \t" passes because its tab comes after that space. Trimming
  // turns "show    " into a plain "show".
  const std::vector<Case> cases = {
      {"show\n", ShowRequest{}},
      {"show", ShowRequest{}},
      {"show rules\n", ShowRequest{Page::Rules}},
      {"  show   Rules  \r\n", ShowRequest{Page::Rules}},
      {"show ALERTS", ShowRequest{Page::Alerts}},
      {"show \t system \t", ShowRequest{Page::System}},
      // An unknown name, or more words: the window is shown all the same.
      {"show nothing", ShowRequest{}},
      {"show rules now", ShowRequest{}},
      {"show    ", ShowRequest{}},
      // No message.
      {"Show rules", std::nullopt},
      {"SHOW", std::nullopt},
      {"show\trules", std::nullopt},
      {"shows", std::nullopt},
      {"showrules", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"hide", std::nullopt},
      {"x show", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_show(c.line), c.want) << c.line;
}

TEST(InstanceChannel, TakesWithoutWaiting) {
  ShowChannel channel;
  EXPECT_EQ(channel.try_take(), std::nullopt);
  EXPECT_EQ(channel.take_last(), std::nullopt);
  channel.send(ShowRequest{Page::Rules});
  channel.send(ShowRequest{});
  channel.send(ShowRequest{Page::Alerts});
  // try_take removes the oldest request, leaving the one without a page and Alerts. take_last then
  // returns Alerts and drops the other, so the queue ends up empty.
  EXPECT_EQ(channel.try_take(), ShowRequest{Page::Rules});
  // The tick acts on the last of what came since the last one.
  EXPECT_EQ(channel.take_last(), ShowRequest{Page::Alerts});
  EXPECT_EQ(channel.try_take(), std::nullopt);
}

TEST(InstanceLine, CollectsOneLineOf4KiBAtMost) {
  {
    LineCollector line;
    EXPECT_EQ(line.feed("sh"), LineCollector::State::More);
    EXPECT_EQ(line.feed("ow ru"), LineCollector::State::More);
    // The line may arrive in pieces. It keeps its line feed, and what follows in the same piece is
    // ignored, so one client gives one request at most.
    EXPECT_EQ(line.feed("les\nshow alerts\n"), LineCollector::State::Complete);
    EXPECT_EQ(line.line(), "show rules\n");
    EXPECT_EQ(request_of(line), ShowRequest{Page::Rules});
  }
  {
    // Up to the end of the input without a line feed.
    LineCollector line;
    line.feed("show audit");
    EXPECT_EQ(line.finish(), LineCollector::State::Complete);
    EXPECT_EQ(request_of(line), ShowRequest{Page::Audit});
  }
  {
    LineCollector line;
    // Exactly 4096 bytes are still allowed, and the line feed that ends them does not count
    // against the limit.
    EXPECT_EQ(line.feed(std::string(kMaxLineBytes, ' ')), LineCollector::State::More);
    EXPECT_EQ(line.feed("\n"), LineCollector::State::Complete);
  }
  {
    LineCollector line;
    // 4093 spaces and the four letters of "show" make 4097 bytes before the line feed, one too
    // many, even though the line feed comes in the same piece.
    EXPECT_EQ(line.feed(std::string(kMaxLineBytes - 3, ' ')), LineCollector::State::More);
    EXPECT_EQ(line.feed("show\n"), LineCollector::State::TooLong);
    // The end of the input must not turn an overlong line into a complete one.
    EXPECT_EQ(line.finish(), LineCollector::State::TooLong);
    EXPECT_EQ(request_of(line), std::nullopt);
  }
  {
    LineCollector line;
    // The byte 0xff cannot occur in UTF-8. The whole line is refused, not read as "show" with an
    // unknown page.
    line.feed("show \xff\n");
    EXPECT_EQ(request_of(line), std::nullopt);  // not UTF-8
  }
  {
    LineCollector line;
    // A collector still in the More state gives no request.
    EXPECT_EQ(request_of(line), std::nullopt);  // nothing yet
  }
}

// The start check with every system step replaced.
struct FakeSystem {
  // Unset means that creating the pipe succeeds; notify_result likewise starts out as success. A
  // test sets only the failure it is about.
  std::optional<CreateFailure> create_failure;
  std::expected<void, std::string> notify_result;
  std::vector<std::string> calls;

  struct NoListener final : Listener {};
  struct NoServer final : Server {};

  // The functions hold a pointer to this object, so it must outlive the ports and must not be
  // moved while they are in use.
  ClaimPorts ports() {
    ClaimPorts p;
    p.create =
        [this](std::string_view name) -> std::expected<std::unique_ptr<Listener>, CreateFailure> {
      calls.push_back("create " + std::string(name));
      if (create_failure) return std::unexpected(*create_failure);
      return std::make_unique<NoListener>();
    };
    p.notify = [this](std::string_view name, std::optional<Page> page) {
      // Records the message as it would be sent, line feed included.
      calls.push_back("notify " + std::string(name) + " " + show_message(page));
      return notify_result;
    };
    p.serve = [this](std::unique_ptr<Listener>, const std::shared_ptr<ShowChannel>&) {
      calls.emplace_back("serve");
      return std::make_unique<NoServer>();
    };
    return p;
  }
};

TEST(InstanceClaim, Outcomes) {
  const testing::ScopedEnv env("USERNAME", "u");
  const std::string name = "\\\\.\\pipe\\kesp-ui-kt-u";
  {
    FakeSystem sys;
    Claim c = claim("kt", StartRequest{false, Page::Rules}, sys.ports());
    EXPECT_EQ(c.kind, Claim::Kind::First);
    EXPECT_TRUE(c.receiver && c.server);
    // The pipe is created before it is served, and nobody is notified.
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"create " + name, "serve"}));
  }
  {
    // Taken: a show start hands its page over and ends.
    FakeSystem sys;
    sys.create_failure = CreateFailure{true, "Access is denied."};
    Claim c = claim("kt", StartRequest{false, Page::Alerts}, sys.ports());
    EXPECT_EQ(c.kind, Claim::Kind::Exit);
    // Without a server there is nothing to receive from, so the channel stays unset.
    EXPECT_FALSE(c.receiver);
    EXPECT_EQ(sys.calls,
              (std::vector<std::string>{"create " + name, "notify " + name + " show alerts\n"}));
  }
  {
    // Taken and a background start: nothing is sent.
    FakeSystem sys;
    sys.create_failure = CreateFailure{true, "Access is denied."};
    Claim c = claim("kt", StartRequest{true, Page::Alerts}, sys.ports());
    EXPECT_EQ(c.kind, Claim::Kind::Exit);
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"create " + name}));
  }
  {
    // The hand-over fails: this process runs on its own.
    FakeSystem sys;
    sys.create_failure = CreateFailure{true, "All pipe instances are busy."};
    // The two failures carry different texts to show which one the warning quotes: that of the
    // hand-over, not that of the creation.
    sys.notify_result = std::unexpected(std::string("The pipe is being closed."));
    Claim c = claim("kt", StartRequest{false, std::nullopt}, sys.ports());
    EXPECT_EQ(c.kind, Claim::Kind::RunAlone);
    EXPECT_FALSE(c.receiver);
    EXPECT_EQ(c.warning,
              "kesp-ui: single-instance check failed (The pipe is being closed.); starting "
              "anyway\n");
  }
  for (bool background : {false, true}) {
    // Any other failure to create the pipe is no running instance: start alone, quietly or not.
    FakeSystem sys;
    // With `taken` false there is no instance to ask, so the list of calls below must hold no
    // "notify".
    sys.create_failure = CreateFailure{false, "the socket path is too long"};
    Claim c = claim("kt", StartRequest{background, std::nullopt}, sys.ports());
    // Unlike with a taken name, a background start does not end here but runs alone too.
    EXPECT_EQ(c.kind, Claim::Kind::RunAlone) << background;
    EXPECT_FALSE(c.receiver);
    EXPECT_EQ(c.warning,
              "kesp-ui: cannot create the instance pipe (the socket path is too long); starting "
              "anyway\n");
    EXPECT_EQ(sys.calls, (std::vector<std::string>{"create " + name}));
  }
}

}  // namespace
}  // namespace kesp::ui::instance
