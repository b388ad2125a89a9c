#pragma once

// A vector of records with a stamp that names its content: every way of changing it, or of
// reaching its elements to change them, takes a stamp never given before, and a copy keeps the
// stamp of what it copied. Two equal stamps therefore mean the same content, so an index built
// from the records can tell in one comparison whether it still holds, however the records were
// changed, undone or swapped for a saved copy.
//
// A copy shares the records with what it copied: copying costs one count, the first change of
// either copies the list of record pointers, and a record is copied only when it is changed
// while another copy still holds it. A write group keeps the engine as it was for a few records'
// cost, however many the table holds. Only one thread changes a vector; other threads may read
// copies of it meanwhile, since a record that two copies share is never changed in place.

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace kesp::core::model {

// A stamp no vector had before; the counter is shared by every thread and type.
[[nodiscard]] inline std::uint64_t fresh_stamp() {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
class StampedVector {
  using Slot = std::shared_ptr<T>;
  using Slots = std::vector<Slot>;

 public:
  // Reads the records in order; the records cannot be changed through it.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    explicit const_iterator(const Slot* at) : at_(at) {}

    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    const_iterator& operator--() {
      --at_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(at_--); }
    const_iterator& operator+=(difference_type n) {
      at_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      at_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const_iterator a, const_iterator b) { return a.at_ - b.at_; }
    friend bool operator==(const_iterator a, const_iterator b) { return a.at_ == b.at_; }
    friend std::strong_ordering operator<=>(const_iterator a, const_iterator b) {
      return std::compare_three_way{}(a.at_, b.at_);
    }

   private:
    friend class StampedVector;
    const Slot* at_ = nullptr;
  };

  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = const_iterator;

  StampedVector() = default;
  StampedVector(std::vector<T> items) { take(std::move(items)); }  // NOLINT: as a vector is
  StampedVector(std::initializer_list<T> items) { take(std::vector<T>(items)); }
  StampedVector(const StampedVector&) = default;
  StampedVector& operator=(const StampedVector&) = default;
  // What is moved from holds other content now, so it takes another stamp.
  StampedVector(StampedVector&& other) noexcept
      : slots_(std::move(other.slots_)), stamp_(std::exchange(other.stamp_, fresh_stamp())) {}
  StampedVector& operator=(StampedVector&& other) noexcept {
    if (this == &other) return *this;
    slots_ = std::move(other.slots_);
    stamp_ = std::exchange(other.stamp_, fresh_stamp());
    return *this;
  }
  StampedVector& operator=(std::vector<T> items) {
    take(std::move(items));
    touch();
    return *this;
  }
  StampedVector& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }
  ~StampedVector() = default;

  [[nodiscard]] std::uint64_t stamp() const { return stamp_; }
  // The records as a plain vector, copied.
  [[nodiscard]] std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  [[nodiscard]] std::size_t size() const { return slots_ ? slots_->size() : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const_iterator begin() const { return const_iterator(data()); }
  [[nodiscard]] const_iterator end() const { return const_iterator(data() + size()); }
  [[nodiscard]] const_iterator cbegin() const { return begin(); }
  [[nodiscard]] const_iterator cend() const { return end(); }
  [[nodiscard]] const T& operator[](std::size_t i) const { return *(*slots_)[i]; }
  [[nodiscard]] const T& at(std::size_t i) const { return *slots().at(i); }
  [[nodiscard]] const T& front() const { return *slots_->front(); }
  // The record at `i` as this vector holds it: while a holder keeps it, a change of the vector
  // copies it first, so it stays as it is.
  [[nodiscard]] std::shared_ptr<const T> shared(std::size_t i) const { return (*slots_)[i]; }
  [[nodiscard]] const T& back() const { return *slots_->back(); }

  // One record, to change: taken as a change whether or not it is one.
  [[nodiscard]] T& operator[](std::size_t i) { return own(i); }
  [[nodiscard]] T& at(std::size_t i) {
    (void)slots().at(i);
    return own(i);
  }
  [[nodiscard]] T& front() { return own(0); }
  [[nodiscard]] T& back() { return own(size() - 1); }

  void reserve(std::size_t n) { own_slots().reserve(n); }
  void clear() {
    slots_.reset();
    touch();
  }
  void push_back(const T& v) { own_slots().push_back(std::make_shared<T>(v)); }
  void push_back(T&& v) { own_slots().push_back(std::make_shared<T>(std::move(v))); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return *own_slots().emplace_back(std::make_shared<T>(std::forward<A>(args)...));
  }
  void pop_back() { own_slots().pop_back(); }
  void resize(std::size_t n) {
    Slots& s = own_slots();
    const std::size_t had = s.size();
    s.resize(n);
    for (std::size_t i = had; i < n; ++i) s[i] = std::make_shared<T>();
  }
  const_iterator erase(const_iterator at) { return erase(at, at + 1); }
  const_iterator erase(const_iterator from, const_iterator to) {
    const auto first = from - begin();
    const auto last = to - begin();
    Slots& s = own_slots();
    s.erase(s.begin() + first, s.begin() + last);
    return begin() + first;
  }
  const_iterator insert(const_iterator at, const T& v) {
    return insert_slot(at, std::make_shared<T>(v));
  }
  const_iterator insert(const_iterator at, T&& v) {
    return insert_slot(at, std::make_shared<T>(std::move(v)));
  }
  template <std::input_iterator I>
  const_iterator insert(const_iterator at, I first, I last) {
    const auto from = at - begin();
    Slots added;
    for (; first != last; ++first) added.push_back(std::make_shared<T>(*first));
    Slots& s = own_slots();
    s.insert(s.begin() + from, std::make_move_iterator(added.begin()),
             std::make_move_iterator(added.end()));
    return begin() + from;
  }

  // Drops the records `pred` holds to; the others stay shared.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    if (empty()) return 0;
    return std::erase_if(own_slots(), [&](const Slot& s) { return pred(std::as_const(*s)); });
  }

  friend bool operator==(const StampedVector& a, const StampedVector& b) {
    if (a.slots_ == b.slots_) return true;
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const StampedVector& a, const std::vector<T>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void touch() { stamp_ = fresh_stamp(); }
  void take(std::vector<T> items) {
    if (items.empty()) {
      slots_.reset();
      return;
    }
    auto s = std::make_shared<Slots>();
    s->reserve(items.size());
    for (auto& v : items) s->push_back(std::make_shared<T>(std::move(v)));
    slots_ = std::move(s);
  }
  [[nodiscard]] const Slot* data() const { return slots_ ? slots_->data() : nullptr; }
  [[nodiscard]] const Slots& slots() const {
    static const Slots none;
    return slots_ ? *slots_ : none;
  }
  // The list of records, this copy's own from now on.
  Slots& own_slots() {
    touch();
    if (!slots_)
      slots_ = std::make_shared<Slots>();
    else if (slots_.use_count() > 1)
      slots_ = std::make_shared<Slots>(*slots_);
    return *slots_;
  }
  T& own(std::size_t i) {
    Slot& slot = own_slots()[i];
    if (slot.use_count() > 1) slot = std::make_shared<T>(std::as_const(*slot));
    return *slot;
  }
  const_iterator insert_slot(const_iterator at, Slot slot) {
    const auto from = at - begin();
    Slots& s = own_slots();
    s.insert(s.begin() + from, std::move(slot));
    return begin() + from;
  }

  std::shared_ptr<Slots> slots_;  // none while empty
  std::uint64_t stamp_ = fresh_stamp();
};

template <class T, class Pred>
std::size_t erase_if(StampedVector<T>& v, Pred pred) {
  return v.erase_if(pred);
}

}  // namespace kesp::core::model
