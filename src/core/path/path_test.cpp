/*
 * Pins the exact results of the path functions with tables of input and expected text, so a change
 * in any row's result is a change in how programs are identified or patterns are expanded. Nothing
 * here reads the real process environment: expansion goes through a fake one passed to
 * expand_env_vars. The tests share no state and may run in any order. Failing calls are checked by
 * code, message and details.
 */
#include "core/path/path.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::path {
namespace {

// Case-insensitive names, as Windows looks them up.
class FakeEnvironment final : public Environment {
 public:
  explicit FakeEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> lookup(std::string_view name) const override {
    // A std::map lookup would respect letter case, so the entries are scanned one by one. With two
    // names that differ only in case, the first in map order would win.
    for (const auto& [k, v] : vars_)
      if (text::iequals_ascii(k, name)) return v;
    return std::nullopt;
  }

 private:
  std::map<std::string, std::string> vars_;
};

// The rows fix edge cases as well as plain paths. "\\?\UNC\" is recognised in upper case only, so
// the "unc" form becomes an ordinary first segment. ".." cannot climb above a drive or a share,
// and a trailing separator survives only on a root such as "c:/" or "//server/share/".
TEST(ProgramKey, Table) {
  // 3 + 296 + 4 bytes is well over kMaxPlainPath, where strip_verbatim_prefix would keep the
  // prefix but the key must not.
  const std::string long_tail = "C:\\" + std::string(296, 'A') + ".exe";  // 303 bytes
  struct Case {
    std::string in;
    std::string key;
  };
  const Case cases[] = {
      {"C:\\Program Files\\App\\App.exe", "c:/program files/app/app.exe"},
      {"\\\\?\\C:\\Windows\\System32\\svchost.exe", "c:/windows/system32/svchost.exe"},
      {"\\\\?\\UNC\\server\\share\\Tools\\x.EXE", "//server/share/tools/x.exe"},
      {"\\\\?\\unc\\srv\\share\\a.exe", "unc/srv/share/a.exe"},
      {"//?/C:/x.exe", "//?/c:/x.exe"},
      {"c:/a/./b/../c.exe", "c:/a/c.exe"},
      {"C:\\a\\\\b\\", "c:/a/b"},
      {"C:\\..\\x.exe", "c:/x.exe"},
      {"..\\x\\..\\..\\y.exe", "y.exe"},
      {"C:\\x\\..\\..\\y", "c:/y"},
      {"\\\\server\\share\\..\\x", "//server/share/x"},
      {"\\Windows\\notepad.exe", "windows/notepad.exe"},
      {"C:\\", "c:/"},
      {"C:/", "c:/"},
      {"C:", "c:"},
      {"C:x.exe", "c:x.exe"},
      {"\\\\server", "//server"},
      {"\\\\server\\share", "//server/share"},
      {"\\\\server\\share\\", "//server/share/"},
      {"//srv/share/x.exe", "//srv/share/x.exe"},
      {"\\\\", "//"},
      {"", ""},
      {"\\", ""},
      {".", ""},
      {"C:\\Program Files\\ÄPP\\Ä.exe", "c:/program files/äpp/ä.exe"},
      {"C:\\ΟΔΟΣ\\ΣΣ.exe", "c:/οδος/σσ.exe"},
      {"C:\\ΟΔΟΣ\\ΣΣ", "c:/οδος/σς"},
      // A long verbatim path shares its key with the same path without the prefix.
      {"\\\\?\\" + long_tail, program_key(long_tail)},
      {"\\\\?\\UNC\\srv\\share\\" + std::string(300, 'b'), "//srv/share/" + std::string(300, 'b')},
  };
  for (const auto& c : cases) EXPECT_EQ(program_key(c.in), c.key) << c.in;
  // The table compares the prefixed long path with another program_key result, which would also
  // hold if both were wrong in the same way. This line ties the value to literal text.
  EXPECT_EQ(program_key(long_tail), "c:/" + std::string(296, 'a') + ".exe");
}

TEST(StripVerbatimPrefix, LengthLimitAndMarkerCase) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\x.exe"), "C:\\x.exe");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\s\\h\\x"), "\\\\s\\h\\x");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\unc\\s\\h"), "unc\\s\\h");
  EXPECT_EQ(strip_verbatim_prefix("C:\\x"), "C:\\x");
  const std::string at_limit = "C:\\" + std::string(256, 'a');  // 259 bytes
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\" + at_limit), at_limit);
  // At 260 bytes the path is one over the limit, so the whole input comes back, prefix included.
  const std::string over = at_limit + "b";
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\" + over), "\\\\?\\" + over);
  // "\\" plus the rest counts toward the limit in the UNC form.
  const std::string unc_rest(257, 'u');
  // 2 + 257 makes 259 bytes, which still fits; the 258 letters below make 260 and keep the prefix.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\" + unc_rest), "\\\\" + unc_rest);
  const std::string unc_over(258, 'u');
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\" + unc_over), "\\\\?\\UNC\\" + unc_over);
}

