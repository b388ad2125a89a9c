/*
 * Tests the decoding of trace payloads, the counting behind it, and the source that runs a session
 * with its consumer thread, all without a real kernel trace. Builders lay out raw payload bytes,
 * and a fake EtwApi plays the system. Decoding and counting tests call the functions directly on
 * the test's thread. Source tests go the whole way: set_enabled starts a thread that blocks in the
 * fake's process_trace, deliver queues records and waits until on_event_record has handled them,
 * and take_samples reads the result. One mutex in the fake guards its log, queue and counters
 * between the two threads.
 */
#include "windows/traffic/traffic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/text/format.hpp"
#include "windows/traffic/etw_api.hpp"
#include "windows/traffic/etw_traffic.hpp"
#include "windows/traffic/trace_events.hpp"

namespace kesp::windows::traffic {
namespace {

using core::api::ErrorCode;
using core::backend::DnsAnswer;
using core::backend::SourceStatus;
using core::backend::TrafficSample;
using core::model::Protocol;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;  // guards against a hang only; nothing is timed

// The tail expected after the failed step's name when a call returns Win32 error 5; other codes
// are expected as a plain number instead.
const std::string kAccessDenied =
    ": access denied (the network monitor needs administrator rights; the kesp service has them)";

// ---- payload builders -------------------------------------------------------------------------

void put_le32(Bytes& b, std::uint32_t v) {
  // Shifting makes the byte order independent of the host: 0x01020304 goes in as 04 03 02 01.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Ports stand in network byte order, unlike the other integers of these payloads: 443 goes in as
// 01 BB.
void put_be16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v & 0xFFU));
}
// UTF-16 with the low byte of each unit first. Without `terminate` the text runs to the end of the
// payload, which the tests for a missing zero unit need.
void put_wide(Bytes& b, std::u16string_view s, bool terminate = true) {
  for (char16_t c : s) {
    b.push_back(static_cast<std::uint8_t>(c & 0xFFU));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (terminate) b.insert(b.end(), {0, 0});
}

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

// The destination comes before the source, for addresses and ports alike. With N = 4 the fields
// start at 0, 4, 8, 12, 16 and 18, 20 bytes in all; with N = 16 the addresses start at 8 and 24,
// the ports at 40 and 42, 44 bytes in all. Both addresses share N, so a payload cannot mix the two
// lengths.
template <std::size_t N>
Bytes net_payload(std::uint32_t pid, std::uint32_t size, const std::array<std::uint8_t, N>& daddr,
                  const std::array<std::uint8_t, N>& saddr, std::uint16_t dport,
                  std::uint16_t sport) {
  Bytes b;
  put_le32(b, pid);
  put_le32(b, size);
  b.insert(b.end(), daddr.begin(), daddr.end());
  b.insert(b.end(), saddr.begin(), saddr.end());
  put_be16(b, dport);
  put_be16(b, sport);
  return b;
}

// The IPv4-mapped form ::ffff:a.b.c.d: ten zero bytes, two of 0xFF, then the IPv4 address.
V6 mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

// Between the end of the name and the results lie 4 + 8 + 4 = 16 bytes, with the status in the
// last four. The name has no fixed length, so each later offset depends on where its zero unit is.
Bytes dns_payload(std::u16string_view name, std::uint32_t status, std::u16string_view results) {
  Bytes b;
  put_wide(b, name);
  put_le32(b, 1);       // QueryType
  put_le64(b, 0x6000);  // QueryOptions
  put_le32(b, status);
  put_wide(b, results);
  return b;
}

// The record only views `payload`, so the bytes must outlive it. A temporary built in the same
// call expression lasts long enough for on_event_record, but not for a record that is stored.
EventRecord net_record(std::uint16_t id, const Bytes& payload) {
  return EventRecord{kKernelNetworkProvider, id, payload};
}

// ---- the fake system --------------------------------------------------------------------------

// The ETW calls over one simulated session. ProcessTrace blocks until the session is stopped,
// delivering the records handed to deliver() through on_event_record, as the real consumer does.
class FakeEtw final : public EtwApi {
 public:
  // The arguments of one enable_provider call, kept in call order so that a test can check which
  // provider was enabled first and with which level and keyword masks.
  struct Enable {
    Guid provider;
    std::uint8_t level;
    std::uint64_t any;
    std::uint64_t all;
  };

  // Scripted answers.
  std::uint32_t start_result = 0;
  // The codes a test scripts are returned as they stand, and zero means success.
  std::uint32_t kernel_enable_result = 0;
  // Also the answer for a provider that is neither of the two known ones, as enable_provider only
  // tells the kernel provider from the rest.
  std::uint32_t dns_enable_result = 0;
  bool open_fails = false;
  // When set, start_thread returns this text, starts nothing and leaves the thread count alone.
  std::optional<std::string> thread_failure;
  // A pid that is missing and a pid mapped to none both answer none, and both count as a lookup.
  std::map<std::uint32_t, std::optional<std::string>> images;
  // The clock stands still until a test moves it with set_now, so cache ages are exact.
  std::chrono::steady_clock::time_point now{};

  std::uint32_t stop_trace(const Session& session) override {
    const std::lock_guard lock(m_);
    calls_.push_back("stop " + std::string(session.name));
    const bool was_live = live_;
    live_ = false;
    // Wakes process_trace, which returns once the queue is empty; this is how a stop ends the
    // consumer.
    cv_.notify_all();
    return was_live ? 0 : 4201;  // ERROR_WMI_INSTANCE_NOT_FOUND when none runs; ignored
  }
  std::expected<std::uint64_t, std::uint32_t> start_trace(const Session& session) override {
    const std::lock_guard lock(m_);
    calls_.push_back("start " + std::string(session.name));
    session_guid_ = session.guid;
    // Leaves before `live_` is set, so a refused start has no session to stop. The attempt and its
    // GUID are recorded all the same.
    if (start_result != 0) return std::unexpected(start_result);
    live_ = true;
    // An arbitrary handle, different from the 99 of open_trace, so that mixing up the session
    // handle and the trace handle fails the checks in enable_provider, process_trace and
    // close_trace.
    return 77;
  }
  std::uint32_t enable_provider(std::uint64_t handle, const Guid& provider, std::uint8_t level,
                                std::uint64_t any, std::uint64_t all) override {
    const std::lock_guard lock(m_);
    EXPECT_EQ(handle, 77U);
    const bool kernel = provider == kKernelNetworkProvider;
    calls_.emplace_back(kernel                           ? "enable kernel"
                        : provider == kDnsClientProvider ? "enable dns"
                                                         : "enable other");
    enables_.push_back({provider, level, any, all});
    return kernel ? kernel_enable_result : dns_enable_result;
  }
  // Keeps a plain pointer to `shared` for process_trace, so the state must outlive the consumer's
  // run. A scripted failure is logged first and leaves the pointer as it was.
  std::optional<std::uint64_t> open_trace(const Session& session, TrafficShared& shared) override {
    const std::lock_guard lock(m_);
    calls_.push_back("open " + std::string(session.name));
    if (open_fails) return std::nullopt;
    shared_ = &shared;
    return 99;
  }
  void process_trace(std::uint64_t trace) override {
    EXPECT_EQ(trace, 99U);
    std::unique_lock lock(m_);
    calls_.emplace_back("process");
    while (true) {
      // Returns at once if the session was stopped before the consumer got here, so an early stop
      // cannot leave the thread waiting.
      cv_.wait(lock, [this] { return !live_ || !pending_.empty(); });
      while (!pending_.empty()) {
        // The pair is moved out before the pop, so this thread owns the payload bytes while it
        // works on them without the lock.
        auto [record, payload] = std::move(pending_.front());
        pending_.pop_front();
        // The callback asks this same fake for the clock and the image path, and both take `m_`.
        // The mutex is not recursive, so holding it here would deadlock.
        lock.unlock();
        // The view is set again on the bytes that travelled with the record; the one it was built
        // with may point to a vector that is gone.
        record.payload = payload;
        on_event_record(*shared_, record);
        lock.lock();
        // Counted after the callback returns, so a deliver that has seen its target knows that the
        // records are already in the shared state.
        ++delivered_;
        cv_.notify_all();
      }
      // Checked only once the queue is drained, so records queued before a stop are still
      // delivered.
      if (!live_) return;
    }
  }
  void close_trace(std::uint64_t trace) override {
    const std::lock_guard lock(m_);
    EXPECT_EQ(trace, 99U);
    calls_.emplace_back("close");
    // The count covers every consumer run of this fake, and a test reads it to see that a consumer
    // got as far as closing its trace.
    ++closed_;
    cv_.notify_all();
  }
  std::optional<std::string> image_path(std::uint32_t pid) override {
    const std::lock_guard lock(m_);
    ++lookups_;
    const auto it = images.find(pid);
    return it == images.end() ? std::nullopt : it->second;
  }
  std::chrono::steady_clock::time_point monotonic_now() override {
    const std::lock_guard lock(m_);
    return now;
  }
  // A fixed time, so that a whole sample can be compared with an expected one.
  core::time::Timestamp utc_now() override {
    return core::time::Timestamp::from_unix(1'700'000'000);
  }
  std::expected<std::thread, std::string> start_thread(std::function<void()> body) override {
    {
      // The lock covers the scripted answer and the count, and is released before the thread
      // starts, as the new thread takes it in its first calls.
      const std::lock_guard lock(m_);
      if (thread_failure) return std::unexpected(*thread_failure);
      ++threads_;
    }
    return start_std_thread(std::move(body));
  }

  // Hands records to the running consumer and waits until it has handled them.
  void deliver(const std::vector<std::pair<EventRecord, Bytes>>& records) {
    // The target builds on the running total: after one earlier record, two more wait for 3.
    // Without a running consumer the wait fails after kWait, and as the assertion sits in a helper
    // it ends the helper, not the calling test.
    std::unique_lock lock(m_);
    const std::size_t target = delivered_ + records.size();
    for (const auto& r : records) pending_.emplace_back(r);
    cv_.notify_all();
    ASSERT_TRUE(cv_.wait_for(lock, kWait, [&] { return delivered_ >= target; }));
  }
  // The session stopped by someone else (logman stop).
  void end_session_from_outside() {
    // Does what a stop does to the consumer but logs no call, so calls() still shows only what the
    // source itself asked for.
    const std::lock_guard lock(m_);
    live_ = false;
    cv_.notify_all();
  }
  // `count` is the total over the fake's life, not the number of closes still to come.
  void wait_closed(int count) {
    std::unique_lock lock(m_);
    ASSERT_TRUE(cv_.wait_for(lock, kWait, [&] { return closed_ >= count; }));
  }
  void set_now(std::chrono::steady_clock::time_point t) {
    const std::lock_guard lock(m_);
    now = t;
  }

  // Gives a copy, because the consumer thread may append to the log while the test reads it.
  std::vector<std::string> calls() {
    const std::lock_guard lock(m_);
    return calls_;
  }
  // Empties the log only. The thread, lookup and close counts go on, so a test that clears here
  // still expects the totals.
  void clear_calls() {
    const std::lock_guard lock(m_);
    calls_.clear();
  }
  std::vector<Enable> enables() {
    const std::lock_guard lock(m_);
    return enables_;
  }
  int lookups() {
    const std::lock_guard lock(m_);
    return lookups_;
  }
  int threads() {
    const std::lock_guard lock(m_);
    return threads_;
  }
  int closed() {
    const std::lock_guard lock(m_);
    return closed_;
  }
  bool live() {
    const std::lock_guard lock(m_);
    return live_;
  }
  Guid session_guid() {
    const std::lock_guard lock(m_);
    return session_guid_;
  }

 private:
  // Guards the members below, and is let go around the record callback.
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::vector<Enable> enables_;
  std::deque<std::pair<EventRecord, Bytes>> pending_;
  // Not owned; set by a successful open_trace and read by process_trace.
  TrafficShared* shared_ = nullptr;
  // Grows over the fake's whole life and is not reset, since deliver derives its target from it.
  std::size_t delivered_ = 0;
  // True from a successful start until a stop or an outside end; process_trace runs for as long as
  // it holds.
  bool live_ = false;
  int lookups_ = 0;
  int threads_ = 0;
  int closed_ = 0;
  Guid session_guid_{};
};

// One TCP send of `size` bytes from 10.0.0.2:50000 to `remote`:443 by `pid`.
NetworkEvent send_event(std::uint32_t pid, std::uint32_t size, IpAddress remote,
                        std::uint16_t local_port = 50000) {
  NetworkEvent e;
  e.local_address = IpAddress::ipv4(10, 0, 0, 2);
  e.local_port = local_port;
  e.remote_address = remote;
  e.remote_port = 443;
  e.pid = pid;
  e.size = size;
  e.protocol = Protocol::tcp();
  e.kind = EventKind::Send;
  return e;
}

// An address from the documentation range: not loopback, so its events are counted.
const IpAddress kRemote = IpAddress::ipv4(192, 0, 2, 10);

// Drives the shared state on the test's own thread, with no session and no consumer, so each
// record is handled when the call returns. `etw_` must stay declared before `shared_`, whose
// initialiser copies the pointer.
class SharedTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEtw> etw_ = std::make_shared<FakeEtw>();
  TrafficShared shared_{etw_};

  // Takes the image lock as the code under test does, and holds no other lock with it.
  std::size_t cache_size() {
    const std::lock_guard lock(shared_.image_mutex);
    return shared_.image_cache.size();
  }
};

// ---- decoding ---------------------------------------------------------------------------------

TEST(DecodeNetworkEvent, EventIdTable) {
  struct Case {
    std::uint16_t id;
    std::optional<Protocol> protocol;  // none: the id gives no event
    bool v6;
    EventKind kind;
  };
  // Each IPv6 id is its IPv4 id plus 16, as 10 and 26 or 43 and 59. The ids without an event
  // include direct neighbours of valid ones, so a range check in place of exact ids would fail
  // here.
  const Case cases[] = {
      {10, Protocol::tcp(), false, EventKind::Send},
      {11, Protocol::tcp(), false, EventKind::Receive},
      {12, Protocol::tcp(), false, EventKind::Connect},
      {15, Protocol::tcp(), false, EventKind::Accept},
      {26, Protocol::tcp(), true, EventKind::Send},
      {27, Protocol::tcp(), true, EventKind::Receive},
      {28, Protocol::tcp(), true, EventKind::Connect},
      {31, Protocol::tcp(), true, EventKind::Accept},
      {42, Protocol::udp(), false, EventKind::Send},
      {43, Protocol::udp(), false, EventKind::Receive},
      {58, Protocol::udp(), true, EventKind::Send},
      {59, Protocol::udp(), true, EventKind::Receive},
      {0, std::nullopt, false, {}},
      {13, std::nullopt, false, {}},  // disconnect
      {14, std::nullopt, false, {}},  // retransmit
      {16, std::nullopt, false, {}},
      {29, std::nullopt, true, {}},
      {44, std::nullopt, false, {}},
      {60, std::nullopt, true, {}},
      {3008, std::nullopt, false, {}},
  };
  const V6 remote6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
  const V6 local6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x06};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A payload long enough for IPv6 also holds the IPv4 fields.
    const Bytes payload = c.v6
                              ? net_payload(7, 100, remote6, local6, 443, 50000)
                              : net_payload(7, 100, V4{192, 0, 2, 10}, V4{10, 0, 0, 2}, 443, 50000);
    const auto e = decode_network_event(c.id, payload);
    // Stops the test on a mismatch, as the checks below read the event and the expected protocol
    // without asking again.
    ASSERT_EQ(e.has_value(), c.protocol.has_value());
    if (!e) continue;
    EXPECT_EQ(e->protocol, *c.protocol);
    EXPECT_EQ(e->kind, c.kind);
    EXPECT_EQ(e->remote_address.v6, c.v6);
    EXPECT_EQ(e->remote_address.text(), c.v6 ? "2001:db8::5" : "192.0.2.10");
    EXPECT_EQ(e->local_address.text(), c.v6 ? "2001:db8::6" : "10.0.0.2");
  }
}

