/*
 * Checks how the monitor records are read from request params and how the monitor results are
 * written. The reading table runs each JSON text through the reader of one params type and
 * compares the error message in full, so a change of wording fails here too. A second test looks
 * at the values that a successful read stores. The last one builds results in memory, converts
 * them with to_result_value and compares the dumped JSON character by character, which pins key
 * order as well as content.
 */
#include "core/api/monitor_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/api/params.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/testing/read_cases.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::api {
namespace {

using testing::js;
using testing::read_error;
using testing::ReadCase;

TEST(MonitorParams, ReadingTable) {
  // An empty expected text marks params that must read without an error. The rows sit close to the
  // limits: 4294967296 is one more than the largest u32, and three array elements are one too many
  // for the two fields of TrafficStatsParams. They also keep absent and null apart: `seconds` and
  // `since` accept null, while `internet_only` and `samples` may be left out but refuse it.
  const ReadCase cases[] = {
      {read_error<TrafficStatsParams>, "", ""},
      {read_error<TrafficStatsParams>, "[]", ""},
      {read_error<TrafficStatsParams>, R"({"hours":4294967296})",
       "invalid params: invalid value: integer `4294967296`, expected u32"},
      {read_error<TrafficStatsParams>, R"({"top":-1})",
       "invalid params: invalid value: integer `-1`, expected usize"},
      {read_error<TrafficStatsParams>, "[1,2,3]",
       "invalid params: invalid length 3, expected fewer elements in array"},
      {read_error<TrafficLiveParams>, R"({"seconds":null})", ""},
      {read_error<TrafficLiveParams>, R"("x")",
       "invalid params: invalid type: string \"x\", expected struct TrafficLiveParams"},
      {read_error<ConnectionsListParams>, "{}", ""},
      {read_error<ConnectionsListParams>, R"({"since":null})", ""},
      {read_error<ConnectionsListParams>, R"({"since":5})",
       "invalid params: invalid type: integer `5`, expected an RFC 3339 formatted date and time "
       "string"},
      {read_error<ConnectionsListParams>, R"({"internet_only":null})",
       "invalid params: invalid type: null, expected a boolean"},
      {read_error<DevTrafficParams>, "{}", ""},
      {read_error<DevTrafficParams>, R"({"samples":[]})", ""},
      {read_error<DevTrafficParams>, R"({"samples":null})",
       "invalid params: invalid type: null, expected a sequence"},
      {read_error<DevTrafficParams>, R"({"samples":{}})",
       "invalid params: invalid type: map, expected a sequence"},
      {read_error<DevTrafficParams>, R"({"samples":[["2025-03-01T10:00:00Z",1,null,"tcp","",0]]})",
       "invalid params: invalid length 6, expected struct TrafficSample with 12 elements"},
      {read_error<DevTrafficParams>,
       R"({"samples":[{"time":"2025-03-01T10:00:00Z","pid":1,"protocol":"udp","remote_address":"a"},)"
       R"({"time":"2025-03-01T10:00:00Z","pid":1,"protocol":"udp"}]})",
       "invalid params: missing field `remote_address`"},
      {read_error<DevTrafficParams>, R"({"dns":[{"name":"a"}]})",
       "invalid params: missing field `addresses`"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed params tell which row failed.
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.params), c.error) << c.params;
}

TEST(MonitorParams, ConnectionsListFields) {
  // A record may also come as an array, its elements taken in field order: since, program, text,
  // internet_only, limit. The offset is removed on reading, so 09:00+01:00 must equal 08:00 UTC.
  auto p = read_params<ConnectionsListParams>(
      js(R"(["2025-03-01T09:00:00+01:00","fire","443",true,7])"));
  // This has to stop the test on failure, because the lines below dereference `p`.
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->since, time::Timestamp::from_civil(2025, 3, 1, 8));
  EXPECT_EQ(p->program, "fire");
  EXPECT_EQ(p->text, "443");
  EXPECT_TRUE(p->internet_only);
  EXPECT_EQ(p->limit, 7U);
  // Arrays nest the same way: the first element is the empty sample list, the second a list with
  // one DNS entry, itself an array of name and addresses.
  auto dev = read_params<DevTrafficParams>(js(R"([[],[["a.example",["1.2.3.4"]]]])"));
  ASSERT_TRUE(dev);
  EXPECT_TRUE(dev->samples.empty());
  ASSERT_EQ(dev->dns.size(), 1U);
  EXPECT_EQ(dev->dns[0].name, "a.example");
}

TEST(MonitorResults, KeysInTableOrder) {
  TrafficStats stats;
  // The reason is unset, and the expected text has no `reason` key rather than a null one.
  stats.monitor = MonitorStatus{true, true, std::nullopt};
  stats.since = time::Timestamp::from_civil(2025, 3, 1, 10, 30);
  stats.hours = 24;
  stats.sent = 1;
  stats.received = 2;
  stats.buckets.push_back(TrafficBucket{time::Timestamp::from_civil(2025, 3, 1, 10), 1, 2});
  // The two programs complement each other: this one lacks the path and the first-seen time, so
  // both keys must vanish, while the next has them and must still write its zero counters.
  stats.programs.push_back(
      ProgramTraffic{"system", std::nullopt, "System", 1, 2, 3, std::nullopt, false});
  stats.programs.push_back(ProgramTraffic{"c:/a.exe", "C:\\a.exe", "a.exe", 0, 0, 0,
                                          time::Timestamp::from_civil(2025, 3, 1), true});
  auto v = to_result_value(stats);
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump(*v),
            R"({"monitor":{"enabled":true,"available":true},"since":"2025-03-01T10:30:00Z",)"
            R"("hours":24,"sent":1,"received":2,"buckets":[{"start":"2025-03-01T10:00:00Z",)"
            R"("sent":1,"received":2}],"programs":[{"key":"system","label":"System","sent":1,)"
            R"("received":2,"connections":3,"new":false},{"key":"c:/a.exe","program":"C:\\a.exe",)"
            R"("label":"a.exe","sent":0,"received":0,"connections":0,)"
            R"("first_seen":"2025-03-01T00:00:00Z","new":true}]})");

  // Lists left empty are written as `[]`, not dropped.
  TrafficLive live;
  live.monitor = MonitorStatus{false, false, "the network monitor is turned off"};
  auto lv = to_result_value(live);
  ASSERT_TRUE(lv);
  EXPECT_EQ(json::dump(*lv),
            R"({"monitor":{"enabled":false,"available":false,)"
            R"("reason":"the network monitor is turned off"},"points":[],"programs":[]})");

  // Only the total is set, so 9 stands beside an empty `items`: the writer does not derive one
  // from the other.
  ConnectionsListResult list;
  list.total = 9;
  auto cv = to_result_value(list);
  ASSERT_TRUE(cv);
  EXPECT_EQ(json::dump(*cv),
            R"({"monitor":{"enabled":false,"available":false},"total":9,"items":[]})");
}

}  // namespace
}  // namespace kesp::core::api
