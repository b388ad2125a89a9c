/*
 * Runs the probe against a scripted source and checks the text it writes, the waits it asks for
 * and the way it switches the source. Each test fills a FakeTraffic with batches, one per pass,
 * and calls probe, which collects the output as lines together with the recorded sleeps. rows_of
 * then cuts the table out of those lines. No test really waits, and several give their samples
 * distinct totals so that the sorted rows have a known order.
 */
#include "service/traffic_probe.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace kesp::service {
namespace {

using core::backend::DnsAnswer;
using core::backend::TrafficBatch;
using core::backend::TrafficSample;
using core::model::Protocol;

constexpr std::string_view kSession = "kesp-traffic-probe";
// Built from the same widths as the rows: a change to a column in table_line must be repeated here
// and in the offsets 32 and 63 used below.
constexpr std::string_view kHeader =
    "      SENT   RECEIVED OPEN  ACC PROTO LOCAL                    REMOTE (NAME)              "
    "              PROGRAM";

// Hands out one scripted batch per take and records how it was switched.
class FakeTraffic final : public core::backend::TrafficSource {
 public:
  std::deque<TrafficBatch> batches;
  // Holds failed attempts as well, since set_enabled records the call before it looks at
  // start_error.
  std::vector<bool> switched;
  int takes = 0;
  std::optional<core::api::KespError> start_error;

  core::backend::SourceStatus status() override { return {true, std::nullopt}; }
  TrafficBatch take_samples() override {
    ++takes;
    // A script shorter than the number of passes goes on with empty batches, so a test lists only
    // the passes that matter to it.
    if (batches.empty()) return {};
    auto next = std::move(batches.front());
    batches.pop_front();
    return next;
  }
  core::Status set_enabled(bool on) override {
    switched.push_back(on);
    // Only switching on can fail; switching off succeeds even with start_error set.
    if (on && start_error) return core::err(*start_error);
    return {};
  }
};

// Pid and local endpoint are the same in all samples, so keys differ by program, remote endpoint
// or protocol unless a test changes more. The opened and accepted counts are left for the test to
// set.
TrafficSample sample(std::optional<std::string> program, std::string remote,
                     std::uint16_t remote_port, std::uint64_t sent, std::uint64_t received = 0) {
  TrafficSample s;
  s.pid = 4242;
  s.program = std::move(program);
  s.protocol = Protocol::tcp();
  s.local_address = "10.0.0.5";
  s.local_port = 50000;
  s.remote_address = std::move(remote);
  s.remote_port = remote_port;
  s.sent = sent;
  s.received = received;
  return s;
}

struct Run {
  core::Status outcome;
  std::vector<std::string> lines;
  std::vector<std::chrono::seconds> sleeps;
};

// Runs the whole command once. The sleep function only notes the requested time, so a probe of 5
// seconds returns at once.
Run probe(FakeTraffic& source, std::uint64_t seconds) {
  std::ostringstream out;
  Run run;
  run.outcome = traffic_probe(source, seconds, kSession, out,
                              [&](std::chrono::seconds s) { run.sleeps.push_back(s); });
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  // getline drops the line ends, so a missing final newline would not show in run.lines; the raw
  // text is checked for it. A failed start writes nothing and is exempt.
  if (!out.str().empty()) {
    EXPECT_EQ(out.str().back(), '\n');
  }
  return run;
}

// The table's rows: everything between the header and the summary.
std::vector<std::string> rows_of(const Run& run) {
  // Without this check a failed run with no lines would form iterators outside the vector.
  if (run.lines.size() < 3) return {};
  // Skips the listening line and the header in front and the summary at the end; exactly three
  // lines therefore give an empty table.
  return {run.lines.begin() + 2, run.lines.end() - 1};
}

TEST(TrafficProbe, PassesListeningLineAndEmptyTable) {
  struct Case {
    std::uint64_t seconds;
    std::size_t passes;
  };
  // Zero seconds still makes one pass, while the listening line keeps the 0 that was asked for.
  for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.seconds);
    FakeTraffic source;
    auto run = probe(source, c.seconds);
    ASSERT_TRUE(run.outcome);
    // Compares the whole list, so both the number of waits and the length of each one second wait
    // are fixed.
    EXPECT_EQ(run.sleeps, std::vector<std::chrono::seconds>(c.passes, std::chrono::seconds(1)));
    EXPECT_EQ(source.takes, static_cast<int>(c.passes));
    EXPECT_EQ(source.switched, (std::vector<bool>{true, false}));
    ASSERT_EQ(run.lines.size(), 3U);
    EXPECT_EQ(run.lines[0], "listening for " + std::to_string(c.seconds) +
                                " s (session 'kesp-traffic-probe')\xE2\x80\xA6");
    EXPECT_EQ(run.lines[1], kHeader);
    EXPECT_EQ(run.lines[2], "0 endpoint pairs, 0 resolved addresses");
  }
}

