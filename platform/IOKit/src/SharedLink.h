// IOKit stand-in: the process's one link for requests that need no
// notifications (matching, properties, USB requests of the device plug-in).
#pragma once

#include "Link.h"

#include <mutex>

namespace iokit {

class SharedLink {
 public:
  static SharedLink& shared();

  // One request, connecting first if needed. A link that broke since its
  // last use is made again once, since the daemon may have restarted. With
  // a non-zero instance the request must reach that daemon run, or the
  // answer is kIOReturnNoDevice.
  IOReturn call(wire::Type type, const void* a, size_t na, const void* b, size_t nb, Frame& reply,
                uint32_t instance, uint32_t* reachedInstance = nullptr);

 private:
  std::mutex mutex_;
  Link link_;
};

}  // namespace iokit
