#pragma once

// A vector of records with a stamp that names its content: every way of changing it, or of
// reaching its elements to change them, takes a stamp never given before, and a copy keeps the
// stamp of what it copied. Two equal stamps therefore mean the same content, so an index built
// from the records can tell in one comparison whether it still holds, however the records were
// changed, undone or swapped for a saved copy.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  StampedVector() = default;
  StampedVector(std::vector<T> items) : items_(std::move(items)) {}  // NOLINT: as a vector is
  StampedVector(std::initializer_list<T> items) : items_(items) {}
  StampedVector(const StampedVector&) = default;
  StampedVector& operator=(const StampedVector&) = default;
  // What is moved from holds other content now, so it takes another stamp.
  StampedVector(StampedVector&& other) noexcept
      : items_(std::move(other.items_)), stamp_(std::exchange(other.stamp_, fresh_stamp())) {}
  StampedVector& operator=(StampedVector&& other) noexcept {
    if (this == &other) return *this;
    items_ = std::move(other.items_);
    stamp_ = std::exchange(other.stamp_, fresh_stamp());
    return *this;
  }
  StampedVector& operator=(std::vector<T> items) {
    items_ = std::move(items);
    touch();
    return *this;
  }
  StampedVector& operator=(std::initializer_list<T> items) {
    items_ = items;
    touch();
    return *this;
  }
  ~StampedVector() = default;

  [[nodiscard]] std::uint64_t stamp() const { return stamp_; }
  [[nodiscard]] const std::vector<T>& items() const { return items_; }
  operator const std::vector<T>&() const { return items_; }  // NOLINT: read as a vector
  // The vector itself, to change: taken as a change whether or not it is one.
  [[nodiscard]] std::vector<T>& mut() {
    touch();
    return items_;
  }

  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] const_iterator begin() const { return items_.begin(); }
  [[nodiscard]] const_iterator end() const { return items_.end(); }
  [[nodiscard]] const_iterator cbegin() const { return items_.cbegin(); }
  [[nodiscard]] const_iterator cend() const { return items_.cend(); }
  [[nodiscard]] const T& operator[](std::size_t i) const { return items_[i]; }
  [[nodiscard]] const T& at(std::size_t i) const { return items_.at(i); }
  [[nodiscard]] const T& front() const { return items_.front(); }
  [[nodiscard]] const T& back() const { return items_.back(); }

  [[nodiscard]] iterator begin() { return mut().begin(); }
  [[nodiscard]] iterator end() { return mut().end(); }
  [[nodiscard]] T& operator[](std::size_t i) { return mut()[i]; }
  [[nodiscard]] T& at(std::size_t i) { return mut().at(i); }
  [[nodiscard]] T& front() { return mut().front(); }
  [[nodiscard]] T& back() { return mut().back(); }

  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() { mut().clear(); }
  void push_back(const T& v) { mut().push_back(v); }
  void push_back(T&& v) { mut().push_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return mut().emplace_back(std::forward<A>(args)...);
  }
  void pop_back() { mut().pop_back(); }
  void resize(std::size_t n) { mut().resize(n); }
  iterator erase(const_iterator at) { return mut().erase(at); }
  iterator erase(const_iterator from, const_iterator to) { return mut().erase(from, to); }
  template <class... A>
  iterator insert(const_iterator at, A&&... args) {
    return mut().insert(at, std::forward<A>(args)...);
  }

  friend bool operator==(const StampedVector& a, const StampedVector& b) {
    return a.items_ == b.items_;
  }
  friend bool operator==(const StampedVector& a, const std::vector<T>& b) { return a.items_ == b; }

 private:
  void touch() { stamp_ = fresh_stamp(); }

  std::vector<T> items_;
  std::uint64_t stamp_ = fresh_stamp();
};

template <class T, class Pred>
std::size_t erase_if(StampedVector<T>& v, Pred pred) {
  return std::erase_if(v.mut(), pred);
}

}  // namespace kesp::core::model