// The bytes within a field differ, so a wrong offset or byte order changes the value. 0x01BB is
// 443, while read with the low byte first it would be 47873.
TEST(DecodeNetworkEvent, FieldsAtTheirOffsetsAndByteOrders) {
  const Bytes payload =
      net_payload(0x01020304, 0x00010203, V4{203, 0, 113, 9}, V4{10, 1, 2, 3}, 0x01BB, 0xC351);
  const auto e = decode_network_event(10, payload);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->pid, 0x01020304U);
  EXPECT_EQ(e->size, 0x00010203U);
  EXPECT_EQ(e->remote_address.text(), "203.0.113.9");  // daddr
  EXPECT_EQ(e->remote_port, 443);                      // dport, big-endian
  EXPECT_EQ(e->local_address.text(), "10.1.2.3");      // saddr
  EXPECT_EQ(e->local_port, 50001);                     // sport
}

TEST(DecodeNetworkEvent, ShortPayloadsGiveNoEvent) {
  struct Case {
    std::uint16_t id;
    std::size_t length;
    bool decoded;
  };
  // The least length is 4 + 4 + 4 + 4 + 2 + 2 = 20 bytes for IPv4 and 4 + 4 + 16 + 16 + 2 + 2 = 44
  // for IPv6. One byte less gives no event, and extra bytes at the end do no harm.
  const Case cases[] = {{10, 19, false}, {10, 20, true}, {42, 0, false},  {42, 21, true},
                        {26, 43, false}, {26, 44, true}, {59, 20, false}, {59, 45, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(core::text::format("id {} length {}", c.id, c.length));
    Bytes payload(c.length, 0);
    // The length test keeps the write inside the vector, as one case has no bytes at all.
    if (c.length >= 4) payload[0] = 9;
    EXPECT_EQ(decode_network_event(c.id, payload).has_value(), c.decoded);
  }
}

// A mapped address arrives under an IPv6 event id but must come out as IPv4, so that one peer has
// one key and one text form whichever id reported it.
TEST(DecodeNetworkEvent, MappedAddressesBecomeIpv4) {
  const Bytes payload = net_payload(7, 10, mapped(192, 0, 2, 10), mapped(10, 0, 0, 2), 443, 50000);
  const auto e = decode_network_event(26, payload);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->remote_address.v6);
  EXPECT_FALSE(e->local_address.v6);
  EXPECT_EQ(e->remote_address.text(), "192.0.2.10");
  EXPECT_EQ(e->local_address.text(), "10.0.0.2");
  // One byte off the mapped prefix stays IPv6.
  V6 off_by_one = mapped(192, 0, 2, 10);
  off_by_one[9] = 1;
  // The payload is a temporary that ends with this statement; the event can be read afterwards
  // because it holds its addresses by value.
  const auto kept =
      decode_network_event(26, net_payload(7, 10, off_by_one, mapped(10, 0, 0, 2), 1, 2));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->remote_address.v6);
  // The changed byte makes the fifth group 1, and the IPv4 part reads as two groups: 192.0 is c000
  // and 2.10 is 20a. The four leading zero groups shrink to the double colon.
  EXPECT_EQ(kept->remote_address.text(), "::1:ffff:c000:20a");
}

