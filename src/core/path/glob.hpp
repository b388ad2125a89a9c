#pragma once

// The matcher of wildcard patterns over program keys: "*" and "?" stay within a segment, "**"
// spans whole segments. It runs a bit-parallel automaton, so a match costs a fixed amount of
// work per character of the key whatever the pattern holds: no backtracking.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesp::core::path {

class Glob {
 public:
  // A glob text in key form (lower case, "/" separators). Refuses ill-formed UTF-8 and a "**"
  // that is not a whole segment, with the reason.
  static std::expected<Glob, std::string> build(std::string_view glob_text);

  // The whole key must match (anchored at both ends).
  [[nodiscard]] bool matches(std::string_view key) const;

 private:
  using Word = std::uint64_t;

  // One character over the words below `top`; gives the count of words up to the highest one
  // still active (0: no state is).
  std::size_t step(const Word* cur, Word* next, char32_t c, std::size_t top) const;
  void close(Word* d, std::size_t top) const;
  const Word* mask_for(char32_t c) const;

  std::size_t words_ = 1;
  std::size_t accept_ = 0;   // index of the accepting state
  bool chained_ = false;     // an empty step can follow another: close to a fixpoint
  std::vector<Word> masks_;  // per distinct literal character, `words_` each
  std::array<std::int16_t, 128> ascii_index_{};                // -1: not a literal of the pattern
  std::vector<std::pair<char32_t, std::size_t>> other_index_;  // sorted by character
  std::vector<Word> any_;                                      // "?" targets: any character but "/"
  std::vector<Word> slash_;                                    // the mask of "/" itself
  std::vector<Word> loop_any_;      // states that stay on any character ("**")
  std::vector<Word> loop_segment_;  // states that stay on any character but "/" ("*")
  std::vector<Word> skip_one_;      // sources of an empty step to the next state
  std::vector<Word> skip_two_;      // sources of an empty step over a whole "**/" group
  std::vector<Word> start_;         // the closure of the first state
  std::string head_;                // the literal ASCII characters the pattern starts with
};

}  // namespace kesp::core::path
