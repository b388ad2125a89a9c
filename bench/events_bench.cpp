// One blocked-connection event (5157) from the Security log's XML to a record, as the
// subscription callback does it for every event.

#include <benchmark/benchmark.h>

#include <string>

#include "windows/events/events.hpp"

namespace events_bench {

namespace events = kesp::windows::events;

// The Application path starts with \device\harddiskvolume3, the third row of kDrives, so the
// sample has a drive letter to map to, E:. The adjacent literals join into one string with no line
// breaks between the elements.
const std::string kEvent =
    "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System>"
    "<Provider Name='Microsoft-Windows-Security-Auditing' "
    "Guid='{54849625-5478-4994-A5BA-3E3B0328C30D}'/><EventID>5157</EventID><Version>1</Version>"
    "<Level>0</Level><Task>12810</Task><Opcode>0</Opcode><Keywords>0x8010000000000000</Keywords>"
    "<TimeCreated "
    "SystemTime='2024-05-01T10:00:00.123456700Z'/><EventRecordID>184467</EventRecordID>"
    "<Correlation/><Execution ProcessID='4' ThreadID='88'/><Channel>Security</Channel>"
    "<Computer>DESKTOP-PC</Computer><Security/></System><EventData>"
    "<Data Name='ProcessID'>3412</Data>"
    "<Data Name='Application'>\\device\\harddiskvolume3\\program files\\mozilla "
    "firefox\\firefox.exe"
    "</Data><Data Name='Direction'>%%14593</Data><Data Name='SourceAddress'>192.168.1.23</Data>"
    "<Data Name='SourcePort'>52114</Data><Data Name='DestAddress'>203.0.113.80</Data>"
    "<Data Name='DestPort'>443</Data><Data Name='Protocol'>6</Data>"
    "<Data Name='FilterRTID'>70219</Data><Data Name='LayerName'>%%14611</Data>"
    "<Data Name='LayerRTID'>48</Data><Data Name='RemoteUserID'>S-1-0-0</Data>"
    "<Data Name='RemoteMachineID'>S-1-0-0</Data></EventData></Event>";

// The rows are keyed by device name without a trailing backslash and in lower case, the same
// spelling as in kEvent.
const events::DriveTable kDrives = {{"\\device\\harddiskvolume1", "C:"},
                                    {"\\device\\harddiskvolume2", "D:"},
                                    {"\\device\\harddiskvolume3", "E:"},
                                    {"\\device\\cdrom0", "F:"}};

void BM_ParseEventXml(benchmark::State& state) {
  // Taken once before the loop, so reading the clock is not timed and every iteration parses with
  // identical arguments.
  const auto now = kesp::core::time::Timestamp::now();
  for (auto _ : state) {
    // Each iteration starts from the same constant text and builds a new record, so nothing
    // carries over from one parse to the next.
    auto record = events::parse_event_xml(kEvent, kDrives, now);
    if (!record || !record->program) state.SkipWithError("event not parsed");
    // Makes the result count as used; otherwise the optimizer could drop work whose outcome nobody
    // reads.
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ParseEventXml)->Unit(benchmark::kMicrosecond);

}  // namespace events_bench
