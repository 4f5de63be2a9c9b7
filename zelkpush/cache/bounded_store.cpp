/*
 * Pairs a hash map with a circular recency list threaded through the map's own values, so lookup
 * and eviction work on the same nodes. A hit in get and every store in put move the entry to the
 * front, while eviction takes from the back. Map, list and totalCost_ change together within one
 * hold of mutex_. The private helpers take no lock and rely on the caller holding it.
 */
#include "zelkpush/cache/bounded_store.h"

#include <utility>
#include <vector>

namespace zelk {

BoundedStore::BoundedStore() {
  // An empty ring is the sentinel pointing at itself, which the head_.prev != &head_ tests rely
  // on.
  head_.prev = head_.next = &head_;
}

void BoundedStore::linkFront(Node* node) {
  node->prev = &head_;
  // The old front must be read and relinked before head_.next is overwritten, or the rest of the
  // ring is lost.
  node->next = head_.next;
  head_.next->prev = node;
  head_.next = node;
}

void BoundedStore::unlink(Node* node) {
  // The node keeps its own stale links, so callers relink or destroy it next.
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

bool BoundedStore::overLimits() const {
  return (countLimit_ != 0 && map_.size() > countLimit_) ||
         (totalCostLimit_ != 0 && totalCost_ > totalCostLimit_);
}

template <class Released>
void BoundedStore::evictOverLimits(Released& released) {
  while (overLimits() && head_.prev != &head_) {
    Node* oldest = head_.prev;
    unlink(oldest);
    // Cost and object are taken first because the erase destroys the node.
    totalCost_ -= oldest->cost;
    released.push_back(std::move(oldest->object));
    map_.erase(*oldest->key);
  }
}

ObjectPtr BoundedStore::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  Node* node = &it->second;
  if (head_.next != node) {
    unlink(node);
    linkFront(node);
  }
  return node->object;
}

void BoundedStore::put(const std::string& key, ObjectPtr object, std::uint64_t cost) {
  if (!object) return;
  // Declared before the lock: whatever the store lets go of is destroyed after unlocking, so an
  // object's destructor never runs under the store's mutex.
  ObjectPtr replaced;
  std::vector<ObjectPtr> released;
  std::lock_guard lock(mutex_);

  if (auto it = map_.find(key); it != map_.end()) {
    Node* node = &it->second;
    replaced = std::exchange(node->object, std::move(object));
    // The total still includes the old cost, so subtracting it cannot wrap: total 10, old cost 4,
    // new cost 7 gives 13.
    totalCost_ = totalCost_ - node->cost + cost;
    node->cost = cost;
    unlink(node);
    linkFront(node);
    evictOverLimits(released);
    return;
  }

  if (countLimit_ != 0 && map_.size() >= countLimit_ && head_.prev != &head_) {
    // At the count limit a new key takes over the least recently used node: no allocation and
    // no free on the common store-with-eviction path.
    Node* oldest = head_.prev;
    unlink(oldest);
    totalCost_ -= oldest->cost;
    replaced = std::move(oldest->object);
    auto handle = map_.extract(*oldest->key);
    // Only an extracted node lets its key change; the find above missed this key under the same
    // lock, so the insert cannot collide.
    handle.key() = key;
    auto inserted = map_.insert(std::move(handle));
    Node* node = &inserted.position->second;
    node->object = std::move(object);
    node->cost = cost;
    node->key = &inserted.position->first;
    totalCost_ += cost;
    linkFront(node);
  } else {
    auto [it, inserted] = map_.try_emplace(key);
    Node* node = &it->second;
    node->object = std::move(object);
    node->cost = cost;
    node->key = &it->first;
    totalCost_ += cost;
    linkFront(node);
  }
  // Cost may still be over: with limit 10, older entries totalling 8 and a new cost of 12, the
  // older ones go first, then the new one.
  evictOverLimits(released);
}

void BoundedStore::remove(const std::string& key) {
  ObjectPtr released;
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return;
  Node* node = &it->second;
  unlink(node);
  totalCost_ -= node->cost;
  released = std::move(node->object);
  map_.erase(it);
}

void BoundedStore::clear() {
  Map released;
  std::lock_guard lock(mutex_);
  released.swap(map_);
  // The sentinel still points at nodes now owned by the local map, which is destroyed after
  // unlocking.
  head_.prev = head_.next = &head_;
  totalCost_ = 0;
}

void BoundedStore::setCountLimit(std::uint64_t limit) {
  std::vector<ObjectPtr> released;
  std::lock_guard lock(mutex_);
  countLimit_ = limit;
  evictOverLimits(released);
}

void BoundedStore::setTotalCostLimit(std::uint64_t limit) {
  std::vector<ObjectPtr> released;
  std::lock_guard lock(mutex_);
  totalCostLimit_ = limit;
  evictOverLimits(released);
}

std::uint64_t BoundedStore::countLimit() const {
  std::lock_guard lock(mutex_);
  return countLimit_;
}

std::uint64_t BoundedStore::totalCostLimit() const {
  std::lock_guard lock(mutex_);
  return totalCostLimit_;
}

bool BoundedStore::contains(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return map_.count(key) != 0;
}

std::uint64_t BoundedStore::count() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

std::uint64_t BoundedStore::totalCost() const {
  std::lock_guard lock(mutex_);
  return totalCost_;
}

}  // namespace zelk
