/*
 * Exercises patterns from text to match result: the checks in compile_pattern, the derived base
 * and broad flag, matching against program keys, and rebasing. Tables cover the named rules. A
 * randomised test then compares Glob with a small recursive matcher written here, so that two
 * independent readings of the rules must agree. Variables come from a fixed environment, which
 * keeps the expected paths the same on any machine.
 */
#include "core/path/pattern.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::path {
namespace {

// An environment that holds SystemRoot only.
class SystemRootEnvironment final : public Environment {
 public:
  std::optional<std::string> lookup(std::string_view name) const override {
    if (text::iequals_ascii(name, "SystemRoot")) return std::string("C:\\Windows");
    return std::nullopt;
  }
};

const SystemRootEnvironment kEnv;

// Returns "accepted" for success so that one table can hold good and bad patterns. EXPECT is used
// because ASSERT macros need a function that returns void.
std::string error_of(std::string_view pattern) {
  auto p = parse_pattern(pattern, kEnv);
  if (p) return "accepted";
  EXPECT_EQ(p.error().code, api::ErrorCode::InvalidPattern) << pattern;
  EXPECT_TRUE(p.error().details.is_null()) << pattern;
  return p.error().message;
}

// The first check that fails decides the message, so the order of checks is part of what is
// tested. 1025 letters are also not an absolute path, yet the length is reported. The accepted
// long rows have 3 + 1017 + 4 = 1024 bytes, exactly the limit.
TEST(CompilePattern, ChecksInOrder) {
  const std::string absolute_msg =
      "pattern must be an absolute path (e.g. C:\\dir\\**\\*.exe) or start with **";
  const std::string unsupported = "' is not supported (only *, ** and ? are wildcards)";
  struct Case {
    std::string pattern;
    std::string message;
  };
  const Case cases[] = {
      {"", "pattern must not be empty"},
      {" \t\u3000 ", "pattern must not be empty"},
      {std::string(1025, 'a'), "pattern is longer than 1024 characters"},
      {"C:\\" + std::string(1017, 'a') + ".exe", "accepted"},
      {"  C:\\" + std::string(1017, 'a') + ".exe  ", "accepted"},  // trimmed before counting
      {"C:\\dir\\[ab].exe", "character '[" + unsupported},
      {"C:\\dir\\a}{.exe", "character '}" + unsupported},
      {"dir\\*.exe", absolute_msg},
      {"*", absolute_msg},
      {"C:", absolute_msg},
      {"C:x.exe", absolute_msg},
      {"C:\\dir\\app", "pattern must end with .exe or * (rules apply to executables)"},
      {"C:\\dir\\a**b\\x.exe", "'**' must be a whole path segment, found 'a**b'"},
      {"C:\\dir\\***\\x.exe", "'**' must be a whole path segment, found '***'"},
      {"C:\\Dir\\A**\\x.exe", "'**' must be a whole path segment, found 'A**'"},
      {"C:\\Tools\\App.EXE", "accepted"},
      {"**", "accepted"},
      {"//srv/share/*", "accepted"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.pattern), c.message) << c.pattern;
}

// The base ends before the first wildcard segment and never includes the file name, so
// "C:\Tools\App.EXE" has the base "C:\Tools". Its letter case is kept, while the glob is lower
// case.
TEST(CompilePattern, BaseAndBroad) {
  struct Case {
    std::string_view pattern;
    std::string_view base;
    bool broad;
  };
  const Case cases[] = {
      {"C:\\Tools\\App.EXE", "C:\\Tools", true},
      {"C:\\*.exe", "C:\\", true},
      {"C:\\Program Files\\**\\*.exe", "C:\\Program Files", true},
      {"C:\\Program Files\\Vendor\\**\\*.exe", "C:\\Program Files\\Vendor", false},
      {"C:\\Users\\bob\\**\\*.exe", "C:\\Users\\bob", true},
      {"C:\\Users\\bob\\AppData\\**\\*.exe", "C:\\Users\\bob\\AppData", false},
      {"**\\tool.exe", "", true},
      {"\\\\srv\\share\\app\\*.exe", "\\\\srv\\share\\app", true},
      {"\\\\srv\\share\\app\\bin\\*.exe", "\\\\srv\\share\\app\\bin", false},
      {"%SystemRoot%\\System32\\*.exe", "C:\\Windows\\System32", false},
      {"C:\\dir\\.\\sub\\..\\*.exe", "C:\\dir", true},
      {"C:/a/b/c?/d/*.exe", "C:\\a\\b", false},
      {"c:\\x\\y\\z\\app.exe", "c:\\x\\y\\z", false},
  };
  for (const auto& c : cases) {
    auto p = parse_pattern(c.pattern, kEnv);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error().message;
    // The text must stay as typed: the %SystemRoot% row still shows the reference although base
    // and glob hold its value.
    EXPECT_EQ(p->text, c.pattern);
    EXPECT_EQ(p->base, c.base) << c.pattern;
    EXPECT_EQ(p->broad, c.broad) << c.pattern;
  }
  EXPECT_EQ(parse_pattern("C:\\dir\\.\\sub\\..\\*.exe", kEnv)->glob, "c:/dir/*.exe");
  EXPECT_EQ(parse_pattern("%SystemRoot%\\System32\\*.exe", kEnv)->glob,
            "c:/windows/system32/*.exe");
  // ".." stays after a wildcard segment, a drive or at the front.
  EXPECT_EQ(parse_pattern("C:\\..\\*\\..\\x.exe", kEnv)->glob, "c:/../*/../x.exe");
}

TEST(ParsePattern, ExpansionAndNulErrorsAreInvalidArguments) {
  auto nope = parse_pattern("%NOPE%\\x.exe", kEnv);
  ASSERT_FALSE(nope.has_value());
  EXPECT_EQ(nope.error().code, api::ErrorCode::InvalidArgument);
  EXPECT_EQ(nope.error().message, "unknown environment variable %NOPE%");
  EXPECT_EQ(nope.error().details, json::parse(R"({"field":"pattern"})").value());
  // Calls compile_pattern directly to show that it checks for NUL by itself, without the expansion
  // step. The length 11 keeps the characters after the NUL in the view.
  auto nul = compile_pattern("x", std::string_view("C:\\a\0\\*.exe", 11));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().code, api::ErrorCode::InvalidArgument);
  EXPECT_EQ(nul.error().details, json::parse(R"({"field":"pattern"})").value());
}