// Fixes the exact text of a row that fits its columns and of one that does not. The first has a
// total of 58023 and the second of 1, which settles their order.
TEST(TrafficProbe, RowLayoutAndWidths) {
  FakeTraffic source;
  auto a = sample("C:\\Tools\\app.exe", "192.0.2.1", 443, 1234, 56789);
  a.opened = 3;
  a.accepted = 1;
  // A text longer than its column pushes the rest of the line right; nothing is cut.
  auto b = sample(std::nullopt, "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff", 8443, 1);
  // With its port this text is 31 characters in a column of 24, the remote one is 43 in a column
  // of 40, and "icmpv6" is 6 in a column of 5.
  b.local_address = "fe80::1234:5678:9abc:def0";
  b.protocol = Protocol::icmpv6();
  source.batches.push_back({{a, b}, {}});
  auto run = probe(source, 1);
  ASSERT_TRUE(run.outcome);
  EXPECT_EQ(rows_of(run),
            (std::vector<std::string>{
                "      1234      56789    3    1 tcp   10.0.0.5:50000           192.0.2.1:443    "
                "                        C:\\Tools\\app.exe",
                "         1          0    0    0 icmpv6 fe80::1234:5678:9abc:def0:50000 "
                "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff:8443 pid 4242",
            }));
}

TEST(TrafficProbe, KeysSeparateProgramsAndProtocols) {
  struct Case {
    Protocol protocol;
    std::string text;
  };
  // Numbers without a kind of their own must show up in the text, or two such protocols would fall
  // into one row.
  const std::vector<Case> protocols = {
      {Protocol::any(), "any"},
      {Protocol::tcp(), "tcp"},
      {Protocol::udp(), "udp"},
      {Protocol::icmpv4(), "icmpv4"},
      {Protocol::icmpv6(), "icmpv6"},
      {Protocol::from_ip_number(47), "other(47)"},
      {Protocol::from_ip_number(0), "other(0)"},
  };
  FakeTraffic source;
  TrafficBatch batch;
  // One endpoint pair for two programs and for a sample without program: three rows.
  batch.samples.push_back(sample("C:\\a.exe", "192.0.2.7", 80, 900));
  batch.samples.push_back(sample("C:\\b.exe", "192.0.2.7", 80, 800));
  batch.samples.push_back(sample(std::nullopt, "192.0.2.7", 80, 700));
  // Starts below the 700 of the last program sample and falls by one per protocol, so the protocol
  // rows follow the first three in the order of the list.
  std::uint64_t sent = 600;
  for (const auto& c : protocols) {
    auto s = sample("C:\\p.exe", "192.0.2.8", 1, sent--);
    s.protocol = c.protocol;
    batch.samples.push_back(s);
  }
  source.batches.push_back(batch);
  auto run = probe(source, 1);
  ASSERT_TRUE(run.outcome);
  const auto rows = rows_of(run);
  // Any two samples merged under one key would make this count smaller than 3 + 7 = 10.
  ASSERT_EQ(rows.size(), 3 + protocols.size());
  EXPECT_TRUE(rows[0].ends_with(" C:\\a.exe"));
  EXPECT_TRUE(rows[1].ends_with(" C:\\b.exe"));
  EXPECT_TRUE(rows[2].ends_with(" pid 4242"));
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    SCOPED_TRACE(protocols[i].text);
    // The protocol column starts at 32: 10 + 1 + 10 + 1 + 4 + 1 + 4 + 1. The extra space proves
    // that the text ends there, also for those longer than the column's 5.
    EXPECT_EQ(rows[3 + i].substr(32, protocols[i].text.size() + 1), protocols[i].text + " ");
  }
  EXPECT_EQ(run.lines.back(),
            std::to_string(3 + protocols.size()) + " endpoint pairs, 0 resolved addresses");
}

