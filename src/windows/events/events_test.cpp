/*
 * Drives the event source without Windows: a programmable FakeApi answers the Win32 calls, and
 * Event5157 builds the XML that rendering hands back. Plain tests cover the pure steps (drive
 * table, path translation, element search, event parsing) and the audit policy change. Fixture
 * tests subscribe a SecurityLogEvents over the fake, which keeps the context pointer it is given;
 * they then call on_event with that pointer, as Windows would, and look at drain and status. Time
 * moves only when a test changes the fake's clock, so the ten-second refresh can be checked to the
 * second.
 */
#include "windows/events/events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/events/audit.hpp"

namespace kesp::windows::events {
namespace {

namespace model = core::model;
using core::api::ErrorCode;
using std::chrono::seconds;
using AuditState = core::backend::AuditPolicyState;

using namespace std::string_literals;

// The same second as SystemTime in the sample XML but with an extra 250, so a record stamped from
// the XML instead of from the given time would not equal base_record.
const core::time::Timestamp kNow = core::time::Timestamp::from_unix(1'714'557'600, 250);

// Fake handles are numbers that only the fake reads back.
EvtHandle handle(std::uintptr_t n) {
  return reinterpret_cast<EvtHandle>(n);  // NOLINT(performance-no-int-to-ptr)
}

// The Win32 calls as programmed by a test, with a record of what was asked.
class FakeApi final : public EventsApi {
 public:
  // QueryDosDeviceW
  std::map<char, std::u16string> devices;
  // EvtSubscribe: the results in turn, then new handles 100, 101, ...
  std::deque<std::expected<EvtHandle, std::uint32_t>> subscribe_results;
  int subscribes = 0;
  std::string channel, query;
  // Borrowed from the source that subscribed last and owned by it: use it only while that source
  // lives.
  SubscriptionContext* context = nullptr;
  std::vector<EvtHandle> closed;
  // Runs inside close, so a test can act at the moment a subscription is being taken down.
  std::function<void()> on_close;
  // EvtRender: the XML of each event handle; a first call that fails otherwise than for size.
  std::map<EvtHandle, std::u16string> events;
  std::optional<std::uint32_t> size_error;
  bool size_call_succeeds = false;
  bool second_render_fails = false;
  bool odd_size = false;  // report one byte more than the text needs
  // Audit policy and privilege.
  std::expected<std::uint32_t, std::uint32_t> policy = kAuditSuccess | kAuditFailure;
  int policy_queries = 0;
  std::vector<std::uint32_t> set_calls;
  std::expected<void, std::uint32_t> set_result;
  PrivilegeOutcome privilege;
  int privilege_calls = 0;
  // Starts well above zero so that a test can also turn the clock back.
  std::chrono::nanoseconds now{seconds(1000)};

  std::optional<std::u16string> query_dos_device(char letter) override {
    auto it = devices.find(letter);
    if (it == devices.end()) return std::nullopt;
    return it->second;
  }

  // The arguments are recorded before the result is chosen, so a refused subscription also counts
  // and replaces the stored context.
  std::expected<EvtHandle, std::uint32_t> subscribe(std::string_view ch, std::string_view q,
                                                    SubscriptionContext* ctx) override {
    ++subscribes;
    channel = ch;
    query = q;
    context = ctx;
    if (!subscribe_results.empty()) {
      auto r = subscribe_results.front();
      subscribe_results.pop_front();
      return r;
    }
    // The counter was raised above, so a first call with no programmed result returns handle 101,
    // the number the closing tests expect.
    return handle(100 + static_cast<std::uintptr_t>(subscribes));
  }

  void close(EvtHandle subscription) override {
    closed.push_back(subscription);
    if (on_close) on_close();
  }

  // Follows the two-call protocol of EvtRender: a call without a buffer fails with the
  // insufficient-buffer code and the size in bytes, a second call fills the buffer. The programmed
  // failures are tested first, so they win over the size answer. With odd_size a text of 10 units
  // reports 21 bytes; a caller that rounds down to 10 units offers 20 bytes and is refused, one
  // that rounds up to 11 offers 22 and succeeds.
  RenderOutcome render_xml(EvtHandle event, char16_t* buffer, std::uint32_t bytes) override {
    // A handle that was not programmed makes at() throw, so a test must register each event it
    // delivers.
    const std::u16string& text = events.at(event);
    const auto needed =
        static_cast<std::uint32_t>(text.size() * sizeof(char16_t)) + (odd_size ? 1 : 0);
    if (buffer == nullptr && size_error) return {false, *size_error, 0};
    if (buffer == nullptr && size_call_succeeds) return {true, 0, 0};
    if (buffer != nullptr && second_render_fails) return {false, 13, 0};
    if (buffer == nullptr || bytes < needed) return {false, kErrorInsufficientBuffer, needed};
    // No terminator is added; a test that wants one puts it in the programmed text.
    std::copy(text.begin(), text.end(), buffer);
    return {true, 0, needed};
  }

  std::expected<std::uint32_t, std::uint32_t> query_policy() override {
    ++policy_queries;
    return policy;
  }
  std::expected<void, std::uint32_t> set_policy(std::uint32_t info) override {
    set_calls.push_back(info);
    return set_result;
  }
  PrivilegeOutcome enable_security_privilege() override {
    ++privilege_calls;
    return privilege;
  }

  // Keyed by the HRESULT form, not the bare Win32 code, so a caller that skips the conversion gets
  // another text. Codes without a fixed text show as hex: 1726 is 6BE, hence "message 800706BE".
  std::string system_message(std::uint32_t code) override {
    if (code == audit::hresult_from_win32(kErrorAccessDenied)) return "Access denied.";
    if (code == audit::hresult_from_win32(kErrorCallNotImplemented)) return "Call not implemented.";
    return core::text::format("message {:08X}", code);
  }
  std::chrono::nanoseconds monotonic_now() override { return now; }
  core::time::Timestamp utc_now() override { return kNow; }
};

// A 5157 event as the Security log renders it, with its Data elements editable.
struct Event5157 {
  // These defaults and base_record describe the same connection, so a change to one needs the same
  // change in the other.
  std::vector<std::pair<std::string, std::string>> data = {
      {"ProcessID", "1234"},
      {"Application", "\\device\\harddiskvolume3\\windows\\system32\\svchost.exe"},
      {"Direction", "%%14593"},
      {"SourceAddress", "192.168.1.10"},
      {"SourcePort", "50000"},
      {"DestAddress", "203.0.113.5"},
      {"DestPort", "443"},
      {"Protocol", "6"},
      {"FilterRTID", "0"},
      {"LayerName", "%%14611"},
      {"LayerRTID", "48"},
  };
  char quote = '\'';
  std::vector<std::string> self_closing;  // names written as <Data Name='X'/>

  // Replaces the value in place, or appends the element when the name is new. Names compare with
  // case, so setting ProcessId leaves ProcessID alone and adds a second element after it.
  Event5157& set(const std::string& name, std::string value) {
    for (auto& [n, v] : data) {
      if (n == name) {
        v = std::move(value);
        return *this;
      }
    }
    data.emplace_back(name, std::move(value));
    return *this;
  }
  Event5157& erase(const std::string& name) {
    std::erase_if(data, [&](const auto& d) { return d.first == name; });
    return *this;
  }

  // Values go in unescaped, so a test must write entities such as &amp; itself. The System part
  // has an Execution element with a ProcessID attribute of 4, which must not be mistaken for the
  // Data element of that name.
  std::string xml() const {
    std::string out =
        "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
        "<Provider Name='Microsoft-Windows-Security-Auditing' "
        "Guid='{54849625-5478-4994-A5BA-3E3B0328C30D}'/><EventID>5157</EventID>"
        "<TimeCreated SystemTime='2024-05-01T10:00:00.000000000Z'/>"
        "<Execution ProcessID='4' ThreadID='88'/><Channel>Security</Channel>"
        "<Computer>PC</Computer></System><EventData>";
    for (const auto& [n, v] : data)
      out += core::text::format("<Data Name={}{}{}>{}</Data>", quote, n, quote, v);
    for (const auto& n : self_closing)
      out += core::text::format("<Data Name={}{}{}/>", quote, n, quote);
    out += "</EventData></Event>";
    return out;
  }
};

// Volume 3 appears twice to show that the first entry wins, and volume 30 begins with the text of
// volume 3 to show that a bare prefix match is not enough.
const DriveTable kDrives = {{"\\device\\harddiskvolume3", "C:"},
                            {"\\device\\harddiskvolume30", "E:"},
                            {"\\device\\harddiskvolume3", "Z:"}};

// What parsing an unedited Event5157 must give; the parse cases change a copy of it field by
// field.
BlockedConnection base_record() {
  BlockedConnection r;
  r.time = kNow;
  r.program = "C:\\windows\\system32\\svchost.exe";
  r.pid = 1234;
  r.direction = model::Direction::Out;
  r.protocol = model::Protocol::tcp();
  r.local_address = "192.168.1.10";
  r.local_port = 50000;
  r.remote_address = "203.0.113.5";
  r.remote_port = 443;
  return r;
}

TEST(DriveTableTest, FirstNameOfEachLetterInLetterOrder) {
  FakeApi api;
  // The s suffix keeps the embedded NULs; without it the string would end at the first one and the
  // second name would never reach the code. D is programmed before C, yet C comes first in the
  // table.
  api.devices['D'] = u"\\Device\\CdRom0\0\\Device\\Other\0\0"s;
  api.devices['C'] = u"\\Device\\HarddiskVolume3\0\0"s;
  // The explicit length keeps both NULs. A letter whose first name is empty gets no entry, so E is
  // absent from the expected table.
  api.devices['E'] = std::u16string(u"\0\0", 2);  // an empty first name
  // The lone surrogate becomes U+FFFD, the bytes EF BF BD, and the X after it is still lowered.
  // The missing terminator makes the name run to the end of the string.
  api.devices['G'] = u"\\Device\\Vol\xD800X";     // an unpaired surrogate, no terminator
  api.devices['H'] = u"\\Device\\\u00C4X";        // non-ASCII letters keep their case
  const DriveTable expected = {{"\\device\\harddiskvolume3", "C:"},
                               {"\\device\\cdrom0", "D:"},
                               {"\\device\\vol\xEF\xBF\xBDx", "G:"},
                               {"\\device\\\xC3\x84x", "H:"}};
  EXPECT_EQ(drive_device_table(api), expected);
}

TEST(DevicePathTest, PrefixFollowedByBackslashWithTheRestAsGiven) {
  const DriveTable unicode = {{"\\device\\vol\xC4\xB0", "X:"}};  // "\device\volİ"
  struct Case {
    std::string path;
    const DriveTable* drives;
    std::optional<std::string> want;
  };
  // The character after the matched device path decides. In "harddiskvolume300" both volume 3 and
  // volume 30 are followed by a '0', so neither matches; the bare volume path has nothing after it
  // and fails too, while a lone trailing backslash gives "C:\". The rest of the path keeps its
  // case.
  const std::vector<Case> cases = {
      {"\\device\\harddiskvolume3\\windows\\system32\\svchost.exe", &kDrives,
       "C:\\windows\\system32\\svchost.exe"},
      {"\\Device\\HarddiskVolume3\\Windows\\System32\\svchost.exe", &kDrives,
       "C:\\Windows\\System32\\svchost.exe"},
      {"\\device\\harddiskvolume30\\x.exe", &kDrives, "E:\\x.exe"},
      {"\\device\\harddiskvolume300\\x.exe", &kDrives, std::nullopt},
      {"\\device\\harddiskvolume3", &kDrives, std::nullopt},
      {"\\device\\harddiskvolume3\\", &kDrives, "C:\\"},
      {"\\device\\mup\\server\\x.exe", &kDrives, std::nullopt},
      {"\\DEVICE\\VOL\xC4\xB0\\\xC4\xB0.exe", &unicode, "X:\\\xC4\xB0.exe"},
      {"\\device\\voli\\a.exe", &unicode, std::nullopt},
  };
  // With volume 30 missing from the table its paths must give none, rather than be taken for
  // volume 3 with a "0" left over.
  const DriveTable only_volume3 = {{"\\device\\harddiskvolume3", "C:"}};
  for (const auto& c : cases) {
    EXPECT_EQ(device_path_to_dos(c.path, *c.drives), c.want) << c.path;
  }
  EXPECT_EQ(device_path_to_dos("\\device\\harddiskvolume30\\x.exe", only_volume3), std::nullopt);
}

TEST(DataValueTest, FindsTheNamedElementByPlainSearch) {
  struct Case {
    std::string xml;
    std::string name;
    std::optional<std::string> want;
  };
  // The single-quoted form is looked for first through the whole text, so it wins even when a
  // double-quoted element stands before it. A self-closing A gives none instead of running on to
  // the text of B. The search includes the opening quote, so "Port" does not match inside
  // "SourcePort".
  const std::vector<Case> cases = {
      {"<Data Name='A'>1</Data>", "A", "1"},
      {"<Data Name=\"A\">1</Data>", "A", "1"},
      {"<Data Name=\"A\">double</Data><Data Name='A'>single</Data>", "A", "single"},
      {"<Data Name='A'></Data>", "A", ""},
      {"<Data Name='A'/><Data Name='B'>2</Data>", "A", std::nullopt},
      {"<Data Name='A'>open", "A", std::nullopt},
      {"<Data Name='SourcePort'>1</Data>", "Port", std::nullopt},
      {"<Data Name='a'>1</Data>", "A", std::nullopt},
      {"<Execution ProcessID='4'/><Data Name='ProcessID'>9</Data>", "ProcessID", "9"},
  };
  for (const auto& c : cases) {
    const auto got = data_value(c.xml, c.name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want) << c.xml;
  }
}

TEST(ParseEventTest, FieldsOfA5157Event) {
  struct Case {
    std::string label;
    std::function<void(Event5157&)> edit;
    std::function<void(BlockedConnection&)> expect;  // null: no record
  };
  // Device paths are translated, and one on an unknown device gives no program. "System" gives
  // none but "system" is kept, since that comparison minds case. Entities are decoded once:
  // "&amp;lt;" becomes "&lt;" and must not go on to become "<".
  auto program = [](const std::string& a, const std::optional<std::string>& p) {
    return Case{"Application " + a, [a](Event5157& e) { e.set("Application", a); },
                [p](BlockedConnection& r) { r.program = p; }};
  };
  // Numbers 0 to 255 are kept as IP protocol numbers. Anything else, whether 256, a negative, a
  // word, empty text or a number too large for 32 bits, becomes any() and the record is still
  // made.
  auto protocol = [](const std::string& v, model::Protocol p) {
    return Case{"Protocol " + v, [v](Event5157& e) { e.set("Protocol", v); },
                [p](BlockedConnection& r) { r.protocol = p; }};
  };
  // 4294967295 is the largest 32-bit value and is kept; one more gives no pid instead of wrapping
  // to 0. A leading plus is accepted, a minus is not.
  auto pid = [](const std::string& v, std::optional<std::uint32_t> p) {
    return Case{"ProcessID " + v, [v](Event5157& e) { e.set("ProcessID", v); },
                [p](BlockedConnection& r) { r.pid = p; }};
  };
  // The limit here is 16 bits: 65536 must give no port, not port 0.
  auto port = [](const std::string& v, std::optional<std::uint16_t> p) {
    return Case{"SourcePort " + v, [v](Event5157& e) { e.set("SourcePort", v); },
                [p](BlockedConnection& r) { r.local_port = p; }};
  };
  // Each case edits the event and makes the matching edit to the expected record, so an empty
  // expect means the edit must change nothing. Direction is the one value a record cannot do
  // without: "%%14599" still counts as Out, but a missing or self-closing element gives no record.
  // ProcessId is used only when ProcessID is absent.
  const std::vector<Case> cases = {
      {"as rendered", [](Event5157&) {}, [](BlockedConnection&) {}},
      program("\\Device\\HarddiskVolume3\\Windows\\x.exe", "C:\\Windows\\x.exe"),
      program("\\device\\harddiskvolume30\\x.exe", "E:\\x.exe"),
      program("\\device\\unknown\\x.exe", std::nullopt),
      program("System", std::nullopt),
      program("system", "system"),
      program("", std::nullopt),
      program("C:\\Tools\\a&amp;b.exe", "C:\\Tools\\a&b.exe"),
      program("&amp;lt;", "&lt;"),
      program("&lt;&gt;&quot;&apos;", "<>\"'"),
      {"no Application", [](Event5157& e) { e.erase("Application"); },
       [](BlockedConnection& r) { r.program.reset(); }},
      {"Direction %%14592", [](Event5157& e) { e.set("Direction", "%%14592"); },
       [](BlockedConnection& r) { r.direction = model::Direction::In; }},
      {"Direction other", [](Event5157& e) { e.set("Direction", "%%14599"); },
       [](BlockedConnection&) {}},
      {"no Direction", [](Event5157& e) { e.erase("Direction"); }, nullptr},
      {"self-closing Direction",
       [](Event5157& e) {
         // The ordinary element has to go first, or the search would still find its value and a
         // record would be made.
         e.erase("Direction");
         e.self_closing.emplace_back("Direction");
       },
       nullptr},
      protocol("17", model::Protocol::udp()),
      protocol("1", model::Protocol::icmpv4()),
      protocol("58", model::Protocol::icmpv6()),
      protocol("2", model::Protocol::from_ip_number(2)),
      protocol("0", model::Protocol::from_ip_number(0)),
      protocol("255", model::Protocol::from_ip_number(255)),
      protocol("256", model::Protocol::any()),
      protocol("300", model::Protocol::any()),
      protocol("-6", model::Protocol::any()),
      protocol("tcp", model::Protocol::any()),
      protocol("99999999999", model::Protocol::any()),
      protocol("", model::Protocol::any()),
      {"no Protocol", [](Event5157& e) { e.erase("Protocol"); },
       [](BlockedConnection& r) { r.protocol = model::Protocol::any(); }},
      pid("+12", 12),
      pid("4294967295", 4294967295U),
      pid("4294967296", std::nullopt),
      pid("-1", std::nullopt),
      pid("", std::nullopt),
      {"ProcessId without ProcessID",
       [](Event5157& e) {
         e.erase("ProcessID");
         e.set("ProcessId", "77");
       },
       [](BlockedConnection& r) { r.pid = 77; }},
      {"ProcessID before ProcessId", [](Event5157& e) { e.set("ProcessId", "77"); },
       [](BlockedConnection&) {}},
      {"no process id", [](Event5157& e) { e.erase("ProcessID"); },
       [](BlockedConnection& r) { r.pid.reset(); }},
      port("+443", 443),
      port("65535", 65535),
      port("65536", std::nullopt),
      port("x", std::nullopt),
      {"DestPort 65536", [](Event5157& e) { e.set("DestPort", "65536"); },
       [](BlockedConnection& r) { r.remote_port.reset(); }},
      {"no addresses or ports",
       [](Event5157& e) {
         for (const char* n : {"SourceAddress", "SourcePort", "DestAddress", "DestPort"})
           e.erase(n);
       },
       [](BlockedConnection& r) {
         // Missing addresses are empty strings while missing ports are empty optionals.
         r.local_address.clear();
         r.local_port.reset();
         r.remote_address.clear();
         r.remote_port.reset();
       }},
      {"addresses as found",
       [](Event5157& e) {
         // Addresses are copied as they stand: the zone suffix stays and entities are not decoded,
         // unlike in the program path.
         e.set("SourceAddress", "fe80::1%12");
         e.set("DestAddress", "a&amp;b");
       },
       [](BlockedConnection& r) {
         r.local_address = "fe80::1%12";
         r.remote_address = "a&amp;b";
       }},
      {"double quotes", [](Event5157& e) { e.quote = '"'; }, [](BlockedConnection&) {}},
  };
  for (const auto& c : cases) {
    Event5157 event;
    c.edit(event);
    const auto got = parse_event_xml(event.xml(), kDrives, kNow);
    // An empty std::function tests false, which marks the cases that must give no record.
    if (!c.expect) {
      EXPECT_FALSE(got) << c.label;
      continue;
    }
    BlockedConnection want = base_record();
    c.expect(want);
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(got) << c.label;
    EXPECT_EQ(*got, want) << c.label;
  }
}

// A subscribed source over a fake, with one 5157 event ready as handle 1.
class SecurityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = std::make_shared<FakeApi>();
    api_->devices['C'] = u"\\Device\\HarddiskVolume3";
    // The added NUL mirrors the terminator that EvtRender includes in its text, so the fixture
    // also shows that parsing copes with it.
    api_->events[handle(1)] = core::text::to_utf16(Event5157{}.xml()) + u'\0';
  }
  // Kept apart from SetUp because subscribing happens at once: whatever the first attempt should
  // meet must be programmed before this call. When called again, the new source subscribes before
  // the old one is destroyed, so api_->context already belongs to the new one.
  void open() {
    events_ = SecurityLogEvents::subscribe(
        api_, [this](std::string_view m) { warnings_.emplace_back(m); });
  }
  // Stands in for the Windows callback thread, but runs on the test's own thread, so the record is
  // queued by the time it returns.
  std::uint32_t deliver(EvtHandle event = handle(1)) {
    return on_event(kActionDeliver, api_->context, event);
  }