// Letter case, separator style and a trailing separator must not change the answer, as
// "c:/USERS/alice/" shows. A lone "\" has no non-empty segment and counts as a root.
TEST(IsBroad, Rules) {
  EXPECT_TRUE(is_broad(""));
  EXPECT_TRUE(is_broad("C:\\"));
  EXPECT_TRUE(is_broad("C:\\Windows"));
  EXPECT_FALSE(is_broad("C:\\Windows\\System32"));
  EXPECT_TRUE(is_broad("c:/USERS/alice/"));
  EXPECT_FALSE(is_broad("C:\\Users\\alice\\Tools"));
  EXPECT_TRUE(is_broad("\\\\srv\\share\\app"));
  EXPECT_FALSE(is_broad("\\\\srv\\share\\app\\bin"));
  EXPECT_TRUE(is_broad("\\"));
}

// The key has to be in program_key form already, since matches_key compares it without converting.
struct MatchCase {
  std::string_view pattern;
  std::string_view key;
  bool want;
};

// "*" and "?" stay within a segment, while "**" spans zero or more of them. At the end of a longer
// pattern "**" needs at least one segment, so "C:\Tools\**" does not match the folder "c:/tools"
// itself. "?" takes one character, not one byte: "é" is two bytes in UTF-8 and still matches.
TEST(PatternMatch, Table) {
  const MatchCase cases[] = {
      {"C:\\Tools\\*.exe", "c:/tools/a.exe", true},
      {"C:\\Tools\\*.exe", "c:/tools/sub/a.exe", false},
      {"C:\\Tools\\**\\*.exe", "c:/tools/a.exe", true},
      {"C:\\Tools\\**\\*.exe", "c:/tools/sub/deep/a.exe", true},
      {"C:\\Tools\\**\\*.exe", "c:/toolsx/a.exe", false},
      {"C:\\Tools\\**", "c:/tools/readme.txt", true},
      {"C:\\Tools\\**", "c:/tools/a/b/c", true},
      {"C:\\Tools\\**", "c:/tools", false},
      {"C:\\Tools\\app?.exe", "c:/tools/app1.exe", true},
      {"C:\\Tools\\app?.exe", "c:/tools/app.exe", false},
      {"C:\\Tools\\app?.exe", "c:/tools/app12.exe", false},
      {"C:\\Tools\\app?.exe", "c:/tools/app/.exe", false},
      {"C:\\Tools\\app?.exe", "c:/tools/appé.exe", true},
      {"C:\\TOOLS\\*.EXE", "c:/tools/a.exe", true},
      {"**\\tool.exe", "c:/x/tool.exe", true},
      {"**\\tool.exe", "tool.exe", true},
      {"**\\tool.exe", "c:/x/mytool.exe", false},
      {"**", "anything/at/all", true},
      {"**", "", true},
      {"**\\**\\x.exe", "c:/a/x.exe", true},
      {"C:\\a\\**\\**\\x.exe", "c:/a/x.exe", true},
      {"C:\\a\\**\\*\\x.exe", "c:/a/b/x.exe", true},
      {"C:\\a\\**\\*\\x.exe", "c:/a/x.exe", false},
      {"**\\*.exe", "c:/a/b.exe", true},
      {"C:\\*\\*.exe", "c:/a/b.exe", true},
      {"C:\\*\\*.exe", "c:/b.exe", false},
      {"C:\\a\\*", "c:/a/", true},  // "*" may match nothing
      {"C:\\ÄPP\\*.exe", "c:/äpp/x.exe", true},
      {"\\\\srv\\share\\*.exe", "//srv/share/a.exe", true},
      {"C:\\a\\\\b\\*.exe", "c:/a/b/x.exe", false},  // an empty segment matches no key
      {"C:\\a*b*c.exe", "c:/abxxbyc.exe", true},
      {"C:\\a*b*c.exe", "c:/abxxbyd.exe", false},
  };
  for (const auto& c : cases) {
    auto p = parse_pattern(c.pattern, kEnv);
    ASSERT_TRUE(p.has_value()) << c.pattern << ": " << p.error().message;
    EXPECT_EQ(p->matches_key(c.key), c.want) << c.pattern << " ~ " << c.key;
  }
  auto p = parse_pattern("C:\\Tools\\**\\*.exe", kEnv);
  // Takes the raw path through program_key: the prefix goes, "Sub\.." cancels out and the case is
  // lowered, which leaves "c:/tools/a.exe".
  EXPECT_TRUE(p->matches("\\\\?\\C:\\TOOLS\\Sub\\..\\A.EXE"));
  // A default-constructed pattern has to be usable and must not match this key.
  EXPECT_FALSE(CompiledPattern{}.matches_key("x"));
}

