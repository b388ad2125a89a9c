// The kept latest-first order of each day's connections, and the texts a stored day's filters
// search.

#include "core/engine/connection_order.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

// The comparison is strict, as sorting requires; entries with equal times keep their incoming
// order under stable_sort.
bool last_seen_later(const model::ConnectionEntry* a, const model::ConnectionEntry* b) {
  return a->last > b->last;
}

// The port whose decimal text (no leading zeros) the needle is, if any.
std::optional<std::uint16_t> port_of_needle(std::string_view q) {
  // Five digits are enough for any port and keep the sum below far from overflow. "0" alone is
  // accepted, but "0443" is not, because a port's decimal text has no leading zero.
  if (q.empty() || q.size() > 5 || (q.size() > 1 && q.front() == '0')) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : q) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // "65535" yields a port; "65536" does not.
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Packs the texts of all entries, in run order, into joined buffers so that one search covers many
// entries. Entry i owns the bytes from starts[i] up to starts[i + 1], and each text ends in a NUL.
// For labels "ab" and "c", where only the second has a program, "d", the names take 4 bytes each
// and starts is 0, 4, 8.
ConnectionTexts::ConnectionTexts(const std::vector<const model::ConnectionEntry*>& run) {
  for (Joined* j : {&names_, &places_, &keys_}) {
    j->starts.reserve(run.size() + 1);
    j->starts.push_back(0);
  }
  ports_.reserve(run.size());
  internet_.reserve(run.size());
  auto add = [](Joined& j, std::string_view part) {
    j.text.append(part);
    j.text.push_back('\0');
  };
  auto end_entry = [](Joined& j) { j.starts.push_back(static_cast<std::uint32_t>(j.text.size())); };
  for (const model::ConnectionEntry* e : run) {
    // An absent text holds no needle, as an empty one holds none that is not empty.
    add(names_, text::to_lower(e->label));
    add(names_, e->program ? text::to_lower(*e->program) : std::string());
    add(places_, text::to_lower(e->remote_address));
    add(places_, e->host ? text::to_lower(*e->host) : std::string());
    add(keys_, e->key);
    for (Joined* j : {&names_, &places_, &keys_}) end_entry(*j);
    ports_.push_back(e->port);
    internet_.push_back(
        monitor::address_scope(e->remote_address) == monitor::AddressScope::Internet ? 1 : 0);
  }
}

// A needle holding a NUL could match across the end of one text into the next. passing() does not
// test for this itself, so the check has to come before it.
bool ConnectionTexts::searchable(const ConnectionNeedles& n) {
  auto plain = [](const std::optional<std::string>& s) {
    return !s || s->find('\0') == std::string::npos;
  };
  return plain(n.program) && plain(n.text);
}

// Flags are set and never cleared, so calls on several buffers add up as an "or". The needle must
// not be empty; passing() skips empty ones.
void ConnectionTexts::mark(const Joined& joined, std::size_t end, std::string_view needle,
                           std::vector<char>& flags) {
  // Without a NUL in the needle a hit lies within one text of one entry.
  const std::string_view range(joined.text.data(), joined.starts[end]);
  std::size_t pos = 0;
  std::size_t at = 0;
  while (pos < range.size()) {
    const std::size_t hit = range.find(needle, pos);
    if (hit == std::string_view::npos) break;
    while (joined.starts[at + 1] <= hit) ++at;  // hits come in order: a short step forward
    flags[at] = 1;
    // One hit settles an entry, so the search resumes at the next one. With starts 0, 4, 8, a hit
    // at 4 moves at to 1, flags entry 1 and ends the loop at 8.
    pos = joined.starts[++at];
  }
}

