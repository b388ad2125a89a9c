/*
 * Feeds hand-made samples and DNS answers to a Monitor and checks the tables it keeps and the
 * documents it stores. An intake updates the day's connection table, the hourly rows and the live
 * series; compaction folds old hours into daily rows; a flush writes the dirty days and a load
 * reads documents back. Times are passed in, so no case waits for a clock. The tests also set the
 * monitor's public tables directly, and use a store that fails on request, to reach states that
 * are hard to bring about otherwise.
 */
#include "core/monitor/monitor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kesp::core::monitor {
namespace {

using model::Protocol;
using model::TrafficSample;
using time::Timestamp;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// A sample with readable defaults; designated initialisers change what a test is about.
struct S {
  std::uint32_t pid = 100;
  std::optional<std::string> program = std::string("C:\\Apps\\web.exe");
  Protocol protocol = Protocol::tcp();
  std::uint16_t local_port = 50000;
  std::string remote = "203.0.113.7";
  std::uint16_t remote_port = 443;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t opened = 0;
  std::uint32_t accepted = 0;

  // Implicit because the range constructor in samples() and braces such as {udp, udp} turn each S
  // into a TrafficSample without a call at the place of use.
  operator TrafficSample() const {  // NOLINT(google-explicit-constructor)
    TrafficSample s;
    s.pid = pid;
    s.program = program;
    s.protocol = protocol;
    s.local_port = local_port;
    s.remote_address = remote;
    s.remote_port = remote_port;
    s.sent = sent;
    s.received = received;
    s.opened = opened;
    s.accepted = accepted;
    return s;
  }
};

// Half past ten, so rows filed at this time are found under the hour 10:00, not under kT0 itself.
const Timestamp kT0 = Timestamp::from_civil(2025, 3, 1, 10, 30);
constexpr const char* kWeb = "c:/apps/web.exe";

std::vector<TrafficSample> samples(std::initializer_list<S> list) {
  return std::vector<TrafficSample>(list.begin(), list.end());
}

// Null for an empty table and for two or more entries, so tests assert on it before they use it.
// The pointer leads into the monitor's map and lasts only as long as that entry does.
const ConnectionEntry* only_entry(const Monitor& m) {
  return m.day_connections.size() == 1 ? &m.day_connections.begin()->second : nullptr;
}

// Looks in the hourly table alone; a row that compaction has folded into a day is not found. The
// time must be the exact start of the hour, because its Unix seconds are half of the key.
const UsageRow* row_of(const Monitor& m, Timestamp hour, std::string_view key) {
  auto it = m.hourly.find(RowKey{hour.unix_seconds(), std::string(key)});
  return it == m.hourly.end() ? nullptr : &it->second;
}

// A store that counts its reads and fails the operations a test asks for.
class ScriptedStore final : public MonitorStore {
 public:
  Result<std::optional<std::string>> load(std::string_view n) override {
    ++loads;
    return inner.load(n);
  }
  Status save(std::string_view n, std::string_view t) override {
    // Without a value nothing is limited. With 1, the first save finds 1, leaves 0 and goes
    // through; the next finds 0 and fails.
    if (saves_left && (*saves_left)-- == 0) return fail("save");
    ++saves;
    return inner.save(n, t);
  }
  Result<std::vector<std::string>> list() override {
    if (fail_list) return fail("list");
    return inner.list();
  }
  Status remove(std::string_view n) override {
    if (fail_remove) return fail("remove");
    return inner.remove(n);
  }
  Result<std::optional<std::string>> set_aside(std::string_view n) override {
    if (fail_set_aside) return fail("set_aside");
    return inner.set_aside(n);
  }
  // Reads through the inner store, past the counter, so checking a document leaves loads
  // unchanged.
  std::string text(std::string_view n) {
    auto t = inner.load(n);
    return t && *t ? **t : "<none>";
  }

  MemoryMonitorStore inner;
  std::size_t loads = 0;
  std::size_t saves = 0;
  std::optional<std::size_t> saves_left;  // then every save fails
  bool fail_list = false;
  bool fail_remove = false;
  bool fail_set_aside = false;