// The glob asks for 500 letters "a" in order and the key has 499, so it fails by one. A matcher
// that retries each "*" in turn would go through an enormous number of splits before giving up.
// One more "a" makes it match, with the last "*" taking nothing.
TEST(PatternMatch, NoBacktrackingBlowUp) {
  std::string glob = "c:/";
  for (int i = 0; i < 500; ++i) glob += "*a";
  glob += "*";
  std::string key = "c:/";
  for (int i = 0; i < 499; ++i) key += "ab";
  auto g = Glob::build(glob);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->matches(key));
  EXPECT_TRUE(g->matches(key + "a"));
}

// A plain recursive reading of the matching rules, to check the automaton against.
bool segment_matches(std::string_view p, std::string_view k) {
  // A "*" either ends here or takes one character and stays in place; for "a*" against "ab" it
  // takes "b" and then ends. Comparing bytes is enough because the generated keys are plain ASCII.
  if (p.empty()) return k.empty();
  if (p[0] == '*')
    return segment_matches(p.substr(1), k) || (!k.empty() && segment_matches(p, k.substr(1)));
  if (k.empty()) return false;
  return (p[0] == '?' || p[0] == k[0]) && segment_matches(p.substr(1), k.substr(1));
}

// Reports whether the glob from segment gi on matches the key from segment ki on, with both having
// to run out together.
bool reference_matches(const std::vector<std::string>& g, std::size_t gi,
                       const std::vector<std::string>& k, std::size_t ki) {
  if (gi == g.size()) return ki == k.size();
  if (g[gi] == "**") {
    // A final "**" needs a segment left to match, unless it is the whole glob, which matches even
    // an empty key.
    if (gi + 1 == g.size()) return gi == 0 || ki < k.size();
    // j starts at ki, so "**" may take no segment, and runs up to k.size(), so it may take all
    // that remain.
    for (std::size_t j = ki; j <= k.size(); ++j)
      if (reference_matches(g, gi + 1, k, j)) return true;
    return false;
  }
  return ki < k.size() && segment_matches(g[gi], k[ki]) && reference_matches(g, gi + 1, k, ki + 1);
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "/" : "") + v[i];
  return out;
}