TEST(ReadWideString, UpToTheFirstZeroUnit) {
  Bytes b;
  put_wide(b, u"ab\u00e9");
  put_wide(b, u"next");
  const auto first = read_wide_string(b, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "ab\xC3\xA9");
  // Three units and the zero unit, two bytes each, make 8, which is where the next string starts.
  // The offset counts bytes, not characters.
  EXPECT_EQ(first->second, 8U);
  const auto second = read_wide_string(b, first->second);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, "next");
  EXPECT_EQ(second->second, b.size());

  Bytes unterminated;
  put_wide(unterminated, u"abc", false);
  unterminated.push_back(0);  // half a zero unit
  EXPECT_FALSE(read_wide_string(unterminated, 0));
  // An offset at the very end is allowed and gives none, as no zero unit follows it.
  EXPECT_FALSE(read_wide_string(b, b.size()));

  Bytes lone;
  // Built from a count and a value because a string literal cannot spell a lone surrogate. The
  // half pair becomes U+FFFD, the bytes EF BF BD, and the text after it is kept.
  put_wide(lone, std::u16string(1, char16_t{0xD800}) + u"x");
  const auto replaced = read_wide_string(lone, 0);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->first, "\xEF\xBF\xBDx");
}

TEST(DecodeDnsAnswer, Cases) {
  struct Case {
    const char* what;
    Bytes payload;
    std::optional<DnsAnswer> expected;
  };
  Bytes truncated_fields;
  put_wide(truncated_fields, u"example.com");
  // One byte less than the 16 that stand between the name and the results.
  truncated_fields.resize(truncated_fields.size() + 15, 0);
  Bytes unterminated_results = dns_payload(u"example.com", 0, u"192.0.2.10;");
  // Cuts off exactly the zero unit, so the results are all there but have no end.
  unterminated_results.resize(unterminated_results.size() - 2);
  Bytes no_name_end;
  put_wide(no_name_end, u"example.com", false);
  const Case cases[] = {
      {"CNAME, IPv4 and mapped IPv6",
       dns_payload(u"www.example.com", 0, u"type:  5 cdn.example.net;192.0.2.10;::ffff:10.0.0.1;"),
       DnsAnswer{"www.example.com", {"192.0.2.10", "10.0.0.1"}}},
      {"white space and IPv6 text form",
       dns_payload(u"v6.example.com", 0, u" 2001:0db8:0:0::5 ;\t198.51.100.7"),
       DnsAnswer{"v6.example.com", {"2001:db8::5", "198.51.100.7"}}},
      {"failed query", dns_payload(u"www.example.com", 9003, u"192.0.2.10;"), std::nullopt},
      {"no address", dns_payload(u"www.example.com", 0, u"type:  5 cdn.example.net;;"),
       std::nullopt},
      {"empty name", dns_payload(u"", 0, u"192.0.2.10;"), std::nullopt},
      {"name without its end", no_name_end, std::nullopt},
      {"fields cut short", truncated_fields, std::nullopt},
      {"results without their end", unterminated_results, std::nullopt},
      {"empty payload", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_dns_answer(c.payload), c.expected);
  }
}

