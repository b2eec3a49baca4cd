// IOKit stand-in: object names and references, iterators.
#include "Objects.h"


namespace iokit {

void Iterator::append(io_object_t service) {
  std::unique_lock<std::mutex> hold(mutex_);
  // After lastRelease() nobody would drain the queue, so a late entry's reference goes straight
  // back to the table. The iterator's lock is dropped before that, as releasing may run another
  // object's lastRelease().
  if (!released_) {
    entries_.push_back(service);
    return;
  }
  hold.unlock();
  Table::shared().release(service);
}

io_object_t Iterator::next() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (entries_.empty()) {
    // Runs under the lock append() takes, so no append() can fall between finding the queue empty
    // and the hook's change of state.
    drained();
    return 0;
  }
  io_object_t service = entries_.front();
  entries_.pop_front();
  return service;
}

void Iterator::lastRelease() {
  std::deque<io_object_t> left;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set in the same locked step as the swap: a concurrent append() either lands in the
    // swapped-out queue or sees the flag and releases its own reference, so none is lost.
    released_ = true;
    left.swap(entries_);
  }
  for (io_object_t service : left) Table::shared().release(service);
}

Table& Table::shared() {
  static Table* table = new Table;  // outlives every static destructor that may release
  return *table;
}

// The caller holds mutex_. The first name is 0x1001; after wrapping round, 0 is skipped because it
// means no object, and so are names still in use.
io_object_t Table::freshName() {
  do {
    ++last_;
  } while (last_ == 0 || entries_.count(last_));
  return last_;
}

io_object_t Table::add(std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> hold(mutex_);
  io_object_t name = freshName();
  entries_.emplace(name, Entry{std::move(object), 1});
  return name;
}

io_object_t Table::service(uint32_t instance, uint32_t id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto known = services_.find({instance, id});
  if (known != services_.end()) {
    // at() cannot miss, since release() erases a service from both maps under one lock.
    ++entries_.at(known->second).refs;
    return known->second;
  }
  io_object_t name = freshName();
  entries_.emplace(name, Entry{std::make_shared<Service>(instance, id), 1});
  services_.emplace(std::make_pair(instance, id), name);
  return name;
}

std::shared_ptr<Object> Table::find(io_object_t name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto entry = entries_.find(name);
  return entry == entries_.end() ? nullptr : entry->second.object;
}

kern_return_t Table::retain(io_object_t name) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto entry = entries_.find(name);
  if (entry == entries_.end()) return kIOReturnBadArgument;
  ++entry->second.refs;
  return kIOReturnSuccess;
}

kern_return_t Table::release(io_object_t name) {
  // Declared outside the locked block so that lastRelease() and the destructor run after
  // unlocking. An iterator's lastRelease() calls back into release() for each entry left, which
  // would deadlock on this non-recursive mutex.
  std::shared_ptr<Object> gone;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto entry = entries_.find(name);
    if (entry == entries_.end()) return kIOReturnBadArgument;
    if (--entry->second.refs > 0) return kIOReturnSuccess;
    gone = std::move(entry->second.object);
    entries_.erase(entry);
    if (auto* service = dynamic_cast<Service*>(gone.get()))
      services_.erase({service->instance, service->id});
  }
  gone->lastRelease();
  return kIOReturnSuccess;
}

}  // namespace iokit

using iokit::Table;

kern_return_t IOObjectRetain(io_object_t object) { return Table::shared().retain(object); }

kern_return_t IOObjectRelease(io_object_t object) { return Table::shared().release(object); }

io_object_t IOIteratorNext(io_iterator_t iterator) {
  // An unknown name or one of another kind yields 0, the same answer as an exhausted iterator.
  auto it = Table::shared().findAs<iokit::Iterator>(iterator);
  return it ? it->next() : 0;
}
