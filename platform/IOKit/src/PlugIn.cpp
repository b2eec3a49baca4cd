// IOKit stand-in: the user-client plug-in of "IOUSBDevice" services and its
// device interface. Both are objects of the COM shape the platform uses: a
// pointer to a pointer to a function table, counted with AddRef/Release.
// Control requests go through the process's shared link.
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/usb/IOUSBLib.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "Objects.h"
#include "SharedLink.h"

namespace iokit {

namespace {

bool sameUUID(const CFUUIDBytes& a, CFUUIDRef b) {
  CFUUIDBytes bytes = CFUUIDGetUUIDBytes(b);
  return std::memcmp(&a, &bytes, sizeof bytes) == 0;
}

// Shared by both objects: the table pointer first, so that the address of
// the object is the interface pointer the caller holds.
template <class Table>
struct ComObject {
  const Table* table;
  std::atomic<ULONG> refs{1};
  io_service_t service;  // one reference
  // Copied with serviceId when the object is made. Requests pass it on, so once another daemon run
  // has taken over they end in kIOReturnNoDevice instead of reaching an unrelated service with the
  // same id.
  uint32_t instance;
  uint32_t serviceId;

  static ComObject* of(void* self) { return static_cast<ComObject*>(self); }
  static ULONG addRef(void* self) { return ++of(self)->refs; }
  static ULONG release(void* self) {
    ComObject* object = of(self);
    // The result of the atomic decrement is kept in a local: just one thread sees 0 and deletes,
    // and the object must not be read after that.
    ULONG left = --object->refs;
    if (left == 0) {
      IOObjectRelease(object->service);
      delete object;
    }
    return left;
  }
};

using Device = ComObject<IOUSBDeviceInterface245>;
using PlugIn = ComObject<IOCFPlugInInterface>;

IOReturn deviceRequest(void* self, IOUSBDevRequest* req) {
  Device* device = Device::of(self);
  // A null buffer is accepted only for a request without data. The length bound applies to both
  // directions and is checked before anything is sent.
  if (!req || req->wLength > wire::kMaxStruct || (req->wLength && !req->pData))
    return kIOReturnBadArgument;
  // Bit 7 of the request type gives the direction: 0xC0 reads from the device, 0x40 writes to it.
  // Only a write sends the caller's buffer along; a read sends just the fixed header.
  bool in = (req->bmRequestType & 0x80) != 0;
  wire::DeviceRequestRequest request{device->serviceId, req->bmRequestType, req->bRequest,
                                     req->wValue,       req->wIndex,        req->wLength};
  Frame reply;
  IOReturn r = SharedLink::shared().call(wire::Type::DeviceRequest, &request, sizeof request,
                                         in ? nullptr : req->pData, in ? 0 : req->wLength, reply,
                                         device->instance);
  // Cleared ahead of the error returns below, so a failed transfer reports 0 bytes rather than
  // whatever the caller left there.
  req->wLenDone = 0;
  if (r != kIOReturnSuccess) return r;
  wire::DeviceRequestReply answer{};
  r = answerOf(reply, answer);
  if (r != kIOReturnSuccess) return r;
  // Only a read's reply carries data after the fixed answer. With wLength 18 and lenDone 8, a read
  // must return the answer plus exactly 8 bytes, while a write returns the answer alone and
  // lenDone is merely the count.
  size_t data = in ? answer.lenDone : 0;
  // Both checks must precede the copy: a lenDone above wLength would overrun the caller's buffer,
  // and a short body would be read past its end.
  if (answer.lenDone > req->wLength || reply.body.size() != sizeof answer + data)
    return kIOReturnIPCError;
  if (data) std::memcpy(req->pData, reply.body.data() + sizeof answer, data);
  req->wLenDone = answer.lenDone;
  return kIOReturnSuccess;
}

// Declared ahead because the table needs the function's address, while plugInQuery() below needs
// the finished table.
HRESULT deviceQuery(void* self, REFIID iid, LPVOID* ppv);

const IOUSBDeviceInterface245 kDeviceTable = {
    nullptr, deviceQuery, Device::addRef, Device::release, deviceRequest,
};

HRESULT deviceQuery(void* self, REFIID iid, LPVOID* ppv) {
  if (!ppv) return E_NOINTERFACE;
  if (sameUUID(iid, kIOUSBDeviceInterfaceID245)) {
    Device::addRef(self);
    *ppv = self;
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Asking for the plug-in's own interface returns the same object with one more reference. Asking
// for the device interface makes a new Device on each call, with its own count, so it stays usable
// after the plug-in is destroyed.
HRESULT plugInQuery(void* self, REFIID iid, LPVOID* ppv) {
  if (!ppv) return E_NOINTERFACE;
  PlugIn* plugIn = PlugIn::of(self);
  if (sameUUID(iid, kIOCFPlugInInterfaceID)) {
    PlugIn::addRef(self);
    *ppv = self;
    return S_OK;
  }
  if (sameUUID(iid, kIOUSBDeviceInterfaceID245)) {
    // The new Device gives up one service reference when its count reaches 0, so it needs one
    // besides the plug-in's.
    IOObjectRetain(plugIn->service);
    *ppv = new Device{&kDeviceTable, {1}, plugIn->service, plugIn->instance, plugIn->serviceId};
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

const IOCFPlugInInterface kPlugInTable = {
    nullptr, plugInQuery, PlugIn::addRef, PlugIn::release,
};

// The class of a service, asked of the daemon that published it.
IOReturn classOf(const Service& service, char (&className)[wire::kMaxText]) {
  wire::GetPropertyRequest request{service.id, {}};
  wire::setText(request.key, "IOObjectClass");
  Frame reply;
  IOReturn r = SharedLink::shared().call(wire::Type::GetProperty, &request, sizeof request,
                                         nullptr, 0, reply, service.instance);
  if (r != kIOReturnSuccess) return r;
  wire::GetPropertyReply answer{};
  r = answerOf(reply, answer);
  if (r != kIOReturnSuccess) return r;
  // The text is read only once the kind says the property holds text; another kind counts as a
  // malformed answer.
  if (answer.property.kind != wire::PropertyKind::Text) return kIOReturnIPCError;
  std::memcpy(className, answer.property.text, sizeof className);
  // The text came over the link and may fill the whole array, and the caller hands it to strcmp,
  // which needs a terminator.
  className[sizeof className - 1] = 0;
  return kIOReturnSuccess;
}

}  // namespace

}  // namespace iokit

using namespace iokit;

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface,
                                                SInt32* theScore) {
  if (!theInterface) return kIOReturnBadArgument;
  *theInterface = nullptr;
  if (theScore) *theScore = 0;
  // Null both for an unknown name and for a name of something other than a service, such as an
  // iterator.
  auto target = Table::shared().findAs<Service>(service);
  if (!target || !pluginType || !interfaceType) return kIOReturnBadArgument;
  // Both types are compared before classOf(), so an unsupported request costs no round trip to the
  // daemon.
  if (!CFEqual(pluginType, kIOUSBDeviceUserClientTypeID) ||
      !CFEqual(interfaceType, kIOCFPlugInInterfaceID))
    return kIOReturnUnsupported;
  char className[wire::kMaxText];
  IOReturn r = classOf(*target, className);
  if (r != kIOReturnSuccess) return r;
  if (std::strcmp(className, kIOUSBDeviceClassName) != 0) return kIOReturnUnsupported;
  // This reference belongs to the plug-in and is returned when its count reaches 0; the caller
  // keeps its own and may release it at once.
  IOObjectRetain(service);
  auto* plugIn = new PlugIn{&kPlugInTable, {1}, service, target->instance, target->id};
  *theInterface = reinterpret_cast<IOCFPlugInInterface**>(plugIn);
  return kIOReturnSuccess;
}

// Gives up one reference, the one the plug-in was created with. If others were added through
// AddRef or a query, the object lives on until they are released too.
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface) {
  if (!interface) return kIOReturnBadArgument;
  (*interface)->Release(interface);
  return kIOReturnSuccess;
}
