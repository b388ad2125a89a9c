/*
 * Works on Windows path texts without touching the disk: it tidies them, turns them into keys for
 * comparison, expands %NAME% references and splits or joins file names. program_key builds on
 * clean, which resolves "." and ".." by text alone, so links play no part. The environment is
 * reached only through the Environment passed in.
 */
#include "core/path/path.hpp"

#include <vector>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::path {

namespace {

constexpr std::string_view kVerbatimUnc = "\\\\?\\UNC\\";
constexpr std::string_view kVerbatim = "\\\\?\\";

// The path without its verbatim prefix, whatever its length; nothing when it has none.
bool without_prefix(std::string_view path, std::string& out) {
  // Tested first because the shorter prefix also starts this one. "\\?\UNC\srv\data" becomes
  // "\\srv\data".
  if (path.starts_with(kVerbatimUnc)) {
    out = "\\\\";
    out.append(path.substr(kVerbatimUnc.size()));
    return true;
  }
  if (path.starts_with(kVerbatim)) {
    out.assign(path.substr(kVerbatim.size()));
    return true;
  }
  return false;
}

// Parentheses are allowed for names such as ProgramFiles(x86).
bool is_name_char(char c) {
  return text::is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '(' || c == ')';
}

// Length of the root of a text that already uses "\" only.
std::size_t root_length(std::string_view p) {
  if (p.size() < 2) return 0;
  if (p.size() == 2) return p == "\\\\" ? 2 : 0;
  if (text::is_ascii_letter(p[0]) && p[1] == ':' && p[2] == '\\') return 3;
  if (p[0] == '\\' && p[1] == '\\') {
    // For "\\srv\data\a" the separators after the server and the share are at 5 and 10, so the
    // root is the 11 characters "\\srv\data\". With either one missing, the whole text is root.
    const std::size_t first = p.find('\\', 2);
    if (first == std::string_view::npos) return p.size();
    const std::size_t second = p.find('\\', first + 1);
    if (second == std::string_view::npos) return p.size();
    return second + 1;
  }
  return 0;
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view path) {
  std::string candidate;
  // A longer path keeps its prefix, since Windows may refuse it in the plain form.
  if (!without_prefix(path, candidate) || candidate.size() > kMaxPlainPath)
    return std::string(path);
  return candidate;
}

std::string clean(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  const std::size_t root = root_length(p);
  // The segments are views into `p`, which must not change until `out` is built.
  std::vector<std::string_view> stack;
  const std::string_view rest = std::string_view(p).substr(root);
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view seg = rest.substr(start, end - start);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so it cannot climb above the root:
      // "C:\..\a" gives "C:\a". A relative path loses its leading ".." the same way.
      if (!stack.empty()) stack.pop_back();
    } else {
      stack.push_back(seg);
    }
    start = end + 1;
  }
  std::string out(p.substr(0, root));
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(stack[i]);
  }
  return out;
}

std::string program_key(std::string_view path) {
  std::string stripped;
  // Unlike strip_verbatim_prefix, this drops the prefix at any length, so both spellings of a long
  // path get the same key. "\\?\C:\Apps\.\Run.EXE" becomes "c:/apps/run.exe".
  std::string key = without_prefix(path, stripped) ? clean(stripped) : clean(path);
  for (char& c : key)
    if (c == '\\') c = '/';
  return text::to_lower(key);
}

Status check_no_nul(std::string_view text, std::string_view field) {
  if (text.find('\0') == std::string_view::npos) return {};
  std::string msg(field);
  msg.append(" must not contain a NUL character");
  return err(api::KespError::invalid_field(field, std::move(msg)));
}

Result<std::string> expand_env_vars(std::string_view text, const Environment& env,
                                    std::string_view field) {
  if (auto st = check_no_nul(text, field); !st) return std::unexpected(st.error());
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    out.append(text.substr(pos, open - pos));
    const std::size_t close = text.find('%', open + 1);
    // A "%" without a partner stands for itself; the next round copies the rest.
    if (close == std::string_view::npos) {
      out.push_back('%');
      pos = open + 1;
      continue;
    }
    // "%%" gives a single "%".
    if (close == open + 1) {
      out.push_back('%');
      pos = close + 1;
      continue;
    }
    const std::string_view name = text.substr(open + 1, close - open - 1);
    bool plain = true;
    for (char c : name) plain = plain && is_name_char(c);
    // Text between two signs that cannot be a name is copied along with both signs, not refused.
    if (!plain) {
      out.append(text.substr(open, close - open + 1));
      pos = close + 1;
      continue;
    }
    const auto value = env.lookup(name);
    // An unset variable and one that is not valid Unicode give the same error, which names the
    // variable but does not show its value.
    if (!value || !text::is_valid_utf8(*value)) {
      std::string msg = "unknown environment variable %";
      msg.append(name).append("%");
      return err(api::KespError::invalid_field(field, std::move(msg)));
    }
    // The check at the top saw only the text, not the values put into it.
    if (auto st = check_no_nul(*value, field); !st) return std::unexpected(st.error());
    // The value is not scanned again, so a %NAME% inside it stays as it is.
    out.append(*value);
    pos = close + 1;
  }
}

std::string file_name(std::string_view path) {
  // Both separators count on every platform, and a path that ends in one gives an empty name.
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return std::string(path);
  return std::string(path.substr(last + 1));
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  const char sep = preferred_separator();
  // An empty folder adds no separator, which would turn a relative name into a rooted one.
  if (!out.empty() && out.back() != sep && out.back() != '/') out.push_back(sep);
  out.append(name);
  return out;
}

}  // namespace kesp::core::path