 private:
  static std::unexpected<api::KespError> fail(std::string_view what) {
    return err(api::KespError::from_io_error("injected " + std::string(what)));
  }
};

// ---- who and where

TEST(MonitorScope, ClassesAddresses) {
  // Some cases sit at a range edge: 100.128 is the first block after the shared range that holds
  // 100.64, and 172.32 is just past the private 172.16 to 172.31. A mapped IPv6 address is judged
  // by the IPv4 address in it. Text that does not parse, such as a name or an address with a port,
  // comes out as Internet, so it is counted and not dropped as loopback is.
  const struct {
    const char* text;
    AddressScope scope;
  } cases[] = {
      {"0.1.2.3", AddressScope::Internet},
      {"100.64.0.1", AddressScope::Local},
      {"100.128.0.1", AddressScope::Internet},
      {" [::1] ", AddressScope::Loopback},
      {"::ffff:127.0.0.1", AddressScope::Loopback},
      {"::ffff:10.1.2.3", AddressScope::Local},
      {"127.9.9.9", AddressScope::Loopback},
      {"::", AddressScope::Local},
      {"fe80::1", AddressScope::Local},
      {"fd00::1", AddressScope::Local},
      {"ff02::1", AddressScope::Local},
      {"2001:db8::1", AddressScope::Internet},
      {"240.0.0.1", AddressScope::Local},
      {"255.255.255.255", AddressScope::Local},
      {"172.32.0.1", AddressScope::Internet},
      {"169.254.1.1", AddressScope::Local},
      {"localhost", AddressScope::Internet},
      {"1.2.3.4:80", AddressScope::Internet},
  };
  for (const auto& c : cases) EXPECT_EQ(address_scope(c.text), c.scope) << c.text;
}

TEST(MonitorIdentity, KeyProgramAndLabel) {
  // The key folds case and slashes so that two spellings of a path meet in one row, while the
  // program keeps its spelling and the label is the part after the last separator.
  EXPECT_EQ(program_identity(1, "C:\\Tools\\App.exe"),
            (ProgramIdentity{"c:/tools/app.exe", "C:\\Tools\\App.exe", "App.exe"}));
  EXPECT_EQ(program_identity(4, std::nullopt), (ProgramIdentity{"system", std::nullopt, "System"}));
  // A blank path is treated as none at all, so the pid decides, as in the case above.
  EXPECT_EQ(program_identity(0, "  "), (ProgramIdentity{"system", std::nullopt, "System"}));
  EXPECT_EQ(program_identity(1234, std::nullopt),
            (ProgramIdentity{"pid:1234", std::nullopt, "pid 1234"}));
  EXPECT_EQ(program_identity(1, "C:\\dir\\").label, "");
  EXPECT_EQ(program_identity(1, "app.exe").label, "app.exe");
}

TEST(MonitorDocuments, NamesAndTheirReading) {
  const DayNumber day = day_of(Timestamp::from_civil(2025, 3, 1, 23, 59, 59));
  EXPECT_EQ(usage_document(day), "usage-2025-03-01");
  EXPECT_EQ(connections_document(day), "connections-2025-03-01");
  // An hour before the epoch is -3600 seconds; plain integer division by 86400 would give 0, so
  // the day number has to round down to -1.
  EXPECT_EQ(day_of(Timestamp::from_civil(1969, 12, 31, 23)), -1);
  auto doc = parse_document_name("connections-2025-03-01");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->kind, "connections");
  EXPECT_EQ(day_of(doc->date), day);
  // These fail by having no date, a suffix after the date, a day that the month lacks, or a month
  // without its leading zero. The suffix case keeps copies that were set aside from being read as
  // documents.
  for (const char* bad :
       {"notes", "connections-x", "usage-2025-03-01.bad", "usage-2025-02-30", "usage-2025-3-01"})
    EXPECT_FALSE(parse_document_name(bad)) << bad;
}

// ---- intake

TEST(MonitorIngest, LoopbackCountsForNothing) {
  Monitor m;
  const auto ids = m.ingest(samples({{.remote = "127.0.0.1", .sent = 5},
                                     {.remote = "::1", .sent = 5},
                                     {.remote = "::ffff:127.0.0.1", .sent = 5}}),
                            {}, kT0);
  EXPECT_TRUE(ids.empty());
  EXPECT_TRUE(m.day_connections.empty());
  EXPECT_TRUE(m.hourly.empty());
  EXPECT_TRUE(m.program_directory.empty());
  // The intake still opens a point for its second and a window for its rates, both empty of
  // traffic, so the live series goes on in time.
  ASSERT_EQ(m.live_points.size(), 1U);
  EXPECT_EQ(m.live_points[0].sent, 0U);
  EXPECT_TRUE(m.live_windows.back().programs.empty());
  EXPECT_TRUE(m.live_programs().empty());
}

TEST(MonitorIngest, SendersInFirstOrderFirstIdentityKept) {
  Monitor m;
  const auto ids =
      m.ingest(samples({{.pid = 1, .program = "C:\\Tools\\App.exe"},
                        {.pid = 4, .program = "  ", .remote = "localhost"},
                        {.pid = 1234, .program = std::nullopt, .remote = "8.8.8.8"},
                        {.pid = 9, .program = "c:/tools/app.exe", .remote = "1.1.1.1"}}),
               {}, kT0);
  // Four samples give three identities: the last has the key of the first, only spelled otherwise.
  // None carries bytes, so a program is reported for being seen, not for its traffic.
  ASSERT_EQ(ids.size(), 3U);
  EXPECT_EQ(ids[0], (ProgramIdentity{"c:/tools/app.exe", "C:\\Tools\\App.exe", "App.exe"}));
  EXPECT_EQ(ids[1], (ProgramIdentity{"system", std::nullopt, "System"}));
  EXPECT_EQ(ids[2], (ProgramIdentity{"pid:1234", std::nullopt, "pid 1234"}));
  // The directory holds the latest name; the entry and the row keep their first.
  EXPECT_EQ(m.program_directory.at("c:/tools/app.exe").program, "c:/tools/app.exe");
  EXPECT_EQ(row_of(m, Timestamp::from_civil(2025, 3, 1, 10), "c:/tools/app.exe")->program,
            "C:\\Tools\\App.exe");
  // A text that is no address is counted as it was given.
  EXPECT_EQ(m.day_connections.count(ConnectionKey{"system", "localhost", Protocol::tcp(), 443}),
            1U);
}

