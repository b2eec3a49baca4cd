// Stand-in for CFDictionary: pairs kept in insertion order, found by a
// linear search with the key call-backs' equality. Mutable only; no
// immutable creation from arrays, no applier functions.
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFRuntime.h>

#include <utility>
#include <vector>

namespace {

// Keeps key and value pointers in a vector and applies to them the call-backs copied in at
// creation, so that one code path serves both CF objects and plain pointers. Searches go through
// sameKey; references are balanced by take when a pair enters and by drop when it leaves through
// replacement, removal or destruction. The vector itself knows nothing of references, so a change
// to it has to go with the matching call. Nothing here locks, so threads sharing a dictionary must
// take turns.
const void* retainType(CFAllocatorRef, const void* value) { return CFRetain(value); }
void releaseType(CFAllocatorRef, const void* value) { CFRelease(value); }

}  // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0, retainType, releaseType,
                                                                 nullptr, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, retainType, releaseType,
                                                                     nullptr, CFEqual};

struct CFOpaqueDictionary : cfrt::Object {
  // The tables are copied, so the caller's need not outlive the call; a null one becomes a table
  // whose call-backs are all null.
  CFOpaqueDictionary(const CFDictionaryKeyCallBacks* k, const CFDictionaryValueCallBacks* v)
      : keys(k ? *k : CFDictionaryKeyCallBacks{}), values(v ? *v : CFDictionaryValueCallBacks{}) {}
  ~CFOpaqueDictionary() override {
    for (auto& e : entries) drop(e);
  }
  CFTypeID typeID() const override { return CFDictionaryGetTypeID(); }
  bool equals(const cfrt::Object& other) const override {
    const auto& o = static_cast<const CFOpaqueDictionary&>(other);
    // Keys are unique within a dictionary, so equal counts plus a match for each of our pairs is
    // enough. Order plays no part: {a:1, b:2} equals {b:2, a:1}.
    if (o.entries.size() != entries.size()) return false;
    for (const auto& e : entries) {
      const Entry* f = o.find(e.first);
      if (!f || !sameValue(e.second, f->second)) return false;
    }
    return true;
  }

  using Entry = std::pair<const void*, const void*>;

  bool sameKey(const void* a, const void* b) const {
    // Identity is tried first, so a null equal call-back leaves plain pointer comparison.
    return a == b || (keys.equal && keys.equal(a, b));
  }
  bool sameValue(const void* a, const void* b) const {
    return a == b || (values.equal && values.equal(a, b));
  }
  const Entry* find(const void* key) const {
    for (const auto& e : entries)
      if (sameKey(e.first, key)) return &e;
    return nullptr;
  }
  void take(Entry& e) {
    // The pointer that retain returns is the one stored, and so the one later released; it may
    // differ from the one passed in.
    if (keys.retain) e.first = keys.retain(nullptr, e.first);
    if (values.retain) e.second = values.retain(nullptr, e.second);
  }
  void drop(Entry& e) {
    if (keys.release) keys.release(nullptr, e.first);
    if (values.release) values.release(nullptr, e.second);
  }

  const CFDictionaryKeyCallBacks keys;
  const CFDictionaryValueCallBacks values;
  std::vector<Entry> entries;
};

CFTypeID CFDictionaryGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  if (capacity < 0) return nullptr;
  return new CFOpaqueDictionary(keyCallBacks, valueCallBacks);
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef dict) {
  if (!dict || capacity < 0) return nullptr;
  auto* copy = new CFOpaqueDictionary(&dict->keys, &dict->values);
  copy->entries = dict->entries;
  // Copying the vector copied bare pointers. Each dictionary drops its own pairs later, so the
  // copy needs references of its own.
  for (auto& e : copy->entries) copy->take(e);
  return copy;
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  if (!dict) return;
  CFOpaqueDictionary::Entry fresh{key, value};
  dict->take(fresh);  // before dropping the old pair, which may hold the last reference
  for (auto& e : dict->entries) {
    if (dict->sameKey(e.first, key)) {
      // The whole pair is swapped, so the new key replaces the old one too, and fresh now carries
      // the old pair to be released.
      std::swap(e, fresh);
      dict->drop(fresh);
      return;
    }
  }
  dict->entries.push_back(fresh);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key) {
  if (!dict) return;
  for (auto it = dict->entries.begin(); it != dict->entries.end(); ++it) {
    if (dict->sameKey(it->first, key)) {
      // The pair is copied out and erased first, so the entry is already gone from the dictionary
      // when the release call-backs run.
      CFOpaqueDictionary::Entry gone = *it;
      dict->entries.erase(it);
      dict->drop(gone);
      return;
    }
  }
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  if (!dict) return nullptr;
  const auto* e = dict->find(key);
  // A stored null value looks the same as an absent key.
  return e ? e->second : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  return dict ? static_cast<CFIndex>(dict->entries.size()) : 0;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  if (!dict) return;
  for (size_t i = 0; i < dict->entries.size(); ++i) {
    if (keys) keys[i] = dict->entries[i].first;
    if (values) values[i] = dict->entries[i].second;
  }
}
