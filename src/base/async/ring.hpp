// A first-in, first-out list that keeps its storage.
//
// A deque frees and allocates a block every few values; a queue that fills
// and drains all day reuses one buffer here, grown only when it is full.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

namespace tessild::async {

template <class T>
class Ring {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return ring_->at(index_); }
    pointer operator->() const { return &ring_->at(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++index_;
      return old;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class Ring;
    const_iterator(const Ring* ring, std::size_t index) : ring_(ring), index_(index) {}
    const Ring* ring_ = nullptr;
    std::size_t index_ = 0;
  };

  Ring() = default;
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  Ring(Ring&& other) noexcept { swap(other); }
  Ring& operator=(Ring&& other) noexcept {
    Ring(std::move(other)).swap(*this);
    return *this;
  }
  ~Ring() {
    clear();
    if (slots_) std::allocator<T>{}.deallocate(slots_, capacity_);
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  T& back() { return slots_[slot(size_ - 1)]; }
  const T& back() const { return slots_[slot(size_ - 1)]; }

  // Moved once, straight into its slot: a value can be costly to move.
  void push_back(T&& value) {
    if (size_ == capacity_) return grow_with(std::move(value));
    std::construct_at(slots_ + slot(size_), std::move(value));
    ++size_;
  }

  void pop_front() {
    std::destroy_at(slots_ + head_);
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    if (--size_ == 0) head_ = 0;
  }

  // Drops every value and keeps the storage.
  void clear() {
    while (size_ != 0) pop_front();
    head_ = 0;
  }

  void swap(Ring& other) noexcept {
    std::swap(slots_, other.slots_);
    std::swap(capacity_, other.capacity_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
  }

  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  std::size_t slot(std::size_t index) const {
    std::size_t at = head_ + index;
    return at >= capacity_ ? at - capacity_ : at;
  }
  const T& at(std::size_t index) const { return slots_[slot(index)]; }

  // Moves the values, oldest first, to the front of a buffer twice as big,
  // with `value` behind them. It goes in first, as it may be one of them.
  // The old buffer is let go only once all are in, so a throw keeps every
  // value once; one whose move may throw is copied, as a vector does.
  void grow_with(T&& value) {
    std::size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    std::allocator<T> alloc;
    T* slots = alloc.allocate(capacity);
    std::size_t made = 0;
    try {
      std::construct_at(slots + size_, std::move(value));
      try {
        for (; made < size_; ++made)
          std::construct_at(slots + made, std::move_if_noexcept(slots_[slot(made)]));
      } catch (...) {
        std::destroy_at(slots + size_);
        throw;
      }
    } catch (...) {
      std::destroy(slots, slots + made);
      alloc.deallocate(slots, capacity);
      throw;
    }
    for (std::size_t i = 0; i < size_; ++i) std::destroy_at(slots_ + slot(i));
    if (slots_) alloc.deallocate(slots_, capacity_);
    slots_ = slots;
    capacity_ = capacity;
    head_ = 0;
    ++size_;
  }

  T* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tessild::async