TEST(MonitorIngest, PortDirectionAndConnections) {
  // An accepted connection makes the local port the entry's port and the direction In, even beside
  // opened ones: 8080 with opened 2 and accepted 1 gives In and 3 connections. Without either
  // counter, the lower port that is not 0 is expected and the direction stays unknown. The UDP
  // case has no counters and still counts 1, for its new entry.
  const struct {
    S sample;
    std::uint16_t port;
    std::optional<model::Direction> direction;
    std::uint64_t connections;
  } cases[] = {
      {{.local_port = 443, .remote_port = 50000, .accepted = 1}, 443, model::Direction::In, 1},
      {{.local_port = 50000, .remote_port = 443, .opened = 1}, 443, model::Direction::Out, 1},
      {{.local_port = 50000, .remote_port = 53}, 53, std::nullopt, 0},
      {{.local_port = 80, .remote_port = 50000}, 80, std::nullopt, 0},
      {{.local_port = 0, .remote_port = 53}, 53, std::nullopt, 0},
      {{.local_port = 8080, .remote_port = 50000, .opened = 2, .accepted = 1},
       8080,
       model::Direction::In,
       3},
      {{.protocol = Protocol::udp(), .local_port = 50000, .remote_port = 53}, 53, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    Monitor m;
    (void)m.ingest({c.sample}, {}, kT0);
    const ConnectionEntry* e = only_entry(m);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->port, c.port) << c.sample.local_port;
    EXPECT_EQ(e->direction, c.direction) << c.sample.local_port;
    EXPECT_EQ(e->connections, c.connections) << c.sample.local_port;
    EXPECT_EQ(row_of(m, Timestamp::from_civil(2025, 3, 1, 10), kWeb)->connections, c.connections);
  }
}

TEST(MonitorIngest, UdpCountsItsEntryOnceAndTheDirectionIsFilledOnce) {
  Monitor m;
  const S udp{.protocol = Protocol::udp(), .remote_port = 53};
  (void)m.ingest({udp, udp}, {}, kT0);
  S with_opened = udp;
  with_opened.opened = 2;
  (void)m.ingest({with_opened}, {}, kT0.plus_seconds(1));
  const ConnectionEntry* e = only_entry(m);
  ASSERT_NE(e, nullptr);
  // The two identical samples share one entry and count 1 for it; the later opened 2 brings it to
  // 3.
  EXPECT_EQ(e->connections, 3U);
  EXPECT_EQ(e->first, kT0);
  EXPECT_EQ(e->last, kT0.plus_seconds(1));
  EXPECT_EQ(e->direction, model::Direction::Out);
  S accepted = udp;
  accepted.accepted = 1;
  (void)m.ingest({accepted}, {}, kT0.plus_seconds(2));
  EXPECT_EQ(m.day_connections.size(), 2U);  // accepted: the local port, another endpoint
}

