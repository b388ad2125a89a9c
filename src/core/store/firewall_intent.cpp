/*
 * Keeps a record of firewall rule names, a policies flag and groups as text, one JSON array per
 * line. FileIntent appends lines to a file and reads them back; MemoryIntent holds the same record
 * in a mutex-guarded cell and can be made to fail. Lines can be added without rewriting earlier
 * ones, and the reader copes with an unfinished last line.
 */
#include "core/store/firewall_intent.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"
#include "core/store/write_atomic.hpp"

namespace kesp::core::store {

namespace {

// These words are stored in the file. Lines written under a changed tag would be skipped on
// reading.
constexpr std::string_view kRuleTag = "rule";
constexpr std::string_view kPoliciesTag = "policies";
constexpr std::string_view kGroupTag = "group";

}  // namespace

// A rule "x" becomes ["rule","x"]. JSON escapes a newline inside a name, so it cannot split the
// entry.
std::string intent_lines(const FirewallIntentRecord& record) {
  std::string out;
  for (const auto& name : record.rules) {
    out += json::to_text(std::vector<std::string>{std::string(kRuleTag), name});
    out += '\n';
  }
  if (record.policies) {
    out += json::to_text(std::vector<std::string>{std::string(kPoliciesTag)});
    out += '\n';
  }
  for (const auto& group : record.groups) {
    out += json::to_text(std::vector<std::string>{std::string(kGroupTag), group});
    out += '\n';
  }
  return out;
}

FirewallIntentRecord read_intent_lines(std::string_view text) {
  FirewallIntentRecord record;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without its line end a line may be cut short: its write did not finish.
    if (nl == std::string_view::npos) break;
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    auto entry = json::from_text<std::vector<std::string>>(line);
    // A line that does not parse is passed over, so the entries after it are still read.
    if (!entry || entry->empty()) continue;
    if ((*entry)[0] == kRuleTag && entry->size() == 2) {
      record.rules.push_back(std::move((*entry)[1]));
    } else if ((*entry)[0] == kPoliciesTag && entry->size() == 1) {
      record.policies = true;
    } else if ((*entry)[0] == kGroupTag && entry->size() == 2) {
      record.groups.push_back(std::move((*entry)[1]));
    }
  }
  return record;
}

Result<FirewallIntentRecord> FileIntent::load() {
  auto bytes = read_if_exists(path_);
  if (!bytes) return err(bytes.error());
  if (!*bytes) return FirewallIntentRecord{};
  // The file exists and may hold entries, so the next clear must really empty it.
  cleared_ = false;
  return read_intent_lines(**bytes);
}

Status FileIntent::note(const FirewallIntentRecord& more, bool flush) {
  if (more.empty()) return {};
  // Set before the append, because a failed write may still have left part of a line behind.
  cleared_ = false;
  return append_to_file(path_, intent_lines(more), flush);
}

Status FileIntent::clear() {
  if (cleared_) return {};
  // Not flushed: a record that comes back after a power cut names rules whose state was saved,
  // which the next start then only finds as saved.
  auto st = empty_file(path_);
  // Set only on success, so a failed clear is tried again by the next call.
  if (st) cleared_ = true;
  return st;
}

Result<FirewallIntentRecord> MemoryIntent::load() {
  const std::lock_guard lock(cell_->mutex);
  return cell_->record;
}

Status MemoryIntent::note(const FirewallIntentRecord& more, bool flush) {
  const std::lock_guard lock(cell_->mutex);
  // Fails before the record is touched, so a refused note leaves no partial entry.
  if (cell_->fail) return err(api::KespError::from_io_error("No space left on device"));
  cell_->record.rules.insert(cell_->record.rules.end(), more.rules.begin(), more.rules.end());
  cell_->record.policies = cell_->record.policies || more.policies;
  cell_->record.groups.insert(cell_->record.groups.end(), more.groups.begin(), more.groups.end());
  // Counts flushes asked for by notes that succeeded; an empty note counts too.
  if (flush) ++cell_->flushes;
  return {};
}

Status MemoryIntent::clear() {
  const std::lock_guard lock(cell_->mutex);
  cell_->record = {};
  return {};
}

}  // namespace kesp::core::store
