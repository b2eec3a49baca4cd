// IOKit stand-in: the shared request link.
#include "SharedLink.h"

namespace iokit {

SharedLink& SharedLink::shared() {
  static SharedLink* link = new SharedLink;
  return *link;
}

IOReturn SharedLink::call(wire::Type type, const void* a, size_t na, const void* b, size_t nb,
                          Frame& reply, uint32_t instance, uint32_t* reachedInstance) {
  // Held across the whole round trip, so requests from different threads go over the link one at a
  // time.
  std::lock_guard<std::mutex> hold(mutex_);
  for (int attempt = 0;; ++attempt) {
    bool fresh = !link_.isOpen();
    if (fresh) {
      IOReturn r = link_.connect();
      if (r != kIOReturnSuccess) return r;
    }
    // Checked on each pass, because reconnecting may have reached a new daemon run.
    if (instance != 0 && link_.instance() != instance) return kIOReturnNoDevice;
    if (reachedInstance) *reachedInstance = link_.instance();
    IOReturn r = link_.call(type, a, na, b, nb, reply);
    // Only a link that was already open earns a second try; a failure on a new connection is
    // final.
    if (r == kIOReturnSuccess || fresh || attempt > 0) return r;
  }
}

}  // namespace iokit
