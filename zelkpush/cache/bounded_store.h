// BoundedStore: the memory level's strong store. A map from key to shared object with a cost per
// entry, a count limit and a total-cost limit (0 means no limit); going over either evicts the
// least recently used entries. Every operation is O(1): a hash map whose nodes double as the links
// of an intrusive recency list. One mutex makes it safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "zelkpush/base/object.h"

namespace zelk {

class BoundedStore {
 public:
  BoundedStore();
  BoundedStore(const BoundedStore&) = delete;
  BoundedStore& operator=(const BoundedStore&) = delete;

  // The object under the key, marked as most recently used; null when absent.
  ObjectPtr get(const std::string& key);
  // Inserts or replaces the entry, then evicts until both limits hold. An entry whose cost alone
  // exceeds the cost limit is evicted too, so the store never holds more than its limits.
  // A null object stores nothing.
  void put(const std::string& key, ObjectPtr object, std::uint64_t cost);
  void remove(const std::string& key);
  void clear();

  void setCountLimit(std::uint64_t limit);
  void setTotalCostLimit(std::uint64_t limit);
  std::uint64_t countLimit() const;
  std::uint64_t totalCostLimit() const;

  // Inspection without touching recency (tests, diagnostics).
  bool contains(const std::string& key) const;
  std::uint64_t count() const;
  std::uint64_t totalCost() const;

 private:
  // A map value is also a list node: the map never moves its nodes, so the links stay valid.
  struct Node {
    ObjectPtr object;
    std::uint64_t cost = 0;
    Node* prev = nullptr;
    Node* next = nullptr;
    const std::string* key = nullptr;  // the map node's own key, for eviction from the tail
  };
  using Map = std::unordered_map<std::string, Node>;

  void linkFront(Node* node);
  static void unlink(Node* node);
  // Evicts from the least recently used end until the limits hold; the evicted objects are moved
  // into `released` so their destructors run after the lock is let go.
  template <class Released>
  void evictOverLimits(Released& released);
  bool overLimits() const;

  mutable std::mutex mutex_;
  Map map_;
  Node head_;  // sentinel: head_.next is the most recent, head_.prev the least recent entry
  std::uint64_t totalCost_ = 0;
  std::uint64_t countLimit_ = 0;
  std::uint64_t totalCostLimit_ = 0;
};

}  // namespace zelk
