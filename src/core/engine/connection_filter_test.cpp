/*
 * Exercises the connection filter through filter_entry and view_of, starting from an entry that
 * passes and changing a few fields or parameters per case. The cases cover the time bound, how
 * needles are prepared, which fields each filter searches, and which addresses internet_only
 * drops.
 */
#include "core/engine/connection_filter.hpp"

#include <gtest/gtest.h>

namespace kesp::core::engine::connections {
namespace {

const time::Timestamp kSince = time::Timestamp::from_unix(1'700'000'000);

// Shaped like the monitor's entries, to show that view_of reads any such record.
struct Entry {
  // The key has forward slashes and the program backslashes and capitals, so a needle can be aimed
  // at one of them alone.
  std::string key = "c:/tools/curl.exe";
  std::optional<std::string> program = "C:\\Tools\\curl.exe";
  std::string label = "Curl Downloader";
  std::string remote_address = "93.184.216.34";
  std::optional<std::string> host = "Example.COM";
  std::uint16_t port = 443;
  time::Timestamp last = kSince;
};

// The view borrows the strings of e; a temporary Entry{} lives until the whole call expression
// ends, long enough for the filter to read it.
bool keep(const FilterParams& p, const Entry& e) { return filter_entry(kSince, p, view_of(e)); }

TEST(ConnectionFilter, SinceIsInclusive) {
  Entry e;
  EXPECT_TRUE(keep({}, e));
  e.last = kSince.plus_seconds(-1);
  EXPECT_FALSE(keep({}, e));
}

TEST(ConnectionFilter, ProgramNeedleIsTrimmedAndLowerCased) {
  FilterParams p;
  p.program = "  DOWNLOADER ";
  EXPECT_TRUE(keep(p, Entry{}));  // label
  p.program = " C:/Tools/Curl.EXE ";
  Entry no_label;
  // With this label and no program, only equality with the key can let the entry pass.
  no_label.label = "x";
  no_label.program.reset();
  EXPECT_TRUE(keep(p, no_label));  // key equal
  // Backslashes occur only in the program path, so dropping the program below must turn the match
  // into a miss.
  p.program = "\\tools\\";
  Entry e;
  e.label = "x";
  EXPECT_TRUE(keep(p, e));  // program path
  e.program.reset();
  EXPECT_FALSE(keep(p, e));
  p.program = "   ";
  EXPECT_TRUE(keep(p, e));  // blank matches all
  p.program = "ΣΊΣΥΦΟΣ";
  e.label = "σίσυφος tool";
  EXPECT_TRUE(keep(p, e));  // Unicode lower case
}

TEST(ConnectionFilter, TextSearchesLabelProgramAddressHostAndPort) {
  FilterParams p;
  for (const char* q : {"curl", "TOOLS", "184.216", "example.com", "443", " "}) {
    p.text = q;
    EXPECT_TRUE(keep(p, Entry{})) << q;
  }
  // "44" is part of 443 and "0443" has its value, yet neither is its exact decimal text.
  for (const char* q : {"44", "wget", "0443"}) {
    p.text = q;
    EXPECT_FALSE(keep(p, Entry{})) << q;
  }
}

TEST(ConnectionFilter, InternetOnly) {
  FilterParams p;
  p.internet_only = true;
  for (const char* a : {"192.168.1.1",
                        "10.2.3.4",
                        "127.0.0.1",
                        "fe80::1",
                        "::1",
                        "[::1]",
                        "::",
                        "172.16.0.1",
                        "172.31.255.255",
                        "169.254.1.1",
                        "100.64.0.1",
                        "224.0.0.1",
                        "255.255.255.255",
                        "0.0.0.0",
                        "240.0.0.1",
                        "fc00::1",
                        "fd12::1",
                        "ff02::1",
                        "::ffff:192.168.0.1",
                        " 10.0.0.1 "}) {
    Entry e;
    e.remote_address = a;
    EXPECT_FALSE(keep(p, e)) << a;
  }
  for (const char* a : {"93.184.216.34", "100.0.0.1", "100.128.0.1", "172.32.0.1", "0.1.2.3",
                        "2001:db8::1", "::ffff:8.8.8.8", "example.com", "*", "[2606:4700::1]"}) {
    Entry e;
    e.remote_address = a;
    EXPECT_TRUE(keep(p, e)) << a;
  }
}

}  // namespace
}  // namespace kesp::core::engine::connections
