/*
 * Turns names, paths and file details into finished strings, then hands a path to Explorer. The
 * text functions keep no state and work from their arguments alone. The four-argument
 * show_in_explorer runs explorer_refusal before the launcher is given the path, and the
 * one-argument form calls it with the system's parts.
 */
#include "ui/elements/elements.hpp"

#include <algorithm>
#include <array>
#include <iostream>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8_sequence.hpp"

namespace kesp::ui {

std::string program_icon_text(std::string_view name) {
  if (name.empty()) return {};
  std::size_t len = 0;
  char32_t c = 0;
  core::text::decode_utf8_at(name, 0, len, c);
  // The whole string is upper-cased, not the decoded c, because the result can be longer than one
  // character: "ßtool" has len 2 and gives "SS".
  return core::text::to_upper(name.substr(0, len));
}

SignatureBadge signature_badge(const windows::details::ProgramDetails* d,
                               const std::optional<std::string>& reported_signer) {
  std::string text;
  // An existing file's own signature wins: with status None the badge says "not signed" even when
  // a signer was reported.
  if (d != nullptr && d->exists) {
    if (d->signature.status == windows::details::SignatureStatus::None) {
      text = "not signed";
    } else {
      text = "signed: " + d->signature.signer.value_or("unknown signer");
    }
  } else {
    text = reported_signer ? "signed: " + *reported_signer : std::string("not signed");
  }
  // The tone is read from the text, so a change to the "signed: " prefix must be made here too, or
  // signed files turn to Warning.
  const auto tone =
      text.starts_with("signed: ") ? SignatureBadge::Tone::Success : SignatureBadge::Tone::Warning;
  return {std::move(text), tone};
}

CardLines program_details_card(const windows::details::ProgramDetails* d, bool compact) {
  // What the narrow card keeps. The details give their version resource's own version as
  // "file version"; a bare "version" is only the line saying there is none.
  static constexpr std::array<std::string_view, 9> kCompact = {
      "type",      "size",        "built",         "company",        "file version",
      "signature", "description", "original name", "product version"};
  CardLines out;
  if (d == nullptr) {
    if (!compact) out.emplace_back(std::string(), std::string(kReadingTheFile));
    return out;
  }
  for (auto& [label, value] : windows::details::to_text(*d)) {
    if (label == "path") continue;
    // Labels are matched by their exact text, so one reworded in to_text would silently drop out
    // of the compact card.
    if (compact && std::find(kCompact.begin(), kCompact.end(), label) == kCompact.end()) continue;
    out.emplace_back(std::move(label), std::move(value));
  }
  return out;
}

std::optional<std::string> folder_exception_pattern(std::string_view path) {
  const std::string_view trimmed = core::text::trim(path);
  const std::size_t cut = trimmed.rfind('\\');
  // A backslash at index 0 would leave an empty folder and the pattern "\**".
  if (cut == std::string_view::npos || cut == 0) return std::nullopt;
  return std::string(trimmed.substr(0, cut)) + "\\**";
}

std::optional<std::string> explorer_refusal(std::string_view path) {
  // This test comes before the drive test because that one's message repeats the path, and a line
  // break in it would split the diagnostics line.
  if (path.find('"') != std::string_view::npos || core::text::has_control(path)) {
    return std::string("the path holds a double quote or a control character");
  }
  // The length is tested first so that indexes 0 to 2 exist; "C:app.exe" fails at index 2.
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  if (!drive) return core::text::format("{} is not a local drive path", path);
  return std::nullopt;
}

bool show_in_explorer(std::string_view path, shell::Launcher& launcher,
                      const shell::ExistsProbe& exists, std::ostream& diagnostics) {
  if (auto refused = explorer_refusal(path)) {
    diagnostics << "kesp-ui: cannot open Explorer: " << *refused << '\n';
    return false;
  }
  if (auto opened = shell::open_file_location(path, launcher, exists); !opened) {
    diagnostics << "kesp-ui: cannot open Explorer: " << opened.error().message << '\n';
    return false;
  }
  return true;
}

bool show_in_explorer(std::string_view path) {
  return show_in_explorer(path, shell::system_launcher(), shell::path_exists, std::cerr);
}

}  // namespace kesp::ui