// Repeats one key within a batch and across batches, and sorts by sent and received together: big
// has sent nothing and still comes before small.
TEST(TrafficProbe, SumsAcrossPassesSortedByTotal) {
  FakeTraffic source;
  auto small = sample("C:\\small.exe", "192.0.2.1", 1, 10, 10);
  auto grows = sample("C:\\grows.exe", "192.0.2.2", 2, 5, 5);
  grows.opened = 1;
  auto big = sample("C:\\big.exe", "192.0.2.3", 3, 0, 25);
  // After this pass alone big leads with 25 while grows has 10, so the final order shows that
  // sorting uses the sums of all passes.
  source.batches.push_back({{small, grows, big}, {}});
  source.batches.push_back({{grows}, {}});
  source.batches.push_back({{grows, grows}, {}});
  auto run = probe(source, 3);
  ASSERT_TRUE(run.outcome);
  // grows: 4 x (5 + 5) = 40 > big 25 > small 20.
  EXPECT_EQ(rows_of(run),
            (std::vector<std::string>{
                "        20         20    4    0 tcp   10.0.0.5:50000           192.0.2.2:2      "
                "                        C:\\grows.exe",
                "         0         25    0    0 tcp   10.0.0.5:50000           192.0.2.3:3      "
                "                        C:\\big.exe",
                "        10         10    0    0 tcp   10.0.0.5:50000           192.0.2.1:1      "
                "                        C:\\small.exe",
            }));
}

// Feeds one key twice with values near the limit. Without saturation, sent would wrap to kMax - 3
// and received to kMax - 1.
TEST(TrafficProbe, SumsSaturateInsteadOfWrapping) {
  FakeTraffic source;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto huge = sample("C:\\huge.exe", "192.0.2.1", 1, kMax - 1, kMax);
  huge.opened = std::numeric_limits<std::uint32_t>::max();
  auto tiny = sample("C:\\tiny.exe", "192.0.2.2", 2, 1);
  source.batches.push_back({{huge, huge, tiny}, {}});
  auto run = probe(source, 1);
  ASSERT_TRUE(run.outcome);
  const auto rows = rows_of(run);
  ASSERT_EQ(rows.size(), 2U);
  // Twenty digits overflow the 10 wide columns, so these numbers stand unpadded with one space
  // between them. The accepted count is back at its normal width of 4.
  EXPECT_TRUE(rows[0].starts_with(std::to_string(kMax) + " " + std::to_string(kMax) + " " +
                                  std::to_string(std::numeric_limits<std::uint32_t>::max()) +
                                  "    0 tcp"))
      << rows[0];
  EXPECT_TRUE(rows[1].ends_with(" C:\\tiny.exe"));
}

TEST(TrafficProbe, FortyRowsAndASummaryOfAll) {
  FakeTraffic source;
  TrafficBatch batch;
  // The port makes each key distinct and equals the bytes sent, so the first column tells which
  // rows were kept; ports 1 to 5 fall out.
  for (std::uint16_t i = 1; i <= 45; ++i)
    batch.samples.push_back(sample("C:\\app.exe", "192.0.2.1", i, i));
  source.batches.push_back(batch);
  auto run = probe(source, 1);
  ASSERT_TRUE(run.outcome);
  const auto rows = rows_of(run);
  ASSERT_EQ(rows.size(), kProbeRowLimit);
  // The 40 largest, largest first: ports 45 down to 6.
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(rows[i].substr(0, 10),
              std::string(10 - std::to_string(45 - i).size(), ' ') + std::to_string(45 - i));
  // The limit cuts only the printing, not the count.
  EXPECT_EQ(run.lines.back(), "45 endpoint pairs, 0 resolved addresses");
}