// Gives one flag for each of the first end entries of the run; end must not exceed the run's size.
// Each filter collects its hits afresh, and narrow() then combines them with the earlier filters,
// so an entry must pass them all. Time is not looked at here: it has to be settled by the choice
// of end.
std::vector<char> ConnectionTexts::passing(std::size_t end, const ConnectionNeedles& n) const {
  std::vector<char> pass(end, 1);
  std::vector<char> hit;
  auto narrow = [&] {
    for (std::size_t i = 0; i < end; ++i) pass[i] = static_cast<char>(pass[i] & hit[i]);
  };
  // A blank program matches every entry, as an empty text does.
  if (n.program && !n.program->empty()) {
    const std::string& p = *n.program;
    hit.assign(end, 0);
    mark(names_, end, p, hit);
    for (std::size_t i = 0; i < end; ++i) {
      const std::uint32_t from = keys_.starts[i];
      // The extra 1 is the closing NUL: a key "abc" takes 4 bytes. Comparing lengths first also
      // keeps memcmp inside the key.
      if (keys_.starts[i + 1] - from == p.size() + 1 &&
          std::memcmp(keys_.text.data() + from, p.data(), p.size()) == 0)
        hit[i] = 1;
    }
    narrow();
  }
  if (n.text && !n.text->empty()) {
    const std::string& q = *n.text;
    hit.assign(end, 0);
    mark(names_, end, q, hit);
    mark(places_, end, q, hit);
    if (const auto port = port_of_needle(q))
      for (std::size_t i = 0; i < end; ++i)
        if (ports_[i] == *port) hit[i] = 1;
    narrow();
  }
  if (n.internet_only) {
    hit.assign(internet_.begin(), internet_.begin() + static_cast<std::ptrdiff_t>(end));
    narrow();
  }
  return pass;
}

// Sorts again only when an entry was added, removed, moved or given a new last time. Other fields
// may change freely, since the run points at the table's own entries and shows their current
// values. Those pointers are not owned, so the run must not be read after its entries are gone.
const ConnectionRun& ConnectionOrder::of_table(monitor::DayNumber day,
                                               const monitor::ConnectionTable& table) {
  TableRun& kept = tables_[day];
  kept.used = true;
  std::vector<const model::ConnectionEntry*>& run = kept.run.entries;
  bool same = kept.seen.size() == table.size();
  if (same) {
    auto seen = kept.seen.begin();
    for (const auto& [key, entry] : table) {
      if (seen->entry != &entry || seen->last != entry.last) {
        same = false;
        break;
      }
      ++seen;
    }
  }
  if (same) return kept.run;
  kept.seen.clear();
  kept.seen.reserve(table.size());
  run.clear();
  run.reserve(table.size());
  for (const auto& [key, entry] : table) {
    // Seen follows the table's order, not the sorted one, so the next call can compare both in a
    // single pass.
    kept.seen.push_back(Seen{&entry, entry.last});
    run.push_back(&entry);
  }
  std::stable_sort(run.begin(), run.end(), last_seen_later);
  return kept.run;
}

// The same shared pointer means the same sorted run. Holding it keeps the entries alive, and with
// them the run's pointers. Search texts are built on the first request and then stay, even if a
// later call passes false.
const ConnectionRun& ConnectionOrder::of_stored(
    monitor::DayNumber day,
    const std::shared_ptr<const std::vector<model::ConnectionEntry>>& entries, bool texts) {
  StoredRun& kept = stored_[day];
  kept.used = true;
  std::vector<const model::ConnectionEntry*>& run = kept.run.entries;
  if (kept.entries != entries) {
    kept.entries = entries;
    // The texts are indexed by position in the old run, so they must go before the entries are
    // replaced.
    kept.texts.reset();
    kept.run.texts = nullptr;
    run.clear();
    run.reserve(entries->size());
    for (const auto& entry : *entries) run.push_back(&entry);
    std::stable_sort(run.begin(), run.end(), last_seen_later);
  }
  if (texts && !kept.texts) {
    kept.texts = std::make_unique<ConnectionTexts>(run);
    kept.run.texts = kept.texts.get();
  }
  return kept.run;
}

namespace {

// Drops each run not requested since the previous sweep and clears the mark on the others, which
// must be requested again to survive the next one. References to a dropped run become invalid.
template <class Runs>
void keep_used_runs(Runs& runs) {
  for (auto it = runs.begin(); it != runs.end();) {
    if (it->second.used) {
      it->second.used = false;
      ++it;
    } else {
      it = runs.erase(it);
    }
  }
}

}  // namespace

void ConnectionOrder::forget_unused() {
  keep_used_runs(tables_);
  keep_used_runs(stored_);
}

// Counts the entries last seen at or after start by binary search, which relies on the
// latest-first order. For last times 9, 7, 5, 3 and start 5 the result is 3.
std::size_t window_end(const ConnectionRun& run, time::Timestamp start) {
  const auto& entries = run.entries;
  const auto end =
      std::partition_point(entries.begin(), entries.end(),
                           [start](const model::ConnectionEntry* e) { return !(e->last < start); });
  return static_cast<std::size_t>(std::distance(entries.begin(), end));
}

}  // namespace kesp::core::engine