TEST(MonitorIngest, OverflowEntriesPast20000) {
  Monitor m;
  std::vector<TrafficSample> batch;
  // 250 addresses times 80 ports, 1000 to 1079, give 20,000 different endpoints: the table is full
  // to its limit with no overflow entry yet.
  for (int i = 0; i < 20'000; ++i) {
    S s{.remote = "198.51.100." + std::to_string(i % 250),
        .remote_port = static_cast<std::uint16_t>(1000 + i / 250)};
    batch.push_back(s);
  }
  (void)m.ingest(batch, {}, kT0);
  ASSERT_EQ(m.day_connections.size(), 20'000U);
  (void)m.ingest(samples({{.remote = "203.0.113.9", .sent = 7, .opened = 1},
                          {.remote = "203.0.113.10", .received = 3, .opened = 2},
                          {.remote = "198.51.100.0", .remote_port = 1000, .sent = 1},
                          {.pid = 5, .program = std::nullopt, .remote = "203.0.113.9"}}),
                 {{"name.example", {"203.0.113.9"}}}, kT0.plus_seconds(1));
  EXPECT_EQ(m.day_connections.size(), 20'002U);  // one overflow entry per program
  // Both new web endpoints fold into this one entry: 7 bytes sent by the first, 3 received by the
  // second, 1 + 2 connections. It stands for several endpoints, so it takes neither a direction
  // nor a host, although one of the addresses got a name in the same intake. An endpoint already
  // in the table goes on counting for itself.
  const auto& other = m.day_connections.at(ConnectionKey{kWeb, "*", Protocol::any(), 0});
  EXPECT_TRUE(other.other);
  EXPECT_EQ(other.sent, 7U);
  EXPECT_EQ(other.received, 3U);
  EXPECT_EQ(other.connections, 3U);
  EXPECT_FALSE(other.direction);
  EXPECT_FALSE(other.host);
  EXPECT_EQ(m.day_connections.at(ConnectionKey{kWeb, "198.51.100.0", Protocol::tcp(), 1000}).sent,
            1U);
  EXPECT_TRUE(m.day_connections.contains(ConnectionKey{"pid:5", "*", Protocol::any(), 0}));
}

TEST(MonitorIngest, NamesFromDnsAnswers) {
  Monitor m;
  (void)m.ingest({},
                 {{" Example.COM. ", {" 2001:DB8::1 ", "::ffff:192.0.2.7", "not-an-ip"}},
                  {"...", {"192.0.2.8"}}},
                 kT0);
  // Names lose blanks, capitals and the closing dot; addresses are stored in canonical form, the
  // mapped one as IPv4. The text that is no address and the name made only of dots add nothing,
  // which leaves two.
  EXPECT_EQ(m.dns_names.size(), 2U);
  EXPECT_EQ(*m.host_name("2001:db8::1"), "example.com");
  EXPECT_EQ(*m.host_name("192.0.2.7"), "example.com");
  // The lookup compares the text as given, so a caller has to pass the canonical spelling.
  EXPECT_EQ(m.host_name("2001:DB8::1"), nullptr);
  EXPECT_EQ(m.host_name("192.0.2.8"), nullptr);

  // The sample's own text is looked up unchanged; the name is set once and kept.
  (void)m.ingest(samples({{.remote = "2001:DB8::1"}, {.remote = "2001:db8::1"}}), {}, kT0);
  EXPECT_FALSE(m.day_connections.at(ConnectionKey{kWeb, "2001:DB8::1", Protocol::tcp(), 443}).host);
  EXPECT_EQ(m.day_connections.at(ConnectionKey{kWeb, "2001:db8::1", Protocol::tcp(), 443}).host,
            "example.com");
  (void)m.ingest(samples({{.remote = "2001:db8::1"}}), {{"other.org", {"2001:db8::1"}}}, kT0);
  EXPECT_EQ(*m.host_name("2001:db8::1"), "other.org");
  EXPECT_EQ(m.day_connections.at(ConnectionKey{kWeb, "2001:db8::1", Protocol::tcp(), 443}).host,
            "example.com");
}

TEST(MonitorIngest, The20001stNamedAddressEvictsTheFirstInserted) {
  Monitor m;
  std::vector<std::string> addresses;
  addresses.reserve(20'000);
  // The numbers run through the last two octets, from 0.0 up to 78.31 for 19,999, so all addresses
  // differ and fill the map to its limit.
  for (int i = 0; i < 20'000; ++i)
    addresses.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) +
                        "." + std::to_string(i % 256));
  (void)m.ingest({}, {{"bulk.example", addresses}}, kT0);
  (void)m.ingest({}, {{"renamed.example", {"10.0.0.0"}}}, kT0);  // keeps its place
  (void)m.ingest({}, {{"new.example", {"192.0.2.1"}}}, kT0);
  // Renaming the first address did not move it to the back of dns_order, so it is still the oldest
  // and goes when the new one arrives. The order is that of insertion, not of use.
  EXPECT_EQ(m.dns_names.size(), 20'000U);
  EXPECT_EQ(m.host_name("10.0.0.0"), nullptr);
  EXPECT_EQ(*m.host_name("10.0.0.1"), "bulk.example");
  EXPECT_EQ(*m.host_name("192.0.2.1"), "new.example");
  EXPECT_EQ(m.dns_order.front(), "10.0.0.1");
}

TEST(MonitorIngest, SumsSaturate) {
  Monitor m;
  (void)m.ingest(samples({{.sent = kMax,
                           .received = kMax - 1,
                           .opened = 4'000'000'000U,
                           .accepted = 4'000'000'000U},
                          {.sent = kMax, .received = 5, .accepted = 1}}),
                 {}, kT0);
  const ConnectionEntry* e = only_entry(m);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sent, kMax);
  // kMax - 1 plus 5 would wrap to 3; it has to stop at kMax.
  EXPECT_EQ(e->received, kMax);
  // 4,000,000,000 twice plus 1 does not fit in 32 bits, so the counters have to be widened before
  // they are added.
  EXPECT_EQ(e->connections, 8'000'000'001U);
  const UsageRow* row = row_of(m, Timestamp::from_civil(2025, 3, 1, 10), kWeb);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->sent, kMax);
  EXPECT_EQ(m.live_points.back().sent, kMax);
  EXPECT_EQ(m.live_windows.back().programs.at(kWeb).received, kMax);

  // Set by hand, because samples with 32-bit counts would have to come in billions to get this
  // near the ceiling. One more sample with 5 must then stop at kMax in the entry and in the row.
  m.day_connections.begin()->second.connections = kMax - 1;
  m.hourly.begin()->second.connections = kMax - 1;
  (void)m.ingest(samples({{.accepted = 5}}), {}, kT0);
  e = only_entry(m);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->connections, kMax);
  EXPECT_EQ(m.hourly.begin()->second.connections, kMax);
}

// ---- live series and rates

TEST(MonitorLive, OnePointPerSecondOfIntakes) {
  Monitor m;
  // On a whole second, so the intakes at 0 to 800 ms fall into one second, 5 x 100 sent and 5 x 10
  // received, and the one at 1000 ms starts the next point.
  const Timestamp t = Timestamp::from_civil(2025, 3, 1, 10, 0, 0);
  for (int i = 0; i < 5; ++i)
    (void)m.ingest(samples({{.sent = 100, .received = 10}}), {},
                   t.plus(std::chrono::milliseconds(200 * i)));
  (void)m.ingest({}, {}, t.plus(std::chrono::milliseconds(1000)));
  ASSERT_EQ(m.live_points.size(), 2U);
  EXPECT_EQ(m.live_points[0], (LivePoint{t, 500, 50}));
  EXPECT_EQ(m.live_points[1], (LivePoint{t.plus_seconds(1), 0, 0}));

  // Seconds 0 to 3601 make 3602 points; with room for 3600, the first two go and the series begins
  // at second 2.
  for (int s = 2; s <= 3601; ++s) (void)m.ingest({}, {}, t.plus_seconds(s));
  EXPECT_EQ(m.live_points.size(), 3600U);
  EXPECT_EQ(m.live_points.front().time, t.plus_seconds(2));
}

TEST(MonitorLive, RatesDivideByTheSecondsCovered) {
  // Each intake stands for one step of time, so n intakes cover n steps and not the n - 1 gaps
  // between them: two intakes 200 ms apart are 0.4 s, and 200 bytes give 500 a second. Dividing by
  // the gap alone would give 1000. Where no step can be measured, one second is taken, which also
  // avoids a division by zero.
  const struct {
    std::chrono::milliseconds step;
    int intakes;
    std::uint64_t per_sec;  // of 100 bytes per intake
  } cases[] = {
      {std::chrono::milliseconds(200), 5, 500},   // five intakes cover one second
      {std::chrono::milliseconds(200), 8, 500},   // only the last five count
      {std::chrono::milliseconds(1000), 5, 100},  // one intake a second
      {std::chrono::milliseconds(200), 2, 500},   // 200 bytes in 0.4 s
      {std::chrono::milliseconds(200), 1, 100},   // no span known: one second
      {std::chrono::milliseconds(0), 3, 300},     // no span at all: one second
  };
  for (const auto& c : cases) {
    Monitor m;
    for (int i = 0; i < c.intakes; ++i)
      (void)m.ingest(samples({{.sent = 100, .received = 1}}), {}, kT0.plus(c.step * i));
    const auto rates = m.live_programs();
    ASSERT_EQ(rates.size(), 1U);
    EXPECT_EQ(rates[0].sent_per_sec, c.per_sec) << c.step.count() << " x" << c.intakes;
  }
}

TEST(MonitorLive, ProgramsWithTrafficHighestFirst) {
  Monitor m;
  (void)m.ingest(samples({{.pid = 1234, .program = std::nullopt, .received = 10},
                          {.sent = 30},
                          {.pid = 7, .program = "C:\\idle.exe"},
                          {.pid = 4, .program = std::nullopt, .sent = 10}}),
                 {}, kT0);
  // A single intake counts as one second, so the rates equal the byte counts. The idle program has
  // no bytes and is left out.
  const auto rates = m.live_programs();
  ASSERT_EQ(rates.size(), 3U);
  EXPECT_EQ(rates[0], (ProgramRate{kWeb, "C:\\Apps\\web.exe", "web.exe", 30, 0}));
  EXPECT_EQ(rates[1], (ProgramRate{"pid:1234", std::nullopt, "pid 1234", 0, 10}));
  EXPECT_EQ(rates[2].key, "system");
}

// ---- compaction and the day change

TEST(MonitorCompact, HoursOlderThan48BecomeDailyRowsAndOldDaysGo) {
  Monitor m;
  // Age is measured from the start of the current hour: at 12:15 the row of 12:00 two days back is
  // 48 hours old and stays, although 48 hours and 15 minutes have passed. The rows of 11:00 and
  // 10:00 are older and fold into one daily row.
  const Timestamp now = Timestamp::from_civil(2025, 3, 31, 12, 15);
  const Timestamp h48 = Timestamp::from_civil(2025, 3, 29, 12);
  const Timestamp h49 = Timestamp::from_civil(2025, 3, 29, 11);
  const Timestamp h50 = Timestamp::from_civil(2025, 3, 29, 10);
  for (Timestamp h : {h48, h49, h50})
    m.hourly.emplace(RowKey{h.unix_seconds(), kWeb}, UsageRow{h, kWeb, "W", "w", 1, 2, 3});
  for (int back : {30, 31}) {
    const Timestamp d = Timestamp::from_civil(2025, 3, 31 - back);
    m.daily.emplace(RowKey{d.unix_seconds(), kWeb}, UsageRow{d, kWeb, "W", "w", 1, 1, 1});
  }
  m.compact(now);
  EXPECT_EQ(m.hourly.size(), 1U);
  EXPECT_NE(row_of(m, h48, kWeb), nullptr);
  const Timestamp day = Timestamp::from_civil(2025, 3, 29);
  ASSERT_TRUE(m.daily.contains(RowKey{day.unix_seconds(), kWeb}));
  // Two hours of 1, 2 and 3 add up to 2, 4 and 6, filed under midnight of their day.
  EXPECT_EQ(m.daily.at(RowKey{day.unix_seconds(), kWeb}), (UsageRow{day, kWeb, "W", "w", 2, 4, 6}));
  // Exactly 30 days back, the oldest daily row that stays.
  EXPECT_TRUE(m.daily.contains(RowKey{Timestamp::from_civil(2025, 3, 1).unix_seconds(), kWeb}));
  EXPECT_FALSE(m.daily.contains(RowKey{Timestamp::from_civil(2025, 2, 28).unix_seconds(), kWeb}));
  EXPECT_TRUE(m.dirty_days.empty());
}

TEST(MonitorCompact, AnEmptyIntakeDoesNotCompact) {
  Monitor m;
  // Four weeks old and so well past the 48 hours; the row stays until an intake brings a sample.
  const Timestamp old = Timestamp::from_civil(2025, 2, 1, 10);
  m.hourly.emplace(RowKey{old.unix_seconds(), kWeb}, UsageRow{old, kWeb, {}, "w", 1, 1, 1});
  (void)m.ingest({}, {}, kT0);
  EXPECT_EQ(m.hourly.size(), 1U);
  EXPECT_EQ(m.live_windows.size(), 1U);
  (void)m.ingest(samples({{.remote = "127.0.0.1"}}), {}, kT0);  // a sample, loopback or not
  EXPECT_TRUE(m.hourly.empty());
}

TEST(MonitorDay, TheFirstIntakeOfANewDayKeepsTheOldTableUntilItIsWritten) {
  Monitor m;
  ScriptedStore store;
  const Timestamp late = Timestamp::from_civil(2025, 3, 1, 23, 59, 58);
  (void)m.ingest(samples({{.sent = 1}}), {}, late);
  ASSERT_TRUE(m.flush(store, late, true));
  (void)m.ingest(samples({{.sent = 2}}), {}, late.plus_seconds(1));  // not written yet
  const Timestamp midnight = Timestamp::from_civil(2025, 3, 2, 0, 0, 1);
  (void)m.ingest(samples({{.remote = "198.51.100.1", .sent = 5}}), {}, midnight);
  EXPECT_EQ(m.connection_day, day_of(midnight));
  EXPECT_EQ(m.day_connections.size(), 1U);
  // The last sample of the old day came after the flush, so its table is not fully stored and
  // moves here instead of being dropped.
  EXPECT_EQ(m.closed_days.size(), 1U);
  EXPECT_EQ(m.hourly.size(), 2U);  // yesterday's rows stay

  // No save may pass, so the flush fails; the closed table and both dirty days have to survive it,
  // since memory holds the only full copy.
  store.saves_left = 0;
  ASSERT_FALSE(m.flush(store, midnight, true));
  EXPECT_EQ(m.closed_days.size(), 1U);
  EXPECT_EQ(m.dirty_days.size(), 2U);
  store.saves_left.reset();
  ASSERT_TRUE(m.flush(store, midnight, true));
  EXPECT_TRUE(m.closed_days.empty());
  auto yesterday = ConnectionEntry::list_from_json(store.text("connections-2025-03-01"));
  ASSERT_TRUE(yesterday);
  ASSERT_EQ(yesterday->size(), 1U);
  // 1 + 2: the closed table holds the whole day, so writing it over the earlier document loses
  // nothing.
  EXPECT_EQ(yesterday->at(0).sent, 3U);
  EXPECT_EQ(yesterday->at(0).last, late.plus_seconds(1));

  // A table unchanged since its write is simply let go at the next day change.
  const Timestamp next = Timestamp::from_civil(2025, 3, 3, 0, 0, 1);
  (void)m.ingest({}, {}, next);
  EXPECT_TRUE(m.day_connections.empty());
  EXPECT_TRUE(m.closed_days.empty());
}

// ---- documents

TEST(MonitorFlush, WritesAtMostEvery300SecondsUnlessForced) {
  Monitor m;
  ScriptedStore store;
  ASSERT_TRUE(m.flush(store, kT0, false));
  // The time is taken even when nothing was dirty, so the 300 seconds count from here.
  EXPECT_EQ(m.last_flush, kT0);
  EXPECT_EQ(store.saves, 0U);  // nothing dirty: nothing written
  (void)m.ingest(samples({{.sent = 1}}), {}, kT0);
  ASSERT_TRUE(m.flush(store, kT0.plus_seconds(299), false));
  EXPECT_EQ(store.saves, 0U);
  ASSERT_TRUE(m.flush(store, kT0.plus_seconds(299), true));
  EXPECT_EQ(store.saves, 2U);
  // The forced flush restarts the interval, so the next one is due at 299 + 300 = 599.
  EXPECT_EQ(m.last_flush, kT0.plus_seconds(299));
  (void)m.ingest(samples({{.sent = 1}}), {}, kT0.plus_seconds(300));
  ASSERT_TRUE(m.flush(store, kT0.plus_seconds(599), false));
  EXPECT_EQ(store.saves, 4U);
}

TEST(MonitorFlush, DocumentsInTheirOrder) {
  Monitor m;
  ScriptedStore store;
  // Half a second in nanoseconds, which has to appear as ".500" in the document, while times on a
  // whole second carry no fraction.
  const Timestamp t1 = Timestamp::from_civil(2025, 3, 1, 9, 5, 0, 500'000'000);
  (void)m.ingest(samples({{.pid = 4, .program = std::nullopt, .remote = "192.0.2.2", .sent = 3}}),
                 {}, t1);
  (void)m.ingest(samples({{.remote = "192.0.2.1", .received = 9, .opened = 1},
                          {.pid = 4, .program = std::nullopt, .remote = "192.0.2.2", .sent = 1}}),
                 {}, kT0);
  // Not forced, but a monitor that has never flushed writes at once.
  ASSERT_TRUE(m.flush(store, kT0, false));
  // Rows go by hour and then by key, so "c:/apps/web.exe" precedes "system" at ten o'clock. A
  // missing program leaves its field out.
  EXPECT_EQ(store.text("usage-2025-03-01"),
            R"([{"hour":"2025-03-01T09:00:00Z","key":"system","label":"System","sent":3,)"
            R"("received":0,"connections":0},{"hour":"2025-03-01T10:00:00Z",)"
            R"("key":"c:/apps/web.exe","program":"C:\\Apps\\web.exe","label":"web.exe",)"
            R"("sent":0,"received":9,"connections":1},{"hour":"2025-03-01T10:00:00Z",)"
            R"("key":"system","label":"System","sent":1,"received":0,"connections":0}])");
  // Here the entry seen first leads: "system" from 09:05 stands before the web program from 10:30,
  // although its key sorts later. Its two samples give 3 + 1 = 4 bytes sent.
  EXPECT_EQ(store.text("connections-2025-03-01"),
            R"([{"key":"system","label":"System","protocol":"tcp","remote_address":"192.0.2.2",)"
            R"("port":443,"first":"2025-03-01T09:05:00.500Z","last":"2025-03-01T10:30:00Z",)"
            R"("sent":4,"received":0,"connections":0},{"key":"c:/apps/web.exe",)"
            R"("program":"C:\\Apps\\web.exe","label":"web.exe","protocol":"tcp",)"
            R"("remote_address":"192.0.2.1","port":443,"direction":"out",)"
            R"("first":"2025-03-01T10:30:00Z","last":"2025-03-01T10:30:00Z","sent":0,)"
            R"("received":9,"connections":1}])");
}

TEST(MonitorFlush, AFailedWriteKeepsItsDaysForTheNextFlush) {
  Monitor m;
  ScriptedStore store;
  // 22.5 hours before kT0, recent enough that the compaction in the intake below leaves the hourly
  // row in place.
  const Timestamp yesterday = Timestamp::from_civil(2025, 2, 28, 12);
  m.hourly.emplace(RowKey{yesterday.unix_seconds(), kWeb},
                   UsageRow{yesterday, kWeb, {}, "w", 1, 1, 1});
  m.dirty_days.insert(day_of(yesterday));
  (void)m.ingest(samples({{.sent = 1}}), {}, kT0);
  store.saves_left = 1;  // yesterday's usage, then nothing
  auto st = m.flush(store, kT0, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "I/O error: injected save");
  // Set although the flush failed, so an unforced retry at the same time would not be due; the
  // second flush is forced for that reason.
  EXPECT_EQ(m.last_flush, kT0);
  EXPECT_EQ(m.dirty_days, (std::set<DayNumber>{day_of(kT0)}));
  store.saves_left.reset();
  ASSERT_TRUE(m.flush(store, kT0, true));
  EXPECT_NE(store.text("connections-2025-03-01"), "<none>");
  EXPECT_TRUE(m.dirty_days.empty());
}

TEST(MonitorLoad, ReadsTheLast30DaysAndTodaysConnections) {
  ScriptedStore store;
  const Timestamp now = Timestamp::from_civil(2025, 3, 31, 12);
  auto usage = [](Timestamp hour, std::uint64_t sent) {
    return "[" + UsageRow{hour, kWeb, {}, "web.exe", sent, 0, 0}.to_json() + "]";
  };
  ASSERT_TRUE(store.save("usage-2025-03-01", usage(Timestamp::from_civil(2025, 3, 1, 8), 1)));
  ASSERT_TRUE(store.save("usage-2025-02-28", usage(Timestamp::from_civil(2025, 2, 28, 8), 2)));
  ASSERT_TRUE(store.save("usage-2025-03-31", usage(Timestamp::from_civil(2025, 3, 31, 11), 3)));
  ASSERT_TRUE(store.save("usage-2025-04-02", usage(Timestamp::from_civil(2025, 4, 2, 0), 4)));
  // The name has no date, so the document is passed over and no notice comes of its text.
  ASSERT_TRUE(store.save("usage-x", "garbage"));
  ConnectionEntry e;
  e.key = kWeb;
  e.label = "web.exe";
  e.remote_address = "192.0.2.1";
  e.port = 443;
  e.first = e.last = now;
  ASSERT_TRUE(store.save("connections-2025-03-31", "[" + e.to_json() + "," + e.to_json() + "]"));
  ASSERT_TRUE(store.save("connections-2025-03-30", "[" + e.to_json() + "]"));

  Monitor m;
  ASSERT_TRUE(m.load(store, now));
  EXPECT_EQ(m.hourly.size(), 2U);  // today's hour and the future day
  EXPECT_EQ(m.daily.size(), 1U);   // 03-01, compacted; 02-28 is too old
  EXPECT_EQ(m.day_connections.size(), 1U);
  EXPECT_EQ(m.connection_day, day_of(now));
  // What was just read is already stored, so loading marks no day for writing.
  EXPECT_TRUE(m.dirty_days.empty());
  EXPECT_TRUE(m.take_notices().empty());

  ScriptedStore broken;
  broken.fail_list = true;
  Monitor n;
  EXPECT_FALSE(n.load(broken, now));
}

TEST(MonitorLoad, ADocumentThatDoesNotReadIsSetAsideAndNeverWrittenOver) {
  ScriptedStore store;
  ASSERT_TRUE(store.save("usage-2025-03-01", "[1,2]"));
  // Takes the first name a copy would get, so the one made below has to move on to ".bad-2".
  ASSERT_TRUE(store.save("usage-2025-03-01.bad", "an earlier one"));
  ASSERT_TRUE(store.save("connections-2025-03-01", "{"));
  Monitor m;
  ASSERT_TRUE(m.load(store, kT0));
  EXPECT_TRUE(m.hourly.empty());
  EXPECT_TRUE(m.day_connections.empty());
  const auto notices = m.take_notices();
  ASSERT_EQ(notices.size(), 2U);
  EXPECT_EQ(notices[0],
            "network monitor document usage-2025-03-01 does not read (invalid type: integer `1`, "
            "expected struct UsageRow at line 1 column 2); it was set aside as "
            "usage-2025-03-01.bad-2");
  EXPECT_TRUE(
      notices[1].starts_with("network monitor document connections-2025-03-01 does not "
                             "read ("))
      << notices[1];
  EXPECT_EQ(store.text("usage-2025-03-01.bad-2"), "[1,2]");
  EXPECT_EQ(store.text("usage-2025-03-01.bad"), "an earlier one");
  EXPECT_EQ(store.text("connections-2025-03-01.bad"), "{");

  (void)m.ingest(samples({{.sent = 1}}), {}, kT0);
  ASSERT_TRUE(m.flush(store, kT0, true));
  // The name is free again, so the day's new rows form a document of their own beside the copy.
  EXPECT_TRUE(store.text("usage-2025-03-01").starts_with("[{"));
  EXPECT_EQ(store.text("usage-2025-03-01.bad-2"), "[1,2]");
}

TEST(MonitorLoad, ADocumentThatCannotBeSetAsideIsKeptOutOfEveryWrite) {
  ScriptedStore store;
  ASSERT_TRUE(store.save("usage-2025-03-01", "[1,2]"));
  store.fail_set_aside = true;
  Monitor m;
  ASSERT_TRUE(m.load(store, kT0));
  const auto notices = m.take_notices();
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_TRUE(
      notices[0].ends_with("cannot be set aside: I/O error: injected set_aside; it is "
                           "kept and not written over"))
      << notices[0];
  (void)m.ingest(samples({{.sent = 1}}), {}, kT0);
  // The flush tries to set the document aside again before writing. While that fails it reports an
  // error, leaves the text alone and keeps the day dirty, so the new traffic stays in memory for a
  // later try.
  EXPECT_FALSE(m.flush(store, kT0, true));
  EXPECT_EQ(store.text("usage-2025-03-01"), "[1,2]");
  EXPECT_FALSE(m.dirty_days.empty());

  store.fail_set_aside = false;
  ASSERT_TRUE(m.flush(store, kT0, true));
  EXPECT_EQ(store.text("usage-2025-03-01.bad"), "[1,2]");
  EXPECT_TRUE(store.text("usage-2025-03-01").starts_with("[{"));
  // Holds the new notice alone, because taking the notices above emptied the list.
  EXPECT_EQ(m.take_notices(),
            (std::vector<std::string>{"network monitor document usage-2025-03-01 was set aside as "
                                      "usage-2025-03-01.bad"}));
}

TEST(MonitorStoredDays, TheCacheHoldsSevenDaysAndForgetsARewrittenDay) {
  ScriptedStore store;
  const DayNumber today = day_of(kT0);
  ConnectionEntry e;
  e.key = "k";
  e.label = "l";
  e.remote_address = "a";
  for (DayNumber d = today - 8; d < today; ++d)
    ASSERT_TRUE(store.save(connections_document(d), "[" + e.to_json() + "]"));
  Monitor m;
  for (DayNumber d = today - 1; d >= today - 7; --d) {
    auto entries = m.stored_connections(store, d);
    ASSERT_TRUE(entries);
    EXPECT_EQ((*entries)->size(), 1U);
  }
  EXPECT_EQ(store.loads, 7U);
  for (DayNumber d = today - 1; d >= today - 7; --d) ASSERT_TRUE(m.stored_connections(store, d));
  EXPECT_EQ(store.loads, 7U);
  // The second pass asked for yesterday first, which makes it the one to go when today - 8 comes
  // in as load 8; asking for yesterday again is load 9.
  ASSERT_TRUE(m.stored_connections(store, today - 8));  // drops the least recently asked
  ASSERT_TRUE(m.stored_connections(store, today - 1));
  EXPECT_EQ(store.loads, 9U);

  // A day that a flush writes again leaves the cache.
  m.closed_days[today - 2][ConnectionKey{"k", "b", Protocol::any(), 0}] = e;
  m.dirty_days.insert(today - 2);
  ASSERT_TRUE(m.flush(store, kT0, true));
  ASSERT_TRUE(m.stored_connections(store, today - 2));
  EXPECT_EQ(store.loads, 10U);

  EXPECT_EQ((*m.stored_connections(store, today - 20))->size(), 0U);  // no document
  ASSERT_TRUE(store.save(connections_document(today - 9), "nonsense"));
  // Text that does not read gives an empty day and a notice, not an error.
  EXPECT_EQ((*m.stored_connections(store, today - 9))->size(), 0U);
  EXPECT_EQ(m.take_notices().size(), 1U);
}

TEST(MonitorPrune, RemovesOnlyOldDocumentsOfKnownKinds) {
  MemoryMonitorStore store;
  for (const char* name : {"usage-2025-02-28", "usage-2025-03-01", "connections-2025-03-23",
                           "connections-2025-03-24", "notes", "connections-x", "other-2020-01-01"})
    ASSERT_TRUE(store.save(name, "[]").has_value());
  // Usage is kept for 30 days and connections for 7, the limit included: counted back from day 31,
  // that is day 1 and day 24. Names without a date and dated names of another kind are passed
  // over.
  ASSERT_TRUE(Monitor::prune(store, Timestamp::from_civil(2025, 3, 31, 10)).has_value());
  EXPECT_EQ(*store.list(),
            (std::vector<std::string>{"connections-2025-03-24", "connections-x", "notes",
                                      "other-2020-01-01", "usage-2025-03-01"}));
}

TEST(MonitorClear, RemovesTheDocumentsAndKeepsTheNames) {
  ScriptedStore store;
  for (const char* name : {"usage-2025-03-01", "notes", "connections-x", "other-2020-01-01"})
    ASSERT_TRUE(store.save(name, "[]"));
  Monitor m;
  (void)m.ingest(samples({{.sent = 1}}), {{"a.example", {"192.0.2.1"}}}, kT0);
  ASSERT_TRUE(m.stored_connections(store, day_of(kT0) - 1));
  // Set by hand, since no flush runs here; otherwise the check that it is cleared would hold from
  // the start.
  m.last_flush = kT0;

  // A failure to remove the documents has to leave the totals in memory, so that the clear can be
  // repeated.
  store.fail_remove = true;
  EXPECT_FALSE(m.clear(store));
  EXPECT_EQ(m.day_connections.size(), 1U);  // the aggregates stay when the store fails

  store.fail_remove = false;
  ASSERT_TRUE(m.clear(store));
  // Dated names go, the one of kind "other" included, which prune leaves alone; the two names
  // without a date stay.
  EXPECT_EQ(*store.inner.list(), (std::vector<std::string>{"connections-x", "notes"}));
  EXPECT_TRUE(m.day_connections.empty());
  EXPECT_TRUE(m.hourly.empty());
  EXPECT_TRUE(m.live_points.empty());
  EXPECT_TRUE(m.live_windows.empty());
  EXPECT_TRUE(m.stored_days.empty());
  EXPECT_TRUE(m.program_directory.empty());
  EXPECT_TRUE(m.dirty_days.empty());
  EXPECT_FALSE(m.connection_day);
  EXPECT_FALSE(m.last_flush);
  // Names come from DNS answers and not from traffic, and later samples to the same address can
  // still use them.
  EXPECT_EQ(*m.host_name("192.0.2.1"), "a.example");
}

}  // namespace
}  // namespace kesp::core::monitor
