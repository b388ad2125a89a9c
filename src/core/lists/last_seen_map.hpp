#pragma once

// The hash set of one hash list: hash -> day on which a download last held it. Matching looks up
// every program's hash in every list, nearly always in vain, so the table is flat: the entries
// sit inline in one array, found by linear probing from a seeded hash of the digest, and a
// lookup costs about one cache miss (a node-based table costs three: bucket, node, key).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "core/lists/list_parse.hpp"

namespace kesp::core::lists {

// All 32 bytes mixed with a seed drawn once per run: list content comes from outside, and hashes
// made to share their leading bytes must not pile up in one run of the table.
struct Sha256Hash {
  std::size_t operator()(const Sha256& hash) const noexcept;
};

// `Hash` is a parameter only so that tests can choose where entries land.
template <class Hash>
class BasicLastSeenMap {
 public:
  using key_type = Sha256;
  using mapped_type = DayNumber;
  using value_type = std::pair<Sha256, DayNumber>;
  using size_type = std::size_t;

 private:
  struct Slot {
    value_type entry{};
    bool used = false;
  };

 public:
  // Entries are read-only in place: changing a key would lose it in the table.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = BasicLastSeenMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = const value_type&;

    const_iterator() = default;
    reference operator*() const { return slot_->entry; }
    pointer operator->() const { return &slot_->entry; }
    const_iterator& operator++() {
      ++slot_;
      skip_free();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.slot_ == b.slot_;
    }

   private:
    friend class BasicLastSeenMap;
    const_iterator(const Slot* slot, const Slot* end) : slot_(slot), end_(end) {}
    void skip_free() {
      while (slot_ != end_ && !slot_->used) ++slot_;
    }
    const Slot* slot_ = nullptr;
    const Slot* end_ = nullptr;
  };
  using iterator = const_iterator;

  BasicLastSeenMap() = default;
  // As with a standard map, the first of equal hashes stays.
  BasicLastSeenMap(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    for (const auto& [hash, day] : entries) emplace(hash, day);
  }
  BasicLastSeenMap(const BasicLastSeenMap&) = default;
  BasicLastSeenMap& operator=(const BasicLastSeenMap&) = default;
  BasicLastSeenMap(BasicLastSeenMap&& other) noexcept
      : slots_(std::move(other.slots_)), size_(std::exchange(other.size_, 0)) {
    other.slots_.clear();
  }
  BasicLastSeenMap& operator=(BasicLastSeenMap&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      other.slots_.clear();
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~BasicLastSeenMap() = default;

  [[nodiscard]] size_type size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  const_iterator begin() const {
    const_iterator it(slots_.data(), slots_.data() + slots_.size());
    it.skip_free();
    return it;
  }
  const_iterator end() const {
    const Slot* last = slots_.data() + slots_.size();
    return {last, last};
  }

  // Room for n entries without growing.
  void reserve(size_type n) {
    const size_type wanted = capacity_for(n);
    if (wanted > slots_.size()) rehash(wanted);
  }
  void clear() {
    for (Slot& s : slots_) s.used = false;
    size_ = 0;
  }

  const_iterator find(const Sha256& hash) const {
    if (slots_.empty()) return end();
    const size_type at = probe(hash);
    if (!slots_[at].used) return end();
    return at_slot(at);
  }
  [[nodiscard]] bool contains(const Sha256& hash) const {
    return !slots_.empty() && slots_[probe(hash)].used;
  }

  // Adds the entry unless the hash is there already (whose day then stays).
  std::pair<const_iterator, bool> emplace(const Sha256& hash, DayNumber day) {
    return put(hash, day, false);
  }
  // Adds the entry, or gives a hash that is there already this day.
  std::pair<const_iterator, bool> insert_or_assign(const Sha256& hash, DayNumber day) {
    return put(hash, day, true);
  }

  // Removes the hash, if there: the entries after it in its run move back into the hole, so that
  // every entry stays reachable from its home slot without markers for removed ones.
  size_type erase(const Sha256& hash) {
    if (slots_.empty()) return 0;
    size_type hole = probe(hash);
    if (!slots_[hole].used) return 0;
    const size_type mask = slots_.size() - 1;
    for (size_type j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      const size_type from_home = (j - home(slots_[j].entry.first)) & mask;
      if (from_home >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole].used = false;
    --size_;
    return 1;
  }

  // The same entries, whatever the order they came in.
  friend bool operator==(const BasicLastSeenMap& a, const BasicLastSeenMap& b) {
    if (a.size_ != b.size_) return false;
    for (const auto& [hash, day] : a) {
      const auto it = b.find(hash);
      if (it == b.end() || it->second != day) return false;
    }
    return true;
  }

 private:
  // At most half the slots are used: an unlisted hash, the common lookup, then mostly ends on
  // the first or second slot it looks at.
  static size_type capacity_for(size_type n) {
    constexpr size_type kMinSlots = 16;
    return std::bit_ceil(n * 2 < kMinSlots ? kMinSlots : n * 2);
  }
  size_type home(const Sha256& hash) const { return Hash{}(hash) & (slots_.size() - 1); }
  // The slot of the hash, or the free slot that ends its run. The table always has a free slot.
  size_type probe(const Sha256& hash) const {
    const size_type mask = slots_.size() - 1;
    size_type at = home(hash);
    while (slots_[at].used && slots_[at].entry.first != hash) at = (at + 1) & mask;
    return at;
  }
  const_iterator at_slot(size_type at) const {
    return {slots_.data() + at, slots_.data() + slots_.size()};
  }
  std::pair<const_iterator, bool> put(const Sha256& hash, DayNumber day, bool assign) {
    if (capacity_for(size_ + 1) > slots_.size()) rehash(capacity_for(size_ + 1));
    const size_type at = probe(hash);
    Slot& slot = slots_[at];
    if (slot.used) {
      if (assign) slot.entry.second = day;
      return {at_slot(at), false};
    }
    slot.entry = {hash, day};
    slot.used = true;
    ++size_;
    return {at_slot(at), true};
  }
  void rehash(size_type slots) {
    std::vector<Slot> old(slots);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (!s.used) continue;
      Slot& to = slots_[probe(s.entry.first)];
      to = s;
    }
  }

  std::vector<Slot> slots_;
  size_type size_ = 0;
};

using LastSeenMap = BasicLastSeenMap<Sha256Hash>;

}  // namespace kesp::core::lists
