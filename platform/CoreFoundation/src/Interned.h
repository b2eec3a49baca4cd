// Objects that stand for a value: one for each distinct key for the life of
// the process, so that pointers compare like the values they stand for.
#pragma once

#include <map>
#include <mutex>

namespace cfrt {

// The one T for key, made from value the first time the key is asked for.
template <class T, class Key, class Value>
T* interned(const Key& key, const Value& value) {
  static std::mutex lock;
  static auto* table = new std::map<Key, T*>();
  std::lock_guard<std::mutex> hold(lock);
  T*& slot = (*table)[key];
  if (!slot) {
    slot = new T(value);
    slot->makeImmortal();
  }
  return slot;
}

}  // namespace cfrt