// Unlike program_key, clean leaves letter case alone. The trailing separator stays where it
// belongs to a root, as in "C:\", and goes elsewhere, as in "a//b/".
TEST(Clean, KeepsRootCaseAndWindowsForm) {
  EXPECT_EQ(clean("c:/A/./B/../C.exe"), "c:\\A\\C.exe");
  EXPECT_EQ(clean("\\\\Srv\\Share\\"), "\\\\Srv\\Share\\");
  EXPECT_EQ(clean("C:\\"), "C:\\");
  EXPECT_EQ(clean("a//b/"), "a\\b");
}

TEST(ExpandEnvVars, Table) {
  const FakeEnvironment env({{"SystemRoot", "C:\\Windows"}, {"P(x)_1", "%SystemRoot%"}});
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // A percent sign that does not enclose a name is plain text: in "%%%" the first pair gives one
  // sign and the third is left over, so "%%" results. A space cannot be part of a name, but
  // brackets, digits and underscores can.
  const Case cases[] = {
      {"%SystemRoot%\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"%systemroot%\\x.exe", "C:\\Windows\\x.exe"},
      {"100%", "100%"},
      {"%%", "%"},
      {"%%%", "%%"},
      {"%A B%\\x", "%A B%\\x"},
      {"50% off %SystemRoot%", "50% off %SystemRoot%"},
      {"%P(x)_1%", "%SystemRoot%"},  // values are not scanned again
      {"no refs", "no refs"},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = expand_env_vars(c.in, env);
    // ASSERT, because reading *got from a failed result would be undefined.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(ExpandEnvVars, UnknownInvalidAndNul) {
  // The explicit length 3 keeps the NUL inside the value; a plain literal would end at "a".
  const FakeEnvironment env({{"BAD", "\xff\xfe"}, {"NULVAL", std::string("a\0b", 3)}});
  auto nope = expand_env_vars("%NOPE%\\x.exe", env);
  ASSERT_FALSE(nope.has_value());
  EXPECT_EQ(nope.error().code, api::ErrorCode::InvalidArgument);
  EXPECT_EQ(nope.error().message, "unknown environment variable %NOPE%");
  EXPECT_EQ(nope.error().details, json::parse(R"({"field":"pattern"})").value());
  // The lookup finds "BAD", yet the message repeats the spelling used in the text, and the third
  // argument ends up in the details.
  auto bad = expand_env_vars("x%Bad%", env, "program");
  EXPECT_EQ(bad.error().message, "unknown environment variable %Bad%");
  EXPECT_EQ(bad.error().details, json::parse(R"({"field":"program"})").value());
  auto nul = expand_env_vars(std::string_view("C:\\a\0.exe", 9), env, "program");
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().code, api::ErrorCode::InvalidArgument);
  EXPECT_EQ(nul.error().message, "program must not contain a NUL character");
  // The text itself has no NUL here, so the value that was put in has to be checked too.
  EXPECT_FALSE(expand_env_vars("%NULVAL%", env).has_value());
  EXPECT_TRUE(check_no_nul("C:\\x.exe", "program").has_value());
}

TEST(FileName, LastComponent) {
  EXPECT_EQ(file_name("C:\\dir\\app.exe"), "app.exe");
  EXPECT_EQ(file_name("C:/dir/app.exe"), "app.exe");
  EXPECT_EQ(file_name("app.exe"), "app.exe");
  EXPECT_EQ(file_name("C:\\dir\\"), "");
  EXPECT_EQ(file_name("C:\\dir/x\\y.exe"), "y.exe");
}

TEST(Join, OneSeparator) {
  // The expected text is built from the platform's separator, so the test holds on Windows and
  // elsewhere.
  const std::string sep(1, preferred_separator());
  EXPECT_EQ(join("data", "state.json"), "data" + sep + "state.json");
  EXPECT_EQ(join("data" + sep, "state.json"), "data" + sep + "state.json");
  EXPECT_EQ(join("data/", "x"), "data/x");
  EXPECT_EQ(join("", "x"), "x");
}

}  // namespace
}  // namespace kesp::core::path
