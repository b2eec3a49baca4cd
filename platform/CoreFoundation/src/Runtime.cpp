// Stand-in for CF's object runtime: atomic reference counts and the
// type-generic calls. Not thread-safe beyond what the platform promises:
// counts are atomic, objects themselves are not locked.
#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFRuntime.h>

#include <limits>

namespace cfrt {

namespace {
constexpr CFIndex kImmortalCount = std::numeric_limits<CFIndex>::max();
}

void Object::retain() const {
  if (!mImmortal) mCount.fetch_add(1, std::memory_order_relaxed);
}

void Object::release() const {
  if (mImmortal) return;
  if (mCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

CFIndex Object::retainCount() const {
  return mImmortal ? kImmortalCount : mCount.load(std::memory_order_relaxed);
}

CFTypeID registerType() {
  static std::atomic<CFTypeID> next{1};
  return next.fetch_add(1);
}

}  // namespace cfrt

CFTypeRef CFRetain(CFTypeRef ref) {
  if (ref) cfrt::object(ref)->retain();
  return ref;
}

void CFRelease(CFTypeRef ref) {
  if (ref) cfrt::object(ref)->release();
}

CFIndex CFGetRetainCount(CFTypeRef ref) { return ref ? cfrt::object(ref)->retainCount() : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b) return true;
  if (!a || !b) return false;
  const cfrt::Object* x = cfrt::object(a);
  const cfrt::Object* y = cfrt::object(b);
  return x->typeID() == y->typeID() && x->equals(*y);
}

CFHashCode CFHash(CFTypeRef ref) { return ref ? cfrt::object(ref)->hash() : 0; }

CFTypeID CFGetTypeID(CFTypeRef ref) { return ref ? cfrt::object(ref)->typeID() : 0; }
