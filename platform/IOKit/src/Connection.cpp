// IOKit stand-in: user-client connections. Each connection has a link of
// its own, so a call is one message each way with no other traffic between;
// calls from several threads take turns on it.
#include <IOKit/IOKitLib.h>
#include <IOKit/IOKitTestHooks.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Link.h"
#include "Objects.h"

namespace iokit {

namespace {

// One user client held open on the daemon. open() connects the link and keeps the connection
// number the daemon answers with, call() sends that number along with each method call, and
// close() hands it back and drops the link. Each of the three holds mutex_ from start to end, so a
// request and its reply are never split by another thread.
class Connection : public Object {
 public:
  IOReturn open(const Service& service, uint32_t type);
  IOReturn close();
  IOReturn call(uint32_t selector, const void* in, uint32_t inSize, void* out, IOByteCount* outSize);

 private:
  std::mutex mutex_;
  Link link_;
  uint32_t connection_ = 0;
  // Reused by each request, so its body keeps its capacity from call to call. Guarded by mutex_.
  Frame reply_;
};

IOReturn Connection::open(const Service& service, uint32_t type) {
  std::lock_guard<std::mutex> hold(mutex_);
  IOReturn r = link_.connect();
  if (r != kIOReturnSuccess) return r;
  // The service belonged to a daemon run that has ended.
  if (link_.instance() != service.instance) return kIOReturnNoDevice;
  wire::OpenRequest request{service.id, type};
  // An error from here on leaves the socket up. IOServiceOpen then drops its only reference to
  // this object, and the Link's destructor closes it.
  r = link_.call(wire::Type::Open, &request, sizeof request, nullptr, 0, reply_);
  if (r != kIOReturnSuccess) return r;
  wire::OpenReply answer{};
  r = answerOf(reply_, answer);
  if (r != kIOReturnSuccess) return r;
  connection_ = answer.connection;
  return kIOReturnSuccess;
}

// Waits for a call in progress on another thread, since both take mutex_.
IOReturn Connection::close() {
  std::lock_guard<std::mutex> hold(mutex_);
  // A link that failed has closed itself, and the number means nothing without it, so there is
  // nothing to hand back.
  if (!link_.isOpen()) return kIOReturnSuccess;
  wire::CloseRequest request{connection_};
  // Whatever the answer, the link goes, and the daemon drops what it held.
  (void)link_.call(wire::Type::Close, &request, sizeof request, nullptr, 0, reply_);
  link_.close();
  return kIOReturnSuccess;
}

IOReturn Connection::call(uint32_t selector, const void* in, uint32_t inSize, void* out,
                          IOByteCount* outSize) {
  // The cast may cut a wide value, but the test below looks at the uncut *outSize and refuses more
  // than kMaxStruct before capacity is sent.
  uint32_t capacity = outSize ? static_cast<uint32_t>(*outSize) : 0;
  if (inSize > wire::kMaxStruct || (inSize && !in) || (outSize && *outSize > wire::kMaxStruct) ||
      (capacity && !out))
    return kIOReturnBadArgument;
  std::lock_guard<std::mutex> hold(mutex_);
  // Nothing here connects again: once a call has failed in transport, this connection answers
  // kIOReturnNotResponding until it is closed.
  if (!link_.isOpen()) return kIOReturnNotResponding;
  wire::CallMethodRequest request{connection_, selector, inSize, capacity};
  IOReturn r = link_.call(wire::Type::CallMethod, &request, sizeof request, in, inSize, reply_);
  if (r != kIOReturnSuccess) return r;
  wire::CallMethodReply answer{};
  r = answerOf(reply_, answer);
  if (r != kIOReturnSuccess) return r;
  // The size must fit both the caller's buffer and the bytes received. With a capacity of 4, an
  // answer of 8 is refused; with 16, the body must hold the record plus exactly 8 bytes.
  if (answer.outSize > capacity || reply_.body.size() != sizeof answer + answer.outSize)
    return kIOReturnIPCError;
  if (answer.outSize) std::memcpy(out, reply_.body.data() + sizeof answer, answer.outSize);
  // Written on success only; after an error it still holds the caller's capacity.
  if (outSize) *outSize = answer.outSize;
  return kIOReturnSuccess;
}

}  // namespace

}  // namespace iokit

using namespace iokit;

// Weak: only a test program defines it.
#pragma weak IOKitObserveMethodCall

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type,
                            io_connect_t* connect) {
  if (!connect) return kIOReturnBadArgument;
  *connect = 0;
  auto target = Table::shared().findAs<Service>(service);
  if (!target) return kIOReturnBadArgument;
  auto connection = std::make_shared<Connection>();
  IOReturn r = connection->open(*target, type);
  if (r != kIOReturnSuccess) return r;
  *connect = Table::shared().add(std::move(connection));
  return kIOReturnSuccess;
}

kern_return_t IOServiceClose(io_connect_t connect) {
  auto connection = Table::shared().findAs<Connection>(connect);
  if (!connection) return kIOReturnBadArgument;
  IOReturn r = connection->close();
  // The name goes even when close() reports an error; the local pointer keeps the object alive
  // until the return.
  Table::shared().release(connect);
  return r;
}

kern_return_t IOConnectMethodStructureIStructureO(io_connect_t connect, uint32_t selector,
                                                  IOItemCount structureInputSize,
                                                  IOByteCount* structureOutputSize,
                                                  void* inputStructure, void* outputStructure) {
  auto connection = Table::shared().findAs<Connection>(connect);
  if (!connection) return kIOReturnBadArgument;
  // The weak symbol is null when no program defines it, and the call then skips the copy.
  if (!IOKitObserveMethodCall)
    return connection->call(selector, inputStructure, structureInputSize, outputStructure, structureOutputSize);
  // The input is copied first: callers pass the same record in and out.
  std::vector<uint8_t> sent;
  if (inputStructure)
    sent.assign(static_cast<const uint8_t*>(inputStructure),
                static_cast<const uint8_t*>(inputStructure) + structureInputSize);
  kern_return_t r = connection->call(selector, inputStructure, structureInputSize, outputStructure,
                                     structureOutputSize);
  // After a failure the size would be the capacity, not a count of bytes answered, so the observer
  // gets 0.
  IOByteCount answered = r == kIOReturnSuccess && structureOutputSize ? *structureOutputSize : 0;
  IOKitObserveMethodCall(connect, selector, sent.data(), static_cast<IOItemCount>(sent.size()), outputStructure,
                         answered, r);
  return r;
}
