/*
 * Checks, without touching a disk, the two rules that decide what may stay in a data folder.
 * distrust turns the facts of an entry and the kind expected of it into a reason or nothing, and
 * expected_kind supplies that kind from a top-level name.
 */
#include "windows/misc/data_trust.hpp"

#include <gtest/gtest.h>

namespace kesp::windows::misc {
namespace {

// The table also fixes which reason wins. A link of another account that others may write to is
// reported as "a link", so the kind is judged before owner and rights.
TEST(DataTrust, VerdictOfEachKindOfEntry) {
  struct Case {
    const char* what;
    EntryFacts facts;
    Expected expected;
    const char* verdict;  // nullptr: used as it is
  };
  // The values are kind, owned by the service, writable by others, and number of hard links.
  const EntryFacts own_file{EntryKind::File, true, false, 1};
  const EntryFacts own_folder{EntryKind::Folder, true, false, 1};
  const Case cases[] = {
      {"the service's own file", own_file, Expected::File, nullptr},
      {"the service's own folder", own_folder, Expected::Any, nullptr},
      {"a file of another account",
       {EntryKind::File, false, false, 1},
       Expected::File,
       "owned by another account"},
      {"a folder of another account",
       {EntryKind::Folder, false, false, 1},
       Expected::Any,
       "owned by another account"},
      {"an own file others may write",
       {EntryKind::File, true, true, 1},
       Expected::Any,
       "writable by other accounts"},
      {"an own folder others may write",
       {EntryKind::Folder, true, true, 1},
       Expected::Any,
       "writable by other accounts"},
      {"a link, even an own one", {EntryKind::Link, true, false, 1}, Expected::File, "a link"},
      {"a link of another account", {EntryKind::Link, false, true, 1}, Expected::Any, "a link"},
      {"an own file with a second name",
       {EntryKind::File, true, false, 2},
       Expected::File,
       "a file with 2 hard links"},
      {"a folder where a file belongs", own_folder, Expected::File,
       "a folder where a file belongs"},
      {"an own FIFO is left to the readers",
       {EntryKind::Other, true, false, 1},
       Expected::File,
       nullptr},
      {"a FIFO of another account",
       {EntryKind::Other, false, false, 1},
       Expected::Any,
       "owned by another account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = distrust(c.facts, c.expected);
    if (c.verdict == nullptr) {
      EXPECT_FALSE(got) << *got;
    } else {
      // A missing verdict becomes "(used)", so a wrong acceptance shows up as a readable mismatch.
      EXPECT_EQ(got.value_or("(used)"), c.verdict);
    }
  }
}

// The match is on the full name: state.json must be a file, while state.json.bak may be of either
// kind.
TEST(DataTrust, WhatTheTopLevelNamesMustBe) {
  for (const char* name : {"state.json", "alerts.json", "firewall-intent.jsonl",
                           "reset-request.json", "secret.key", "kesp-service.lock"})
    EXPECT_EQ(expected_kind(name), Expected::File) << name;
  for (const char* name : {"audit", "lists", "notes.txt", "state.json.bak"})
    EXPECT_EQ(expected_kind(name), Expected::Any) << name;
}

}  // namespace
}  // namespace kesp::windows::misc