  std::shared_ptr<FakeApi> api_;
  std::unique_ptr<SecurityLogEvents> events_;
  std::vector<std::string> warnings_;
};

TEST_F(SecurityLogTest, SubscribesToFutureBlockEventsOfTheSecurityLog) {
  open();
  EXPECT_EQ(api_->subscribes, 1);
  EXPECT_EQ(api_->channel, "Security");
  EXPECT_EQ(api_->query, "*[System[(EventID=5157)]]");
  ASSERT_NE(api_->context, nullptr);
  EXPECT_EQ(api_->context->drives(), (DriveTable{{"\\device\\harddiskvolume3", "C:"}}));
  EXPECT_EQ(deliver(), 0U);
  // The fake's utc_now supplies the time stamp, which is why the whole record can be compared.
  EXPECT_EQ(events_->drain(), std::vector<BlockedConnection>{base_record()});
  EXPECT_TRUE(events_->drain().empty());
}

TEST_F(SecurityLogTest, StatusFollowsTheFailureBit) {
  struct Case {
    std::expected<std::uint32_t, std::uint32_t> policy;
    BlockEventsStatus want;
  };
  const BlockEventsStatus on{true, std::nullopt};
  const BlockEventsStatus off{false,
                              "audit policy 'Filtering Platform Connection' (Failure) is disabled"};
  // Only the failure bit decides. A policy that cannot be read counts as available, since the
  // subscription itself works.
  const std::vector<Case> cases = {
      {kAuditFailure, on},
      {kAuditSuccess | kAuditFailure, on},
      {kAuditSuccess, off},
      {kAuditNone, off},
      {0U, off},
      {std::unexpected(kErrorCallNotImplemented), on},
  };
  for (const auto& c : cases) {
    // The policy is set before opening because a successful subscription reads it at once; a new
    // source for each case also avoids a cached answer.
    api_->policy = c.policy;
    open();
    EXPECT_EQ(events_->status(), c.want) << (c.policy ? *c.policy : 999U);
  }
}

TEST_F(SecurityLogTest, StatusReadsThePolicyAtMostEveryTenSeconds) {
  open();
  EXPECT_EQ(api_->policy_queries, 1);
  api_->policy = kAuditSuccess;
  // Opening at 1000 s made the first read. At 1009 s the cache still answers, so the changed
  // policy does not show yet.
  api_->now += seconds(9);
  EXPECT_TRUE(events_->status().available);
  EXPECT_TRUE(events_->status().available);
  EXPECT_EQ(api_->policy_queries, 1);
  api_->now -= seconds(60);  // a check that lies in the future keeps the cache
  EXPECT_TRUE(events_->status().available);
  EXPECT_EQ(api_->policy_queries, 1);
  // From 949 s to 1010 s, exactly ten seconds after the last check, which is enough for a new
  // read.
  api_->now += seconds(61);
  EXPECT_FALSE(events_->status().available);
  EXPECT_EQ(api_->policy_queries, 2);
}

TEST_F(SecurityLogTest, FailedSubscriptionIsReportedAndTriedAgainAfterTenSeconds) {
  // Two refusals are queued: one for opening, one for the first retry. The third attempt finds the
  // queue empty and succeeds.
  api_->subscribe_results.emplace_back(std::unexpected(kErrorAccessDenied));
  api_->subscribe_results.emplace_back(std::unexpected(kErrorAccessDenied));
  open();
  const BlockEventsStatus denied{false, "cannot subscribe to the Security log: Access denied."};
  EXPECT_EQ(events_->status(), denied);
  // The policy is read only after a subscription that worked; audit_policy_state below asks for
  // itself and needs no subscription.
  EXPECT_EQ(api_->policy_queries, 0);
  EXPECT_TRUE(events_->drain().empty());
  EXPECT_EQ(events_->audit_policy_state(), AuditState::On);

  api_->now += seconds(9);
  EXPECT_EQ(events_->status(), denied);
  EXPECT_EQ(api_->subscribes, 1);
  // The clock reaches 1010 s and the retry fails, which restarts the wait: the next attempt is due
  // at 1020 s.
  api_->now += seconds(1);
  EXPECT_EQ(events_->status(), denied);
  EXPECT_EQ(api_->subscribes, 2);

  // Taken as a base because audit_policy_state has already made one query; the successful retry
  // must add exactly one.
  const int queries = api_->policy_queries;
  api_->now += seconds(10);
  EXPECT_EQ(events_->status(), (BlockEventsStatus{true, std::nullopt}));
  EXPECT_EQ(api_->subscribes, 3);
  EXPECT_EQ(api_->policy_queries, queries + 1);
  EXPECT_TRUE(events_->subscribed());
  deliver();
  EXPECT_EQ(events_->drain().size(), 1U);
}

TEST_F(SecurityLogTest, SubscriptionErrorClosesItAndSubscribesAgain) {
  open();
  deliver();
  // With the error action the event handle is the error code.
  EXPECT_EQ(on_event(kActionError, api_->context, handle(1726)), 0U);
  // One second after opening the cache is still fresh, yet status must report the lost
  // subscription at once.
  api_->now += seconds(1);
  const BlockEventsStatus lost{false, "cannot subscribe to the Security log: message 800706BE"};
  EXPECT_EQ(events_->status(), lost);
  EXPECT_EQ(api_->closed, std::vector<EvtHandle>{handle(101)});
  EXPECT_FALSE(events_->subscribed());
  EXPECT_EQ(events_->drain().size(), 1U);  // what arrived before the error is kept

  // The wait counts from the status call that noticed the error, at 1001 s. At 1010 s, ten seconds
  // after opening, the loss is still reported; at 1011 s the source subscribes again.
  api_->now += seconds(9);
  EXPECT_EQ(events_->status(), lost);
  api_->now += seconds(1);
  EXPECT_EQ(events_->status(), (BlockEventsStatus{true, std::nullopt}));
  EXPECT_EQ(api_->subscribes, 2);
  // The lost subscription was closed once when the error was noticed and must not be closed a
  // second time.
  EXPECT_EQ(api_->closed.size(), 1U);
}

TEST_F(SecurityLogTest, RenderingTakesTwoCallsAndDropsWhatCannotBeRendered) {
  struct Case {
    std::string label;
    std::function<void(FakeApi&)> setup;
    int action = kActionDeliver;
    std::size_t queued = 0;
  };
  // Whatever goes wrong, the callback returns 0 and just queues nothing. A size call that succeeds
  // without a buffer has produced no text, so it counts as a failure too. Text that renders but
  // has no Direction is dropped by the parser, and an action other than deliver or error is
  // ignored.
  const std::vector<Case> cases = {
      {"two calls", [](FakeApi&) {}, kActionDeliver, 1},
      {"odd byte count", [](FakeApi& a) { a.odd_size = true; }, kActionDeliver, 1},
      {"size call fails", [](FakeApi& a) { a.size_error = 13; }, kActionDeliver, 0},
      {"render fails", [](FakeApi& a) { a.second_render_fails = true; }, kActionDeliver, 0},
      {"size call succeeds", [](FakeApi& a) { a.size_call_succeeds = true; }, kActionDeliver, 0},
      {"empty text", [](FakeApi& a) { a.events[handle(1)].clear(); }, kActionDeliver, 0},
      {"no Direction", [](FakeApi& a) { a.events[handle(1)] = core::text::to_utf16("<Event/>"); },
       kActionDeliver, 0},
      {"other action", [](FakeApi&) {}, 7, 0},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps one case's failure switches out of the next. The previous
    // source still shares its own fake until open replaces it.
    api_ = std::make_shared<FakeApi>();
    api_->events[handle(1)] = core::text::to_utf16(Event5157{}.xml()) + u'\0';
    c.setup(*api_);
    open();
    EXPECT_EQ(on_event(c.action, api_->context, handle(1)), 0U) << c.label;
    EXPECT_EQ(events_->drain().size(), c.queued) << c.label;
  }
  // A null context must be handled before anything is rendered or queued.
  EXPECT_EQ(on_event(kActionDeliver, nullptr, handle(1)), 0U);
}

TEST_F(SecurityLogTest, QueueHoldsTenThousandAndTheDropIsLoggedOnce) {
  open();
  // Of 10,002 deliveries the first 10,000 are kept and the last 2 are counted as dropped.
  for (std::size_t i = 0; i < kQueueLimit + 2; ++i) deliver();
  EXPECT_EQ(events_->drain().size(), kQueueLimit);
  ASSERT_EQ(warnings_.size(), 1U);
  EXPECT_EQ(warnings_[0],
            "dropped 2 blocked-connection events: more than 10000 were waiting to be read");
  // Draining made room and took the dropped count with it, so this event is queued and the second
  // drain gives no new warning.
  deliver();
  EXPECT_EQ(events_->drain().size(), 1U);
  EXPECT_EQ(warnings_.size(), 1U);
}

TEST_F(SecurityLogTest, DropClosesTheSubscriptionWhileTheContextLives) {
  open();
  std::size_t seen_while_closing = 0;
  // Delivering from inside close shows the order the destructor must keep: if the context went
  // first, this callback would use freed memory. The hook reads through api_->context because
  // events_ is already null while reset runs the destructor.
  api_->on_close = [this, &seen_while_closing] {
    // A callback still running as EvtClose waits for it.
    deliver();
    seen_while_closing = api_->context->take().records.size();
  };
  events_.reset();
  EXPECT_EQ(api_->closed, std::vector<EvtHandle>{handle(101)});
  EXPECT_EQ(seen_while_closing, 1U);
}

TEST_F(SecurityLogTest, AuditPolicyStateIsOneQuery) {
  struct Case {
    std::expected<std::uint32_t, std::uint32_t> policy;
    AuditState want;
  };
  // An unreadable policy is Undetermined here, although status treats the same answer as
  // available.
  const std::vector<Case> cases = {
      {std::unexpected(kErrorCallNotImplemented), AuditState::Undetermined},
      {0U, AuditState::Off},
      {kAuditSuccess, AuditState::Off},
      {kAuditNone, AuditState::Off},
      {kAuditFailure, AuditState::On},
      {kAuditSuccess | kAuditFailure, AuditState::On},
  };
  open();
  for (const auto& c : cases) {
    api_->policy = c.policy;
    // Each call must query afresh, with no use of the cache behind status; the clock stands still
    // through the loop.
    const int before = api_->policy_queries;
    EXPECT_EQ(events_->audit_policy_state(), c.want);
    EXPECT_EQ(api_->policy_queries, before + 1);
  }
}

TEST_F(SecurityLogTest, SetAuditPolicyRefreshesTheStatusAtOnce) {
  api_->policy = kAuditSuccess;
  open();
  EXPECT_FALSE(events_->status().available);
  // The fake's set_policy only records its argument, so the policy that the refresh will read has
  // to be programmed by hand. The clock does not move, so the new status can only come from the
  // call itself.
  api_->policy = kAuditSuccess | kAuditFailure;
  ASSERT_TRUE(events_->set_audit_policy(true));
  EXPECT_EQ(api_->set_calls, std::vector<std::uint32_t>{3});
  EXPECT_EQ(events_->status(), (BlockEventsStatus{true, std::nullopt}));

  api_->privilege.error = kErrorNotAllAssigned;
  // Would turn the status off if the refused call refreshed it, so the last check shows that the
  // cache was left alone.
  api_->policy = kAuditSuccess;
  const auto refused = events_->set_audit_policy(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::AdminRequired);
  EXPECT_TRUE(events_->status().available);  // unchanged by the failed call
}

TEST_F(SecurityLogTest, SetAuditPolicyWithoutSubscriptionKeepsItsReason) {
  api_->subscribe_results.emplace_back(std::unexpected(kErrorAccessDenied));
  open();
  // Setting the policy works without a subscription, but the enabled policy must not hide that no
  // events can arrive.
  ASSERT_TRUE(events_->set_audit_policy(true));
  EXPECT_EQ(events_->status(),
            (BlockEventsStatus{false, "cannot subscribe to the Security log: Access denied."}));
}

TEST(FailureAuditingTest, KeepsSuccessAuditingAsItIs) {
  struct Case {
    bool on;
    std::uint32_t current;
    std::uint32_t set;
  };
  // Only the failure bit changes; the success bit is carried over. When no bit remains, kAuditNone
  // is written instead of 0, because AuditSetSystemPolicy takes 0 to mean "leave unchanged". The
  // value is written even when it equals the current one.
  const std::vector<Case> cases = {
      {true, 0, kAuditFailure},
      {true, kAuditNone, kAuditFailure},
      {true, kAuditSuccess, kAuditSuccess | kAuditFailure},
      {true, kAuditSuccess | kAuditFailure, kAuditSuccess | kAuditFailure},
      {false, kAuditSuccess | kAuditFailure, kAuditSuccess},
      {false, kAuditSuccess, kAuditSuccess},
      {false, kAuditFailure, kAuditNone},
      {false, 0, kAuditNone},
  };
  for (const auto& c : cases) {
    FakeApi api;
    api.policy = c.current;
    EXPECT_TRUE(audit::set_failure_auditing(api, c.on));
    EXPECT_EQ(api.set_calls, std::vector<std::uint32_t>{c.set}) << c.on << " " << c.current;
  }
}

TEST(FailureAuditingTest, StepsThatFailSetNothing) {
  struct Case {
    std::string label;
    std::function<void(FakeApi&)> setup;
    ErrorCode code;
    std::string message;
    int queries;
  };
  // The values are captured by copy because the returned function runs long after this call has
  // ended.
  auto failed = [](PrivilegeCall call, std::uint32_t code) {
    return [call, code](FakeApi& a) { a.privilege = {call, code}; };
  };
  // The privilege comes before the policy, so the first four cases make no query. Only a privilege
  // that is not held maps to AdminRequired; other failures are Backend errors that name the Win32
  // call. The code shows in HRESULT form: 1313 is 521 in hex, hence 80070521.
  const std::vector<Case> cases = {
      {"token", failed(PrivilegeCall::OpenProcessToken, kErrorAccessDenied), ErrorCode::Backend,
       "OpenProcessToken: Access denied.", 0},
      {"lookup", failed(PrivilegeCall::LookupPrivilegeValue, 1313), ErrorCode::Backend,
       "LookupPrivilegeValueW: message 80070521", 0},
      {"adjust", failed(PrivilegeCall::AdjustPrivileges, 6), ErrorCode::Backend,
       "AdjustTokenPrivileges: message 80070006", 0},
      {"not held", [](FakeApi& a) { a.privilege.error = kErrorNotAllAssigned; },
       ErrorCode::AdminRequired, "the process does not hold SeSecurityPrivilege", 0},
      {"query", [](FakeApi& a) { a.policy = std::unexpected(kErrorCallNotImplemented); },
       ErrorCode::Backend, "AuditQuerySystemPolicy: Call not implemented.", 1},
  };
  for (const auto& c : cases) {
    FakeApi api;
    c.setup(api);
    for (const bool on : {true, false}) {
      const auto r = audit::set_failure_auditing(api, on);
      ASSERT_FALSE(r) << c.label;
      EXPECT_EQ(r.error(), core::api::KespError(c.code, c.message)) << c.label;
    }
    EXPECT_TRUE(api.set_calls.empty()) << c.label;
    // Twice the count of one call, since the loop above ran the change for both on and off.
    EXPECT_EQ(api.policy_queries, 2 * c.queries) << c.label;
  }
}

TEST(FailureAuditingTest, RefusedSetGivesItsErrorCode) {
  FakeApi api;
  // Access denied at this last step stays a Backend error with the bare number 5, not the system's
  // message text.
  api.set_result = std::unexpected(kErrorAccessDenied);
  const auto r = audit::set_failure_auditing(api, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            core::api::KespError(ErrorCode::Backend, "AuditSetSystemPolicy failed (error 5)"));
}

}  // namespace
}  // namespace kesp::windows::events
