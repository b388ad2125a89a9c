#pragma once

// Rendered text of records kept from one rendering of a large document to the next: a record
// that did not change since is copied as the text it gave last time instead of being rendered
// again. Only the thread that renders uses a cache, through a scope it opens around the
// rendering; without one the codec below renders as the plain list codec does.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"

namespace kesp::core::json {

class RenderCache {
 public:
  // The records of one type, by id or map key, in the order of the last rendering. An entry
  // keeps the record it was rendered from, so that a change of any field, whether or not it
  // counted as a revision, renders it again.
  template <class Key, class T>
  class Table;

  // Makes `cache` the calling thread's cache while it lives; the entries the rendering did not
  // use are dropped when it ends.
  class Scope {
   public:
    explicit Scope(RenderCache& cache) : previous_(active_) { active_ = &cache; }
    ~Scope() {
      active_->finish();
      active_ = previous_;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RenderCache* previous_;
  };

  [[nodiscard]] static RenderCache* active() { return active_; }

  template <class Key, class T>
  Table<Key, T>& table() {
    auto& slot = tables_[std::type_index(typeid(Table<Key, T>))];
    if (!slot) slot = std::make_unique<Table<Key, T>>();
    return static_cast<Table<Key, T>&>(*slot);
  }

  // Entries held, over every table.
  [[nodiscard]] std::size_t size() const {
    std::size_t n = 0;
    for (const auto& [type, table] : tables_) n += table->size();
    return n;
  }

 private:
  struct TableBase {
    virtual ~TableBase() = default;
    virtual void finish() = 0;
    [[nodiscard]] virtual std::size_t size() const = 0;
  };

  void finish() {
    for (auto& [type, table] : tables_) table->finish();
  }

  static inline thread_local RenderCache* active_ = nullptr;
  std::unordered_map<std::type_index, std::unique_ptr<TableBase>> tables_;
};

template <class Key, class T>
class RenderCache::Table final : public RenderCache::TableBase {
 public:
  // Writes what `put` writes for `record` (one value, or a key and its value), or the text it
  // wrote last time for the same key and record at the same depth. The text kept starts at the
  // first byte of `first` ('{' for a value, '"' for a key) after the separator.
  template <class Put>
  void write(Writer& w, const Key& key, const T& record, char first, Put&& put) {
    const std::size_t depth = w.depth();
    if (Entry* entry = find(key);
        entry != nullptr && entry->depth == depth && same(entry->record, record)) {
      w.raw(entry->text);
      next_.push_back(std::move(*entry));
      entry->taken = true;
      return;
    }
    std::string& out = w.out();
    const std::size_t start = out.size();
    put();
    const std::size_t from = out.find(first, start);
    next_.push_back(
        Entry{key, record, out.substr(from == std::string::npos ? start : from), depth});
  }

  void finish() override {
    std::swap(last_, next_);
    next_.clear();
    next_.reserve(last_.size());
    index_.clear();
    cursor_ = 0;
  }
  [[nodiscard]] std::size_t size() const override { return last_.size() + next_.size(); }

 private:
  struct Entry {
    Key key;
    T record;
    std::string text;
    std::size_t depth = 0;
    bool taken = false;  // moved on to the next rendering (a key that came twice)
  };

  template <class R>
  static bool same(const R& a, const R& b) {
    return a == b;
  }
  // A record shared with the list it came from is never changed in place while shared: the same
  // record is the same content, and only another one needs comparing.
  template <class R>
  static bool same(const std::shared_ptr<const R>& a, const std::shared_ptr<const R>& b) {
    return a == b || *a == *b;
  }

  // The entry of `key` from the last rendering: the next one in its order when the records kept
  // their order, else by the index built the first time they did not.
  Entry* find(const Key& key) {
    if (cursor_ < last_.size() && !last_[cursor_].taken && last_[cursor_].key == key)
      return &last_[cursor_++];
    if (index_.empty())
      for (std::size_t i = 0; i < last_.size(); ++i) index_.emplace(last_[i].key, i);
    const auto it = index_.find(key);
    if (it == index_.end() || last_[it->second].taken) return nullptr;
    cursor_ = it->second + 1;
    return &last_[it->second];
  }

  std::vector<Entry> last_;  // a taken entry is left moved from
  std::vector<Entry> next_;
  std::unordered_map<Key, std::size_t> index_;
  std::size_t cursor_ = 0;
};

// A list of records with an `id` each, written as Codec<std::vector<T>> writes it; in the pretty
// layout and inside a RenderCache scope, each unchanged record is copied from the cache.
template <class T>
struct CachedRecords {
  static Status read(Reader& r, std::vector<T>& out) { return Codec<std::vector<T>>::read(r, out); }
  // `v` is any list of T in order (a vector, a stamped vector).
  template <class List>
  static void write(Writer& w, const List& v) {
    RenderCache* cache = RenderCache::active();
    if (cache == nullptr || w.layout() != Layout::Pretty) {
      w.begin_array();
      for (const T& e : v) Codec<T>::write(w, e);
      w.end_array();
      return;
    }
    using Key = std::remove_cvref_t<decltype(std::declval<const T&>().id)>;
    w.begin_array();
    if constexpr (requires { v.shared(std::size_t{0}); }) {
      // The list shares its records (a stamped vector): the cache keeps them by reference.
      auto& table = cache->table<Key, std::shared_ptr<const T>>();
      for (std::size_t i = 0; i < v.size(); ++i) {
        const std::shared_ptr<const T> record = v.shared(i);
        table.write(w, record->id, record, '{', [&] { Codec<T>::write(w, *record); });
      }
    } else {
      auto& table = cache->table<Key, T>();
      for (const auto& record : v)
        table.write(w, record.id, record, '{', [&] { Codec<T>::write(w, record); });
    }
    w.end_array();
  }
};

// A map of records, written as Codec<std::map<K, T>> writes it, each unchanged member (its key
// and value) copied from the cache in the same way.
template <class K, class T>
struct CachedMap {
  static Status read(Reader& r, std::map<K, T>& out) { return Codec<std::map<K, T>>::read(r, out); }
  static void write(Writer& w, const std::map<K, T>& v) {
    RenderCache* cache = RenderCache::active();
    if (cache == nullptr || w.layout() != Layout::Pretty) {
      Codec<std::map<K, T>>::write(w, v);
      return;
    }
    auto& table = cache->table<K, T>();
    w.begin_object();
    for (const auto& [k, e] : v)
      table.write(w, k, e, '"', [&] {
        w.key(KeyCodec<K>::text(k));
        Codec<T>::write(w, e);
      });
    w.end_object();
  }
};

}  // namespace kesp::core::json