TEST(GlobMatch, AgreesWithRecursiveReading) {
  // The fixed seed makes a failure repeatable with the same standard library. Another library may
  // draw different cases, because the standard does not fix how the distribution uses the
  // generator.
  std::mt19937 rng(20240501);
  // Gives a number from 0 to n - 1. n must not be 0, as n - 1 would wrap around.
  auto pick = [&rng](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int matched = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool long_form = round % 4 == 0;  // enough states for several machine words
    std::vector<std::string> g;
    const std::size_t gsegs = 1 + pick(long_form ? 8 : 5);
    for (std::size_t i = 0; i < gsegs; ++i) {
      // Two "**" in a row are not generated; the match table above covers them.
      if (pick(4) == 0 && (g.empty() || g.back() != "**")) {
        g.emplace_back("**");
        continue;
      }
      std::string seg;
      const std::size_t len = pick(long_form ? 40 : 5);
      for (std::size_t c = 0; c < len; ++c) {
        char ch = "ab*?"[pick(4)];
        // Two stars side by side would put "**" inside a segment, which Glob::build refuses, or
        // form a "**" by accident.
        if (ch == '*' && !seg.empty() && seg.back() == '*') ch = 'a';
        seg.push_back(ch);
      }
      g.push_back(seg);
    }
    auto glob = Glob::build(joined(g));
    ASSERT_TRUE(glob.has_value()) << joined(g);
    for (int t = 0; t < 20; ++t) {
      std::vector<std::string> k;
      if (t % 2 == 0) {
        // A key built from the pattern itself, so long patterns match too, now and then with
        // one character changed.
        for (const auto& seg : g) {
          if (seg == "**") {
            // Lets "**" stand for zero to two segments, each of zero to three letters. n is drawn
            // once, before the loop.
            for (std::size_t n = pick(3); n > 0; --n) k.emplace_back(pick(4), 'b');
            continue;
          }
          std::string ks;
          for (char ch : seg) {
            if (ch == '?')
              ks.push_back("ab"[pick(2)]);
            else if (ch == '*')
              ks.append(pick(3), 'a');
            else
              ks.push_back(ch);
          }
          // At this point ks holds only "a" and "b", so the flipped character stays within the
          // alphabet. The result may or may not still match; the reference decides.
          if (!ks.empty() && pick(3) == 0) ks[pick(ks.size())] ^= 3;  // 'a' <-> 'b'
          k.push_back(ks);
        }
        // An empty list and a list with one empty segment both join to "". The reference would
        // tell them apart, so the list takes the form that splitting "" gives.
        if (k.empty()) k.emplace_back();
      }
      // Odd rounds arrive with k still empty and get a key unrelated to the pattern; even rounds
      // already have theirs and add nothing.
      const std::size_t ksegs = k.empty() ? 1 + pick(long_form ? 9 : 6) : 0;
      for (std::size_t i = 0; i < ksegs; ++i) {
        std::string seg;
        const std::size_t len = pick(long_form ? 45 : 5);
        for (std::size_t c = 0; c < len; ++c) seg.push_back("ab"[pick(2)]);
        k.push_back(seg);
      }
      const std::string key = joined(k);
      const bool want = reference_matches(g, 0, k, 0);
      matched += want ? 1 : 0;
      ASSERT_EQ(glob->matches(key), want) << joined(g) << " ~ " << key;
    }
  }
  // Out of 60000 comparisons, more than 5000 must be matches. If nearly all were misses, agreement
  // would say little about the matcher.
  EXPECT_GT(matched, 5000);  // both outcomes are well represented
}

TEST(GlobBuild, RefusesWithReason) {
  // Glob::build makes this check itself, so it holds for callers that do not come through
  // compile_pattern.
  EXPECT_EQ(Glob::build("c:/a**/x.exe").error(), "'**' must be a whole path segment, found 'a**'");
  EXPECT_FALSE(Glob::build("c:/\xff.exe").has_value());
}

TEST(RebasePattern, MovesOntoCanonicalBase) {
  // "PROGRA~1" is ordinary text to the parser. The canonical folder has to be supplied by the
  // caller, as in the next step.
  auto p = parse_pattern("C:\\PROGRA~1\\Vendor\\*.exe", kEnv);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->base, "C:\\PROGRA~1\\Vendor");
  auto r = rebase_pattern(*p, "C:\\Program Files\\Vendor");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->glob, "c:/program files/vendor/*.exe");
  EXPECT_EQ(r->base, "C:\\Program Files\\Vendor");
  EXPECT_FALSE(r->broad);
  EXPECT_EQ(r->text, "C:\\PROGRA~1\\Vendor\\*.exe");
  EXPECT_TRUE(r->matches_key("c:/program files/vendor/a.exe"));

  // Same folder in another form: unchanged.
  auto same = rebase_pattern(*p, "c:/progra~1/vendor/");
  EXPECT_EQ(same->glob, p->glob);
  EXPECT_EQ(same->base, p->base);
  // No base: unchanged whatever the folder.
  auto any = parse_pattern("**\\x.exe", kEnv);
  EXPECT_EQ(rebase_pattern(*any, "D:\\x")->glob, "**/x.exe");
  // A canonical folder the language cannot hold is an error.
  auto bad = rebase_pattern(*p, "C:\\[odd]\\Vendor");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, api::ErrorCode::InvalidPattern);
  // Broadness follows the new base.
  auto deep = parse_pattern("C:\\a\\b\\c\\*.exe", kEnv);
  // "C:\a\b\c" has four segments and is not broad, while "D:\z" has two and is.
  EXPECT_TRUE(rebase_pattern(*deep, "D:\\z")->broad);
}

}  // namespace
}  // namespace kesp::core::path