// ---- counting ---------------------------------------------------------------------------------

TEST_F(SharedTest, BytesAndConnectionsAddUpPerConnection) {
  etw_->images[1234] = "C:\\Tools\\curl.exe";
  const V4 remote{192, 0, 2, 10};
  const V4 local{10, 0, 0, 2};
  // Three sends under one key add up to 100 + 200 + 300 = 600 bytes; the connect below adds to
  // `opened` but not to the bytes.
  for (std::uint32_t size : {100U, 200U, 300U})
    on_event_record(shared_, net_record(10, net_payload(1234, size, remote, local, 443, 50000)));
  on_event_record(shared_, net_record(11, net_payload(1234, 50, remote, local, 443, 50000)));
  on_event_record(shared_, net_record(12, net_payload(1234, 0, remote, local, 443, 50000)));
  // Another local port is another connection; an accept counts apart from a connect.
  on_event_record(shared_, net_record(15, net_payload(1234, 0, remote, local, 443, 50001)));

  auto batch = take_samples(shared_);
  ASSERT_EQ(batch.samples.size(), 2U);
  // The samples come from a hash map in no fixed order, so they are sorted by local port before
  // they are compared by index.
  std::sort(
      batch.samples.begin(), batch.samples.end(),
      [](const TrafficSample& a, const TrafficSample& b) { return a.local_port < b.local_port; });
  // The whole sample is compared, so the field not set here, `accepted`, must still have its
  // default.
  TrafficSample expected;
  expected.time = core::time::Timestamp::from_unix(1'700'000'000);
  expected.pid = 1234;
  expected.program = "C:\\Tools\\curl.exe";
  expected.protocol = Protocol::tcp();
  expected.local_address = "10.0.0.2";
  expected.local_port = 50000;
  expected.remote_address = "192.0.2.10";
  expected.remote_port = 443;
  expected.sent = 600;
  expected.received = 50;
  expected.opened = 1;
  EXPECT_EQ(batch.samples[0], expected);
  EXPECT_EQ(batch.samples[1].accepted, 1U);
  EXPECT_EQ(batch.samples[1].opened, 0U);
  EXPECT_EQ(batch.samples[1].sent, 0U);
  EXPECT_EQ(etw_->lookups(), 1);  // the second key's program came from the cache

  // The first take has emptied the table, so nothing is handed out twice.
  EXPECT_TRUE(take_samples(shared_).samples.empty());
}

TEST_F(SharedTest, LoopbackRemotesAreNeverCounted) {
  struct Case {
    std::uint16_t id;
    Bytes payload;
    bool counted;
  };
  V6 loop6{};
  loop6[15] = 1;
  V6 two6{};
  two6[15] = 2;
  const V4 local{10, 0, 0, 2};
  const Case cases[] = {
      {10, net_payload(1, 5, V4{127, 0, 0, 1}, local, 80, 1000), false},
      {10, net_payload(1, 5, V4{127, 255, 3, 4}, local, 80, 1000), false},
      {26, net_payload(1, 5, loop6, two6, 80, 1000), false},
      {26, net_payload(1, 5, mapped(127, 0, 0, 1), mapped(10, 0, 0, 2), 80, 1000), false},
      {10, net_payload(1, 5, V4{128, 0, 0, 1}, local, 80, 1000), true},
      {26, net_payload(1, 5, two6, loop6, 80, 1000), true},  // only the remote side matters
      {10, net_payload(1, 5, V4{192, 0, 2, 1}, V4{127, 0, 0, 1}, 80, 1000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    on_event_record(shared_, net_record(c.id, c.payload));
    // Each take empties the table, so no case sees the connection of the one before.
    EXPECT_EQ(take_samples(shared_).samples.size(), c.counted ? 1U : 0U);
  }
}

// Each address is converted by itself: in one IPv6 event the remote stays IPv6 while the mapped
// local address becomes IPv4.
TEST_F(SharedTest, Ipv6SamplesCarryTextForms) {
  const V6 remote{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
  on_event_record(shared_,
                  net_record(59, net_payload(4, 70, remote, mapped(10, 0, 0, 2), 53, 6000)));
  const auto batch = take_samples(shared_);
  ASSERT_EQ(batch.samples.size(), 1U);
  EXPECT_EQ(batch.samples[0].remote_address, "2001:db8::5");
  EXPECT_EQ(batch.samples[0].local_address, "10.0.0.2");
  EXPECT_EQ(batch.samples[0].protocol, Protocol::udp());
  EXPECT_EQ(batch.samples[0].received, 70U);
  // Process 4 has no program and is never looked up.
  EXPECT_EQ(batch.samples[0].program, std::nullopt);
  EXPECT_EQ(etw_->lookups(), 0);
}

TEST_F(SharedTest, DnsAnswersOnlyFromTheirProviderAndEvent) {
  const Bytes payload = dns_payload(u"a.example", 0, u"192.0.2.1;");
  // The one record that may add an answer. The next three carry the same payload with a wrong id
  // or a wrong provider, so a match on id or provider alone would lengthen the list.
  on_event_record(shared_, EventRecord{kDnsClientProvider, 3008, payload});
  on_event_record(shared_, EventRecord{kDnsClientProvider, 3009, payload});
  on_event_record(shared_, EventRecord{kKernelNetworkProvider, 3008, payload});
  on_event_record(shared_, EventRecord{Guid{1, 2, 3, {}}, 3008, payload});
  // A Kernel-Network id under another provider is not traffic.
  on_event_record(shared_, EventRecord{kDnsClientProvider, 10,
                                       net_payload(1, 5, V4{192, 0, 2, 1}, V4{10, 0, 0, 2}, 1, 2)});
  const auto batch = take_samples(shared_);
  EXPECT_EQ(batch.dns, (std::vector<DnsAnswer>{{"a.example", {"192.0.2.1"}}}));
  EXPECT_TRUE(batch.samples.empty());
}

// The answer past the limit is dropped, not held back: the second take finds a single
// late.example, the one sent after the first take, where a kept one would make two. Equal answers
// are not merged, which is why one repeated payload can fill the list.
TEST_F(SharedTest, AnswersBeyondTheLimitWaitForTheNextTake) {
  const Bytes first = dns_payload(u"a.example", 0, u"192.0.2.1;");
  const Bytes extra = dns_payload(u"late.example", 0, u"192.0.2.2;");
  for (std::size_t i = 0; i < kMaxAnswers; ++i)
    on_event_record(shared_, EventRecord{kDnsClientProvider, 3008, first});
  on_event_record(shared_, EventRecord{kDnsClientProvider, 3008, extra});
  auto batch = take_samples(shared_);
  ASSERT_EQ(batch.dns.size(), kMaxAnswers);
  EXPECT_EQ(batch.dns.back().name, "a.example");
  on_event_record(shared_, EventRecord{kDnsClientProvider, 3008, extra});
  batch = take_samples(shared_);
  ASSERT_EQ(batch.dns.size(), 1U);
  EXPECT_EQ(batch.dns[0].name, "late.example");
}

TEST_F(SharedTest, KeysBeyondTheLimitAreDroppedButKnownOnesStillCount) {
  for (std::uint32_t i = 0; i < kMaxConnections; ++i) {
    const auto remote = IpAddress::ipv4(198, 18, static_cast<std::uint8_t>(i >> 8),
                                        static_cast<std::uint8_t>(i & 0xFFU));
    record_network_event(shared_, send_event(100, 1, remote, static_cast<std::uint16_t>(i >> 16)));
  }
  record_network_event(shared_, send_event(100, 1, kRemote));  // the 100,001st key
  const auto first = IpAddress::ipv4(198, 18, 0, 0);
  // The very first key again, while the table is full. Its 1 + 9 = 10 bytes make it the only
  // sample that has sent 10.
  record_network_event(shared_, send_event(100, 9, first, 0));
  auto batch = take_samples(shared_);
  ASSERT_EQ(batch.samples.size(), kMaxConnections);
  EXPECT_EQ(std::count_if(batch.samples.begin(), batch.samples.end(),
                          [](const TrafficSample& s) { return s.remote_address == "192.0.2.10"; }),
            0);
  EXPECT_EQ(std::count_if(batch.samples.begin(), batch.samples.end(),
                          [](const TrafficSample& s) { return s.sent == 10; }),
            1);
  // The take has made room, so the key that was dropped before is now accepted.
  record_network_event(shared_, send_event(100, 1, kRemote));
  batch = take_samples(shared_);
  ASSERT_EQ(batch.samples.size(), 1U);
  EXPECT_EQ(batch.samples[0].remote_address, "192.0.2.10");
}

TEST_F(SharedTest, OneImageLookupPerNewKeyWhileTheCacheIsFresh) {
  const std::chrono::steady_clock::time_point t0{1000s};
  etw_->images[1234] = "C:\\Tools\\curl.exe";
  struct Step {
    std::chrono::seconds at;
    std::uint32_t pid;
    std::uint16_t port;  // a new port is a new key
    int lookups;         // lookups so far
    std::optional<std::string> program;
  };
  const Step steps[] = {
      {0s, 1234, 1, 1, "C:\\Tools\\curl.exe"},
      {0s, 1234, 1, 1, "C:\\Tools\\curl.exe"},    // known key
      {599s, 1234, 2, 1, "C:\\Tools\\curl.exe"},  // new key, cache fresh
      {600s, 1234, 3, 2, "C:\\Tools\\curl.exe"},  // 600 s old: looked up again
      {600s, 1234, 3, 2, "C:\\Tools\\curl.exe"},
      {100s, 1234, 4, 2, "C:\\Tools\\curl.exe"},  // stamped later than now: still fresh
      {0s, 777, 5, 3, std::nullopt},              // no path: the absence is cached
      {10s, 777, 6, 3, std::nullopt},
      {0s, 0, 7, 3, std::nullopt},  // idle and System are never looked up
      {0s, 4, 8, 3, std::nullopt},
  };
  // The steps share one cache and run in order, so `lookups` is a running total. The second
  // lookup, at 600 s, also renews the entry's stamp, and the step at 100 s after it then meets a
  // stamp that lies in its future.
  for (const auto& s : steps) {
    SCOPED_TRACE(core::text::format("pid {} port {} at {}", s.pid, s.port, s.at.count()));
    etw_->set_now(t0 + s.at);
    record_network_event(shared_, send_event(s.pid, 1, kRemote, s.port));
    EXPECT_EQ(etw_->lookups(), s.lookups);
    // The take empties the connection table but not the image cache. Each step therefore adds its
    // key anew, and a repeated port is answered from the cache too.
    const auto batch = take_samples(shared_);
    ASSERT_EQ(batch.samples.size(), 1U);
    EXPECT_EQ(batch.samples[0].program, s.program);
  }
}

TEST_F(SharedTest, TheCachePrunesStaleEntriesPastItsLimit) {
  const std::chrono::steady_clock::time_point t0{1000s};
  etw_->set_now(t0);
  // Pids 10 to 4,105 fill the cache exactly to its limit and leave 1 and 2 unused for the entries
  // added below. None has a scripted path, as a missing path is cached as well.
  for (std::uint32_t pid = 10; pid < 10 + kImageCachePruneAbove; ++pid)
    record_network_event(shared_, send_event(pid, 1, kRemote));
  EXPECT_EQ(cache_size(), kImageCachePruneAbove);
  // Past the limit with every entry fresh, nothing goes.
  etw_->set_now(t0 + 599s);
  record_network_event(shared_, send_event(1, 1, kRemote));
  EXPECT_EQ(cache_size(), kImageCachePruneAbove + 1);
  // 600 s on, a new entry pushes out every stale one: the entry of pid 1 (599 s) stays.
  etw_->set_now(t0 + 600s);
  record_network_event(shared_, send_event(2, 1, kRemote));
  // The 4,096 first entries are 600 s old and go; pid 1, looked up one second ago, and the new pid
  // 2 remain.
  EXPECT_EQ(cache_size(), 2U);
}

// ---- the source -------------------------------------------------------------------------------

class EtwTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override { make(kServiceSession); }
  void make(const Session& session) {
    // Ends the old source before the new one is built, so that a session it still runs is stopped
    // first and the two do not overlap.
    source_.reset();
    source_ = std::make_unique<EtwTraffic>(etw_, session, [this](std::string_view m) {
      const std::lock_guard lock(warn_mutex_);
      warnings_.emplace_back(m);
      warn_cv_.notify_all();
    });
  }
  void wait_for_warning() {
    std::unique_lock lock(warn_mutex_);
    ASSERT_TRUE(warn_cv_.wait_for(lock, kWait, [this] { return !warnings_.empty(); }));
  }
  void send(std::uint32_t size) {
    // The record is queued with an empty view, and its bytes travel beside it until process_trace
    // joins the two. As deliver waits for the consumer, a take right after this call sees the
    // bytes.
    etw_->deliver({{net_record(10, {}),
                    net_payload(1234, size, V4{192, 0, 2, 10}, V4{10, 0, 0, 2}, 443, 50000)}});
  }

  std::shared_ptr<FakeEtw> etw_ = std::make_shared<FakeEtw>();
  std::unique_ptr<EtwTraffic> source_;
  std::mutex warn_mutex_;
  std::condition_variable warn_cv_;
  std::vector<std::string> warnings_;
};

TEST_F(EtwTrafficTest, NewSourceIsStoppedAndEmpty) {
  EXPECT_EQ(source_->status(), (SourceStatus{false, std::string(kNotStarted)}));
  const auto batch = source_->take_samples();
  EXPECT_TRUE(batch.samples.empty());
  EXPECT_TRUE(batch.dns.empty());
  // Building a source makes no ETW call, so it leaves any session of that name alone until it is
  // turned on.
  EXPECT_TRUE(etw_->calls().empty());
}

TEST_F(EtwTrafficTest, StartRunsTheSessionAndTheConsumer) {
  ASSERT_TRUE(source_->set_enabled(true));
  EXPECT_EQ(source_->status(), (SourceStatus{true, std::nullopt}));
  send(100);
  send(200);
  const auto batch = source_->take_samples();
  ASSERT_EQ(batch.samples.size(), 1U);
  EXPECT_EQ(batch.samples[0].sent, 300U);

  const auto enables = etw_->enables();
  // The kernel provider comes first and is limited to one keyword mask, while the DNS provider is
  // enabled with every keyword bit set.
  ASSERT_EQ(enables.size(), 2U);
  EXPECT_EQ(enables[0].provider, kKernelNetworkProvider);
  EXPECT_EQ(enables[0].level, 4);
  EXPECT_EQ(enables[0].any, 0x30U);
  EXPECT_EQ(enables[0].all, 0U);
  EXPECT_EQ(enables[1].provider, kDnsClientProvider);
  EXPECT_EQ(enables[1].level, 4);
  EXPECT_EQ(enables[1].any, ~std::uint64_t{0});
  EXPECT_EQ(enables[1].all, 0U);
  EXPECT_EQ(etw_->session_guid(), kServiceSession.guid);
}

// Turning on a running source succeeds without touching the session, so its collecting is not
// interrupted.
TEST_F(EtwTrafficTest, TwoStartsMakeOneThreadAndOneSession) {
  ASSERT_TRUE(source_->set_enabled(true));
  ASSERT_TRUE(source_->set_enabled(true));
  EXPECT_EQ(etw_->threads(), 1);
  const auto calls = etw_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start kesp-traffic"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop kesp-traffic"), 1);  // the leftover stop
}

TEST_F(EtwTrafficTest, StopEndsTheConsumerAndDiscardsWhatWasCollected) {
  ASSERT_TRUE(source_->set_enabled(true));
  send(100);
  ASSERT_TRUE(source_->set_enabled(false));
  // The consumer has ended before the stop returned.
  EXPECT_EQ(etw_->closed(), 1);
  EXPECT_FALSE(etw_->live());
  EXPECT_EQ(source_->status(), (SourceStatus{false, std::string(kTurnedOff)}));
  // The 100 bytes were counted but not taken, and the stop has thrown them away.
  EXPECT_TRUE(source_->take_samples().samples.empty());
  ASSERT_TRUE(source_->set_enabled(true));
  EXPECT_TRUE(source_->take_samples().samples.empty());
  send(7);
  // Exactly 7 shows that nothing of the first run was carried over into the second. With an empty
  // list at() throws, so the test fails cleanly.
  EXPECT_EQ(source_->take_samples().samples.at(0).sent, 7U);
  // Stopping twice is fine.
  ASSERT_TRUE(source_->set_enabled(false));
  ASSERT_TRUE(source_->set_enabled(false));
  EXPECT_EQ(source_->status(), (SourceStatus{false, std::string(kTurnedOff)}));
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(EtwTrafficTest, DroppingTheSourceStopsItsSession) {
  ASSERT_TRUE(source_->set_enabled(true));
  source_.reset();
  // The trace is already closed when the destructor returns, so the consumer does not go on
  // reading for a source that is gone.
  EXPECT_EQ(etw_->closed(), 1);
  EXPECT_FALSE(etw_->live());
}

TEST_F(EtwTrafficTest, StartFailures) {
  struct Case {
    const char* what;
    std::uint32_t start = 0;
    std::uint32_t kernel = 0;
    std::uint32_t dns = 0;
    std::optional<std::string> thread;
    ErrorCode code;
    std::string message;
    std::vector<std::string> calls;
  };
  // Each start first stops a leftover session of its name. Where the start itself fails there is
  // nothing more to undo; a failure in any later step must stop the new session again, which is
  // the second stop in those lists. Error 5 maps to Unsupported, other codes and a missing thread
  // to Internal.
  const Case cases[] = {
      {"start denied",
       5,
       0,
       0,
       {},
       ErrorCode::Unsupported,
       "cannot start the ETW session" + kAccessDenied,
       {"stop kesp-traffic", "start kesp-traffic"}},
      {"start fails",
       1450,
       0,
       0,
       {},
       ErrorCode::Internal,
       "cannot start the ETW session: Win32 error 1450",
       {"stop kesp-traffic", "start kesp-traffic"}},
      {"kernel provider denied",
       0,
       5,
       0,
       {},
       ErrorCode::Unsupported,
       "cannot enable the network provider" + kAccessDenied,
       {"stop kesp-traffic", "start kesp-traffic", "enable kernel", "stop kesp-traffic"}},
      {"dns provider fails",
       0,
       0,
       87,
       {},
       ErrorCode::Internal,
       "cannot enable the network provider: Win32 error 87",
       {"stop kesp-traffic", "start kesp-traffic", "enable kernel", "enable dns",
        "stop kesp-traffic"}},
      {"no thread",
       0,
       0,
       0,
       "Resource temporarily unavailable",
       ErrorCode::Internal,
       "cannot start the collector: Resource temporarily unavailable",
       {"stop kesp-traffic", "start kesp-traffic", "enable kernel", "enable dns",
        "stop kesp-traffic"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case, so the log and the counts start empty. The source of the last case
    // still runs on the old fake until make() drops it.
    etw_ = std::make_shared<FakeEtw>();
    etw_->start_result = c.start;
    etw_->kernel_enable_result = c.kernel;
    etw_->dns_enable_result = c.dns;
    etw_->thread_failure = c.thread;
    make(kServiceSession);
    const auto started = source_->set_enabled(true);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, c.code);
    EXPECT_EQ(started.error().message, c.message);
    // The status keeps the same text that the failed call returned, so the reason can still be
    // read later.
    EXPECT_EQ(source_->status(), (SourceStatus{false, c.message}));
    EXPECT_EQ(etw_->calls(), c.calls);
    EXPECT_FALSE(etw_->live());
    EXPECT_EQ(etw_->threads(), 0);
    EXPECT_TRUE(source_->take_samples().samples.empty());
    // The failure is not sticky.
    etw_->start_result = etw_->kernel_enable_result = etw_->dns_enable_result = 0;
    etw_->thread_failure.reset();
    ASSERT_TRUE(source_->set_enabled(true));
    EXPECT_EQ(source_->status(), (SourceStatus{true, std::nullopt}));
  }
}

TEST_F(EtwTrafficTest, AFailedOpenIsReportedAndTheNextStartBeginsAfresh) {
  etw_->open_fails = true;
  // The start succeeds although the open will fail: the trace is opened on the consumer thread, so
  // the failure shows up later, as a warning and in the status.
  ASSERT_TRUE(source_->set_enabled(true));
  wait_for_warning();
  EXPECT_EQ(warnings_, std::vector<std::string>{"network monitor: OpenTraceW failed"});
  EXPECT_EQ(source_->status(),
            (SourceStatus{false, "cannot read the network trace (OpenTraceW failed)"}));
  etw_->open_fails = false;
  etw_->clear_calls();
  ASSERT_TRUE(source_->set_enabled(true));
  EXPECT_EQ(source_->status(), (SourceStatus{true, std::nullopt}));
  // The first consumer and its replacement; clearing the log has not reset this count.
  EXPECT_EQ(etw_->threads(), 2);
  const auto calls = etw_->calls();
  // The new consumer may still be adding its own calls when the log is copied, so only a least
  // length can be checked.
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[0], "stop kesp-traffic");  // the old collector goes
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start kesp-traffic"), 1);
  send(5);
  EXPECT_EQ(source_->take_samples().samples.size(), 1U);
}

TEST_F(EtwTrafficTest, ASessionStoppedFromOutsideIsReportedAndRestarted) {
  ASSERT_TRUE(source_->set_enabled(true));
  etw_->end_session_from_outside();
  // The consumer notices the end on its own thread, so the test waits for the close before it asks
  // for the status.
  etw_->wait_closed(1);
  EXPECT_EQ(source_->status(), (SourceStatus{false, "the network trace session ended"}));
  ASSERT_TRUE(source_->set_enabled(true));
  EXPECT_EQ(source_->status(), (SourceStatus{true, std::nullopt}));
  EXPECT_EQ(etw_->threads(), 2);
  send(5);
  EXPECT_EQ(source_->take_samples().samples.size(), 1U);
  // A stop of our own is no ended session.
  ASSERT_TRUE(source_->set_enabled(false));
  EXPECT_EQ(source_->status(), (SourceStatus{false, std::string(kTurnedOff)}));
  // An ended session shows in the status only; unlike a failed open it raises no warning.
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(EtwTrafficTest, TheProbeSessionNeverTouchesTheServiceSession) {
  make(kProbeSession);
  ASSERT_TRUE(source_->set_enabled(true));
  send(1);  // the consumer is reading
  ASSERT_TRUE(source_->set_enabled(false));
  EXPECT_EQ(etw_->session_guid(), kProbeSession.guid);
  // The exact order can be checked because the delivered record proves that open and process were
  // logged before the stop, and the stop returns only after the consumer has closed. The source
  // made in SetUp was not started and so adds no call.
  EXPECT_EQ(etw_->calls(),
            (std::vector<std::string>{"stop kesp-traffic-probe", "start kesp-traffic-probe",
                                      "enable kernel", "enable dns", "open kesp-traffic-probe",
                                      "process", "stop kesp-traffic-probe", "close"}));
}

}  // namespace
}  // namespace kesp::windows::traffic
