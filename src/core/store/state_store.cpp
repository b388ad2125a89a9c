/*
 * Loads and saves the engine state and the alert list, either as two JSON files in a data
 * directory or as copies held in memory. A file save renders the whole document into a buffer the
 * store keeps and hands it to write_atomic; a file load reads the bytes, parses them and, for the
 * state, checks the schema version. An absent file loads as an empty default, while one that
 * cannot be read or parsed comes back as an error. Trimming the alerts is a separate step that
 * neither loading nor saving performs.
 */
#include "core/store/state_store.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "core/json/codec.hpp"
#include "core/store/write_atomic.hpp"
#include "core/text/format.hpp"

namespace kesp::core::store {
namespace {

api::KespError internal(std::string message) {
  return api::KespError(api::ErrorCode::Internal, std::move(message));
}

std::size_t first_estimate(const model::State& s) {
  return 16384 + 1024 * (s.rules.size() + s.wildcards.size()) +
         512 * (s.derived.size() + s.lists.file_hashes.size() + s.lists.hash_matches.size());
}

std::size_t first_estimate(const std::vector<model::Alert>& alerts) {
  return 64 + 384 * alerts.size();
}

// The buffer is kept from one save to the next: regrowing, or even faulting in, a fresh buffer of
// many megabytes at every save costs about as much as writing it.
template <class T>
Status render(const T& value, std::string& out) {
  try {
    out.clear();
    if (out.capacity() == 0) out.reserve(first_estimate(value));
    json::append_text(out, value, json::Layout::Pretty);
    return {};
  } catch (const std::exception& e) {
    // A throw can leave half a document in the buffer, so it is swapped for an empty string.
    out = std::string();
    return err(internal(std::string("JSON error: ") + e.what()));
  }
}

template <class T>
Result<std::optional<T>> load_document(const std::filesystem::path& path) {
  auto bytes = read_if_exists(path);
  if (!bytes) return err(bytes.error());
  // The result wraps an optional: the test above catches a failed read, this one an absent file. A
  // file of zero bytes passes both and fails in the parser.
  if (!*bytes) return std::optional<T>{};
  auto parsed = json::from_text<T>(**bytes);
  if (!parsed)
    return err(
        internal(text::format("cannot parse {}: {}", path_text(path), parsed.error().message)));
  return std::optional<T>(std::move(*parsed));
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

Result<model::State> FileStore::load_state() {
  auto loaded = load_document<model::State>(data_dir_ / kStateFile);
  if (!loaded) return err(loaded.error());
  if (!*loaded) return model::State{};
  // Only a newer version is refused. With support for 1, a file saying 2 fails, while one saying 0
  // loads and keeps its number.
  if ((*loaded)->schema_version > model::kSchemaVersion)
    return err(internal(text::format("state.json has schema version {} but this kesp supports {}",
                                     (*loaded)->schema_version, model::kSchemaVersion)));
  return std::move(**loaded);
}

Status FileStore::save_state(const model::State& state) {
  {
    // Only the records that changed since the last save are rendered afresh.
    const json::RenderCache::Scope cached(state_records_);
    // A failed rendering returns before write_atomic is called, so the file on disk stays as it
    // was.
    if (auto st = render(state, state_buffer_); !st) return st;
  }
  return write_atomic(data_dir_ / kStateFile, state_buffer_);
}

Result<std::vector<model::Alert>> FileStore::load_alerts() {
  auto loaded = load_document<std::vector<model::Alert>>(data_dir_ / kAlertsFile);
  if (!loaded) return err(loaded.error());
  if (!*loaded) return std::vector<model::Alert>{};
  return std::move(**loaded);
}

Status FileStore::save_alerts(const std::vector<model::Alert>& alerts) {
  if (auto st = render(alerts, alerts_buffer_); !st) return st;
  return write_atomic(data_dir_ / kAlertsFile, alerts_buffer_);
}

bool FileStore::reset_requested() {
  std::error_code ec;
  // With an error code the lookup does not throw; when it fails the answer is false, the same as
  // no request.
  return std::filesystem::exists(data_dir_ / kResetRequestFile, ec);
}

Status FileStore::clear_reset_request() {
  std::error_code ec;
  // Removing a file that is not there sets no error, so clearing an absent request succeeds.
  std::filesystem::remove(data_dir_ / kResetRequestFile, ec);
  if (ec) return err(api::KespError::from_io_error(ec.message()));
  return {};
}

MemoryStore::MemoryStore()
    : state_(std::make_shared<StateCell>()), alerts_(std::make_shared<AlertCell>()) {}

Result<model::State> MemoryStore::load_state() {
  std::lock_guard lock(state_->mutex);
  if (!state_->state) return model::State{};
  // The returned copy is made before the lock is released.
  return *state_->state;
}

Status MemoryStore::save_state(const model::State& state) {
  model::State copy = state;  // copied before the lock is taken
  std::lock_guard lock(state_->mutex);
  state_->state = std::move(copy);
  return {};
}

Result<std::vector<model::Alert>> MemoryStore::load_alerts() {
  std::lock_guard lock(alerts_->mutex);
  return alerts_->alerts;
}

Status MemoryStore::save_alerts(const std::vector<model::Alert>& alerts) {
  std::vector<model::Alert> copy = alerts;
  std::lock_guard lock(alerts_->mutex);
  alerts_->alerts = std::move(copy);
  return {};
}

Result<std::unique_ptr<StateStore>> make_store(
    const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::unique_ptr<StateStore>(std::make_unique<MemoryStore>());
  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  if (ec) return err(api::KespError::from_io_error(ec.message()));
  return std::unique_ptr<StateStore>(std::make_unique<FileStore>(*data_dir));
}

void trim_alerts(std::vector<model::Alert>& alerts) {
  if (alerts.size() <= kMaxAlerts) return;
  // The three passes share this count and each removes from the front, which is oldest first as
  // long as callers append. With 1003 alerts, one acknowledged and one open of another kind, the
  // first two passes take one each and the last takes the oldest conflict.
  std::size_t excess = alerts.size() - kMaxAlerts;
  // Acknowledged alerts go first, then open ones other than conflicts: acknowledging an open
  // conflict alert is how its object is enforced again, so it goes only when nothing else can.
  const auto drop = [&](auto&& pred) {
    std::erase_if(alerts, [&](const model::Alert& a) {
      if (excess == 0 || !pred(a)) return false;
      --excess;
      return true;
    });
  };
  drop([](const model::Alert& a) { return a.state == model::AlertState::Acknowledged; });
  // The kind alone is enough to test: after the first pass either the excess is zero or no
  // acknowledged alert is left.
  drop([](const model::Alert& a) { return a.kind != model::AlertKind::Conflict; });
  drop([](const model::Alert&) { return true; });
}

}  // namespace kesp::core::store
