// Test support: a kesp command line parsed like main does it and read down to the record of its
// top-level command.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace kesp::cli::testing {

template <class Record>
struct Parsed {
  std::optional<Record> record;  // none when the parser exited
  args::ParseExit exit;          // what the parser printed and returned when it exited
};

// `kesp <top> WORDS...` through the whole command tree. The parser may exit (help, a refused
// value); a line that parses but is not `top`, or whose record cannot be read, fails the test.
template <class Record>
Parsed<Record> parse_words(TopCommand top, const std::vector<std::string>& words) {
  std::vector<std::string> all = {std::string(top_command_name(top))};
  all.insert(all.end(), words.begin(), words.end());
  const args::Command root = build_command();
  args::ParseResult r = args::parse(root, all);
  if (!r.matches) return {std::nullopt, r.exit};
  auto cli = read_cli(*r.matches);
  EXPECT_TRUE(cli);
  if (!cli) return {};
  EXPECT_EQ(cli->command, top);
  auto record = Record::from_matches(cli->matches);
  EXPECT_TRUE(record) << record.error().message;
  if (!record) return {};
  return {std::move(*record), {}};
}

// An absent optional field of an expected record.
inline constexpr auto kNone = std::nullopt;

// The words with a blank after each, for the messages of failed cases.
inline std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += w + " ";
  return s;
}

// A command line the parser must refuse with exit 2, and a part of what it prints.
struct Refusal {
  std::vector<std::string> words;
  std::string message;  // part of standard error
};

template <class Record>
void expect_refused(TopCommand top, const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    auto p = parse_words<Record>(top, c.words);
    ASSERT_FALSE(p.record) << joined(c.words);
    EXPECT_EQ(p.exit.code, 2) << joined(c.words);
    EXPECT_NE(p.exit.err.find(c.message), std::string::npos) << joined(c.words) << p.exit.err;
  }
}

template <class Record>
void expect_parsed(TopCommand top,
                   const std::vector<std::pair<std::vector<std::string>, Record>>& cases) {
  for (const auto& [words, want] : cases) {
    auto p = parse_words<Record>(top, words);
    ASSERT_TRUE(p.record) << joined(words) << p.exit.err;
    EXPECT_EQ(*p.record, want) << joined(words);
  }
}

}  // namespace kesp::cli::testing
