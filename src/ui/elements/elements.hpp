// What the shared program elements show, without the toolkit: the icon's placeholder letter, the
// signature badge, the lines of the program details card, the folder pattern the notification
// menu offers, and opening Explorer on a program. The views draw these texts as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/shell/shell.hpp"
#include "windows/details/details.hpp"

namespace kesp::ui {

// The placeholder's content: the name's first character in upper case ("ß" gives "SS"); empty
// for an empty name.
[[nodiscard]] std::string program_icon_text(std::string_view name);

struct SignatureBadge {
  enum class Tone : std::uint8_t { Warning, Success };
  std::string text;  // "not signed", "signed: {}"
  Tone tone = Tone::Warning;
  friend bool operator==(const SignatureBadge&, const SignatureBadge&) = default;
};

// From the store's details when they are read and the file exists, else from the signer the
// caller reports (the notification's publisher).
[[nodiscard]] SignatureBadge signature_badge(const windows::details::ProgramDetails* details,
                                             const std::optional<std::string>& reported_signer);

inline constexpr std::string_view kReadingTheFile = "Reading the file…";

using CardLines = std::vector<std::pair<std::string, std::string>>;

// The detail lines of the program details card: the details' labelled values without "path"
// (the compact form keeps only the facts that fit its width); while the details are not read, one
// line with an empty label and "Reading the file…" (none in the compact form).
[[nodiscard]] CardLines program_details_card(const windows::details::ProgramDetails* details,
                                             bool compact);

// "C:\Tools\**" for "C:\Tools\app.exe": the trimmed path up to its last backslash; none when
// there is no backslash after the first character. Only a backslash counts.
[[nodiscard]] std::optional<std::string> folder_exception_pattern(std::string_view path);

// Why Explorer is not asked to show `path`: only an absolute local drive path ("X:\…") without a
// control character or a double quote goes to Explorer; a network or device path would make it
// reach out to another machine or device.
[[nodiscard]] std::optional<std::string> explorer_refusal(std::string_view path);

// Explorer with the file selected (or its nearest folder); a refused path or a failure is only
// written to `diagnostics` as "kesp-ui: cannot open Explorer: {}". Nothing is opened or run but
// the folder view. Whether Explorer was asked.
bool show_in_explorer(std::string_view path, shell::Launcher& launcher,
                      const shell::ExistsProbe& exists, std::ostream& diagnostics);
// With the system's launcher and probe and standard error.
bool show_in_explorer(std::string_view path);

}  // namespace kesp::ui
