// Generated Unicode property and case tables (unicode_tables.cpp); internal to the text helpers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kesp::core::text::detail {

// Inclusive range of scalars, sorted by `first`, disjoint.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// Scalars first, first+step, ... up to last map to themselves plus delta; step 2 covers the
// alternating capital/small pairs, whose other members map to themselves.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t step;
};

// A scalar whose mapping is more than one scalar (from SpecialCasing).
struct CaseMulti {
  char32_t code;
  std::array<char32_t, 3> chars;
  std::uint32_t size;
};

extern const char kUnicodeVersion[];
extern const std::span<const CodeRange> kWhiteSpace;
extern const std::span<const CodeRange> kCased;
extern const std::span<const CodeRange> kCaseIgnorable;
extern const std::span<const CodeRange> kNotPrintable;
extern const std::span<const CaseRun> kLowerRuns;
extern const std::span<const CaseMulti> kLowerMulti;
extern const std::span<const CaseRun> kUpperRuns;
extern const std::span<const CaseMulti> kUpperMulti;

}  // namespace kesp::core::text::detail
