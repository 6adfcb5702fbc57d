// Blocking queues between the notifier's thread and the main thread.
//
// Queues that one thread waits on together share a QueueGroup: one lock and
// one condition variable, so that a taker can wait on two queues at once
// (takeEither) and a putter can wait for room in one queue or an entry in
// another. A queue with capacity 0 is a hand-over: put() returns only once the
// item has been taken.
#pragma once

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace quillmere::sys {

template <typename T>
class Queue;

// Waits until a or b (of the same group) has an entry and takes it. Nothing
// (monostate) when the group is closed or the deadline, if any, passes first.
template <typename A, typename B>
std::variant<std::monostate, A, B> takeEither(
    Queue<A>& a, Queue<B>& b,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

class QueueGroup {
 public:
  // Wakes every waiter; from then on puts fail and takes return nothing.
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool isClosed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

 private:
  template <typename T>
  friend class Queue;
  template <typename A, typename B>
  friend std::variant<std::monostate, A, B> takeEither(
      Queue<A>& a, Queue<B>& b, std::optional<std::chrono::steady_clock::time_point> deadline);

  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  // Which queue takeEither looks at first when both have an entry; it
  // alternates so that neither queue can starve the other.
  bool preferSecond_ = false;
};

enum class PutResult {
  Put,          // the item is in the queue (for a hand-over: it was taken)
  Interrupted,  // the caller's condition came true first; the item is still the caller's
  Closed,       // the group was closed first; the item is dropped
};

template <typename T>
class Queue {
 public:
  Queue(QueueGroup& group, size_t capacity) : group_(group), capacity_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Puts item, waiting while the queue is full and, for a hand-over, until it
  // has been taken. `interrupted` is checked with the group's lock held, each
  // time the group changes; when it turns true before the item is delivered,
  // put() gives the item back and returns Interrupted.
  template <typename Interrupted>
  PutResult put(T& item, Interrupted interrupted) {
    std::unique_lock<std::mutex> lock(group_.mu_);
    // A hand-over still queues its one item while it waits for the taker.
    size_t room = std::max<size_t>(capacity_, 1);
    group_.cv_.wait(lock, [&] { return group_.closed_ || items_.size() < room || interrupted(); });
    if (group_.closed_) return PutResult::Closed;
    if (items_.size() >= room) return PutResult::Interrupted;
    uint64_t ticket = nextTicket_++;
    items_.emplace_back(ticket, std::move(item));
    group_.cv_.notify_all();
    if (capacity_ > 0) return PutResult::Put;

    group_.cv_.wait(lock, [&] { return group_.closed_ || !holds(ticket) || interrupted(); });
    if (!holds(ticket)) return PutResult::Put;
    // Not taken: take the item back, so that it is not delivered twice.
    auto it = find(ticket);
    if (group_.closed_) {
      items_.erase(it);
      return PutResult::Closed;
    }
    item = std::move(it->second);
    items_.erase(it);
    group_.cv_.notify_all();
    return PutResult::Interrupted;
  }

  // Puts item, waiting as above; false when the group was closed first.
  bool put(T item) {
    return put(item, [] { return false; }) == PutResult::Put;
  }

  // Waits for an entry and takes it; nothing once the group is closed.
  std::optional<T> take() {
    std::unique_lock<std::mutex> lock(group_.mu_);
    group_.cv_.wait(lock, [&] { return group_.closed_ || !items_.empty(); });
    if (group_.closed_) return std::nullopt;
    return popLocked();
  }

  std::optional<T> tryTake() {
    std::lock_guard<std::mutex> lock(group_.mu_);
    if (group_.closed_ || items_.empty()) return std::nullopt;
    return popLocked();
  }

  // Drops every queued item for which drop(item) holds; the others keep their
  // order. The room freed lets a waiting putter go on. Not for a hand-over,
  // whose putter would take a dropped item for a taken one.
  template <typename Drop>
  void removeIf(Drop drop) {
    assert(capacity_ > 0 && "a hand-over's items are not dropped");
    std::lock_guard<std::mutex> lock(group_.mu_);
    const size_t before = items_.size();
    std::erase_if(items_, [&](const Entry& e) { return drop(std::as_const(e.second)); });
    if (items_.size() != before) group_.cv_.notify_all();
  }

  // Whether an item for which match(item) holds is queued.
  template <typename Match>
  bool anyOf(Match match) {
    std::lock_guard<std::mutex> lock(group_.mu_);
    return std::any_of(items_.begin(), items_.end(),
                       [&](const Entry& e) { return match(std::as_const(e.second)); });
  }

  // For the conditions passed to put(), which run with the group's lock held.
  bool emptyLocked() const { return items_.empty(); }

  size_t size() {
    std::lock_guard<std::mutex> lock(group_.mu_);
    return items_.size();
  }

 private:
  template <typename A, typename B>
  friend std::variant<std::monostate, A, B> takeEither(
      Queue<A>& a, Queue<B>& b, std::optional<std::chrono::steady_clock::time_point> deadline);

  using Entry = std::pair<uint64_t, T>;

  T popLocked() {
    T item = std::move(items_.front().second);
    items_.pop_front();
    group_.cv_.notify_all();
    return item;
  }

  typename std::deque<Entry>::iterator find(uint64_t ticket) {
    return std::find_if(items_.begin(), items_.end(),
                        [&](const Entry& e) { return e.first == ticket; });
  }
  bool holds(uint64_t ticket) { return find(ticket) != items_.end(); }

  QueueGroup& group_;
  const size_t capacity_;
  std::deque<Entry> items_;
  uint64_t nextTicket_ = 0;
};

template <typename A, typename B>
std::variant<std::monostate, A, B> takeEither(
    Queue<A>& a, Queue<B>& b, std::optional<std::chrono::steady_clock::time_point> deadline) {
  assert(&a.group_ == &b.group_ && "takeEither needs two queues of one group");
  QueueGroup& group = a.group_;
  std::unique_lock<std::mutex> lock(group.mu_);
  auto ready = [&] { return group.closed_ || !a.items_.empty() || !b.items_.empty(); };
  if (deadline) {
    if (!group.cv_.wait_until(lock, *deadline, ready)) return std::monostate{};
  } else {
    group.cv_.wait(lock, ready);
  }
  if (group.closed_) return std::monostate{};
  bool takeSecond = b.items_.empty() ? false : a.items_.empty() ? true : group.preferSecond_;
  group.preferSecond_ = !takeSecond;
  using Result = std::variant<std::monostate, A, B>;
  if (takeSecond) return Result(std::in_place_index<2>, b.popLocked());
  return Result(std::in_place_index<1>, a.popLocked());
}

}  // namespace quillmere::sys
