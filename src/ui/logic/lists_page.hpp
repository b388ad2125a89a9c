// The texts and small decisions of the filter-lists page: a list's state word, whether it waits
// for a key, the hash-check summary and rows, the notices, and the never-block exceptions as the
// one text input shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::ui::logic {

// The colours of a state badge: muted ground, or the foreground on a tint of the tone.
enum class StateTone : std::uint8_t { Muted, Warning, Success, Danger };

struct ListStateWord {
  std::string_view word;
  StateTone tone = StateTone::Muted;
  friend bool operator==(const ListStateWord&, const ListStateWord&) = default;
};

// "updating…" for an enabled list being downloaded; "downloads off" for one that waits for a
// download the service does not make; else the word of its state.
[[nodiscard]] ListStateWord list_state_word(const core::api::ListView& list, bool downloads_off);

// An enabled list whose address takes a key it does not have yet.
[[nodiscard]] bool list_needs_key(const core::api::ListView& list);

// "abuse.ch Auth-Key": what the shared key input asks for.
[[nodiscard]] std::string list_key_placeholder();

// "Malware hash checks · 1,204 hashes · 1 file checked[ · 310 waiting]".
[[nodiscard]] std::string hash_summary(const core::api::HashesView& view);

// The text itself up to 12 characters, else its first 12 and "…".
[[nodiscard]] std::string short_sha256(std::string_view sha256);

// "SHA-256 {short} · {list names} · found {age}".
[[nodiscard]] std::string hash_match_detail(const core::model::HashMatch& match,
                                            core::time::Timestamp now);

// "{short} · {time}[ · {reason}]".
[[nodiscard]] std::string hash_exception_text(const core::model::HashException& exception);

// The paused notice first, then the conflict notice, each only when the view says so.
[[nodiscard]] std::vector<std::string> list_notices(const core::api::ListsView& view);

// Commas, semicolons and every white-space character end an entry; empty entries are dropped,
// order and duplicates kept.
[[nodiscard]] std::vector<std::string> split_list_exceptions(std::string_view text);
// The entries joined with ", ".
[[nodiscard]] std::string join_list_exceptions(const std::vector<std::string>& entries);

}  // namespace kesp::ui::logic
