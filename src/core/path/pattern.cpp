/*
 * Turns a pattern text into a lower-case glob with "/" separators, a matcher built from it, and
 * the fixed folder at its head. parse_pattern expands variables and hands over to compile_pattern,
 * which checks, normalises and builds. rebase_pattern swaps the head folder and compiles again, so
 * a moved pattern passes the same checks. Matching relies on glob and program_key using the same
 * form.
 */
#include "core/path/pattern.hpp"

#include <vector>

#include "core/path/path.hpp"
#include "core/path/pattern_error.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::path {

namespace {

std::unexpected<api::KespError> invalid(std::string message) {
  return err(api::ErrorCode::InvalidPattern, std::move(message));
}

// The pieces are views into s, which must outlive them. Empty pieces are kept: "a//b" gives "a",
// "" and "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Lower case, "/" separators, no trailing "/": the form in which folders are compared.
std::string folder_form(std::string_view dir) {
  // "C:\" becomes "c:" here, so cutting this form off a glob leaves the "/" that follows it in
  // place.
  std::string s = text::to_lower(dir);
  for (char& c : s)
    if (c == '\\') c = '/';
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string glob_text(std::string_view lowered) {
  std::vector<std::string_view> stack;
  for (std::string_view seg : split(lowered, '/')) {
    if (seg == ".") continue;
    if (seg == "..") {
      // A wildcard segment cannot be cancelled by text, since "**" may stand for any number of
      // folders, and a drive has no parent.
      const bool keep = stack.empty() || has_wildcard(stack.back()) ||
                        (!stack.back().empty() && stack.back().back() == ':');
      if (keep) {
        stack.push_back(seg);
      } else {
        stack.pop_back();
      }
      continue;
    }
    stack.push_back(seg);
  }
  std::string out;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(stack[i]);
  }
  return out;
}

}  // namespace

bool CompiledPattern::matches(std::string_view program_path) const {
  return matcher.matches(program_key(program_path));
}

Result<CompiledPattern> compile_pattern(std::string_view text, std::string_view to_compile) {
  if (auto st = check_no_nul(to_compile, "pattern"); !st) return std::unexpected(st.error());
  // Trimming comes before the size check, so outer blanks do not count toward the limit.
  const std::string_view trimmed = text::trim(to_compile);
  if (trimmed.empty()) return invalid("pattern must not be empty");
  if (trimmed.size() > kMaxPatternBytes) return invalid("pattern is longer than 1024 characters");
  if (const std::size_t bad = trimmed.find_first_of("[]{}"); bad != std::string_view::npos) {
    std::string msg = "character '";
    msg.push_back(trimmed[bad]);
    msg.append("' is not supported (only *, ** and ? are wildcards)");
    return invalid(std::move(msg));
  }
  std::string slashed(trimmed);
  for (char& c : slashed)
    if (c == '\\') c = '/';
  // "C:x.exe" fails because its third character is not "/"; the size test guards that index. "**x"
  // passes here and is refused by the segment check below.
  const bool absolute = slashed.starts_with("**") || slashed.starts_with("//") ||
                        (slashed.size() > 2 && text::is_ascii_letter(slashed[0]) &&
                         slashed[1] == ':' && slashed[2] == '/');
  if (!absolute)
    return invalid("pattern must be an absolute path (e.g. C:\\dir\\**\\*.exe) or start with **");
  const std::string lowered = text::to_lower(slashed);
  if (!lowered.ends_with(".exe") && !lowered.ends_with("*"))
    return invalid("pattern must end with .exe or * (rules apply to executables)");
  // Split from the text in its original case, so the error message and the base keep the caller's
  // spelling.
  const std::vector<std::string_view> segs = split(slashed, '/');
  for (std::string_view seg : segs) {
    if (seg != "**" && seg.find("**") != std::string_view::npos)
      return invalid("'**' must be a whole path segment, found '" + std::string(seg) + "'");
  }

  std::string base;
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    if (has_wildcard(segs[i])) break;
    if (i > 0) base.push_back('\\');
    base.append(segs[i]);
  }
  // A bare drive names the drive's root, not its current folder.
  if (base.size() == 2 && base[1] == ':') base.push_back('\\');
  base = clean(base);

  std::string glob = glob_text(lowered);
  auto matcher = Glob::build(glob);
  if (!matcher) return std::unexpected(pattern_error(matcher.error()));

  CompiledPattern out{std::string(text), std::move(glob), std::move(base), std::move(*matcher),
                      true};
  // Reads out.base because the local base has been moved from.
  out.broad = is_broad(out.base);
  return out;
}

Result<CompiledPattern> parse_pattern(std::string_view text, const Environment& env) {
  auto expanded = expand_env_vars(text, env, "pattern");
  if (!expanded) return std::unexpected(std::move(expanded.error()));
  return compile_pattern(text, *expanded);
}

bool is_broad(std::string_view base) {
  if (base.empty()) return true;
  std::string s = text::to_lower(base);
  for (char& c : s)
    if (c == '\\') c = '/';
  std::size_t count = 0;
  std::string_view second;
  // Empty segments are not counted, so a trailing or doubled separator does not make a folder look
  // deeper. "C:\Users\bob" counts three with "users" second and is broad; "C:\Users\bob\AppData"
  // counts four and is not.
  for (std::string_view seg : split(s, '/')) {
    if (seg.empty()) continue;
    if (++count == 2) second = seg;
  }
  // Must come before the drive rules: "\\srv\share\app" counts three, which would pass for a drive
  // path.
  if (s.starts_with("//")) return count < 4;
  // No segment at all is a root as well.
  if (count <= 2) return true;
  return count == 3 && second == "users";
}

Result<CompiledPattern> rebase_pattern(const CompiledPattern& pattern, std::string_view directory) {
  if (pattern.base.empty()) return pattern;
  const std::string cleaned = clean(directory);
  const std::string base_form = folder_form(pattern.base);
  const std::string dir_form = folder_form(cleaned);
  if (base_form == dir_form) return pattern;
  std::string next = dir_form;
  if (pattern.glob.starts_with(base_form)) {
    next.append(std::string_view(pattern.glob).substr(base_form.size()));
  } else {
    next.append(pattern.glob);
  }
  // The new folder may contain characters the pattern language refuses, such as "[", and then this
  // returns the error.
  auto compiled = compile_pattern(pattern.text, next);
  if (!compiled) return compiled;
  // Compiling the lower-case text gave a lower-case base, so the directory's own spelling is put
  // back.
  compiled->base = cleaned;
  compiled->broad = is_broad(cleaned);
  return compiled;
}

}  // namespace kesp::core::path