// Covers a name for an IPv6 address, a name replaced by a later answer, an address without an
// answer, and an answer whose text includes a port.
TEST(TrafficProbe, RemoteNames) {
  FakeTraffic source;
  TrafficBatch first;
  first.samples = {sample("C:\\v6.exe", "2001:db8::1", 443, 400),
                   sample("C:\\twice.exe", "192.0.2.10", 443, 300),
                   sample("C:\\bare.exe", "192.0.2.99", 443, 200),
                   sample("C:\\port.exe", "192.0.2.20", 53, 100)};
  first.dns = {DnsAnswer{"old.example", {"192.0.2.10"}},
               DnsAnswer{"v6.example", {"2001:db8::1", "192.0.2.30"}},
               // Only the address is looked up, never the address with its port.
               DnsAnswer{"port.example", {"192.0.2.20:53"}}};
  source.batches.push_back(first);
  source.batches.push_back({{}, {DnsAnswer{"new.example", {"192.0.2.10"}}}});
  auto run = probe(source, 2);
  ASSERT_TRUE(run.outcome);
  const auto rows = rows_of(run);
  ASSERT_EQ(rows.size(), 4U);
  // The remote column: 40 wide from offset 63.
  const auto remote = [](const std::string& row) { return row.substr(63, 41); };
  const auto column = [](const std::string& text) {
    // The text must not exceed 41 characters, as the unsigned difference would wrap.
    return text + std::string(41 - text.size(), ' ');
  };
  EXPECT_EQ(remote(rows[0]), column("2001:db8::1:443 (v6.example)"));
  EXPECT_EQ(remote(rows[1]), column("192.0.2.10:443 (new.example)"));
  EXPECT_EQ(remote(rows[2]), column("192.0.2.99:443"));
  EXPECT_EQ(remote(rows[3]), column("192.0.2.20:53"));
  EXPECT_EQ(run.lines.back(), "4 endpoint pairs, 4 resolved addresses");
}

TEST(TrafficProbe, TextsFromOutsideCannotDriveTheTerminal) {
  FakeTraffic source;
  TrafficBatch batch;
  // Sends 2 and 1 bytes, so the path with the escape character is row 0 and the plain one row 1.
  batch.samples = {sample("C:\\evil\x1b[2J.exe", "192.0.2.1", 443, 2),
                   sample("C:\\Program Files\\\xC3\xA9t\xC3\xA9.exe", "192.0.2.2", 443, 1)};
  batch.dns = {DnsAnswer{"bad\x1b]0;owned\x07.example", {"192.0.2.1"}}};
  source.batches.push_back(batch);
  auto run = probe(source, 1);
  ASSERT_TRUE(run.outcome);
  const auto rows = rows_of(run);
  ASSERT_EQ(rows.size(), 2U);
  // Checks the whole row, which covers the program path and the DNS name together.
  for (const auto& row : rows) EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
  // Escaped characters appear as their hexadecimal code in braces, and the printable rest of the
  // name stays readable.
  EXPECT_NE(rows[0].find("(bad\\u{1b}]0;owned\\u{7}.example)"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("\\u{1b}[2J.exe"), std::string::npos) << rows[0];
  // A plain path keeps its backslashes and its letters.
  EXPECT_TRUE(rows[1].ends_with(" C:\\Program Files\\\xC3\xA9t\xC3\xA9.exe")) << rows[1];
}

TEST(TrafficProbe, FailingStartPrintsNothing) {
  FakeTraffic source;
  source.start_error = core::api::KespError(
      core::api::ErrorCode::Unsupported,
      "cannot start the ETW session: access denied (the network monitor needs administrator "
      "rights; the kesp service has them)");
  // A batch lies ready, so a probe that went on after the failure would have something to print.
  source.batches.push_back({{sample("C:\\a.exe", "192.0.2.1", 1, 1)}, {}});
  auto run = probe(source, 5);
  ASSERT_FALSE(run.outcome);
  EXPECT_EQ(run.outcome.error().code, core::api::ErrorCode::Unsupported);
  EXPECT_EQ(run.outcome.error().message, source.start_error->message);
  EXPECT_TRUE(run.lines.empty());
  EXPECT_TRUE(run.sleeps.empty());
  EXPECT_EQ(source.takes, 0);
  // One entry: the probe does not switch off a source that never started.
  EXPECT_EQ(source.switched, std::vector<bool>{true});
}

}  // namespace
}  // namespace kesp::service
