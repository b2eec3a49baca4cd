#include "tests/driver/harness/EmulatedBus.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <set>

#include "tests/driver/harness/Descriptors.h"

namespace usbemu {

namespace {

constexpr const char* kHubPath = "/devices/pci0000:00/0000:00:14.0/usb1";
constexpr const char* kAudioDriver = "snd-usb-audio";
// The device answers the re-enumeration request before it drops off the bus.
constexpr unsigned kLeaveAfterMs = 20;
constexpr uint8_t kGetDescriptor = 6;

const char kRootHub[] =
    "P: /devices/pci0000:00/0000:00:14.0/usb1\nN: bus/usb/001/001\n"
    "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
    "E: DEVNAME=bus/usb/001/001\nE: BUSNUM=001\nE: DEVNUM=001\nE: MAJOR=189\nE: MINOR=0\n"
    "A: dev=189:0\\n\nA: busnum=1\\n\nA: devnum=1\\n\nA: speed=480\\n\n"
    "A: bConfigurationValue=1\\n\nA: idVendor=1d6b\\n\nA: idProduct=0002\\n\n"
    "H: descriptors=12010002090001406b1d020006060302010109021900010100e0000904000001090000000705810304000c\n";

gboolean runOnce(gpointer p) {
  (*static_cast<std::function<void()>*>(p))();
  return G_SOURCE_REMOVE;
}

void freeWork(gpointer p) { delete static_cast<std::function<void()>*>(p); }

}  // namespace

// One open file of a device node: its completed URBs wait here to be reaped.
struct EmulatedBus::Client {
  EmulatedBus* bus = nullptr;
  uint64_t serial = 0;
  uint32_t device = 0;
  uint32_t incarnation = 0;
  std::deque<UMockdevIoctlData*> done;
  // URBs whose answer the latency fault holds back: the URB and its timer.
  std::map<UMockdevIoctlData*, unsigned> delayed;
};

EmulatedBus::EmulatedBus() {
  testbed_ = umockdev_testbed_new();
  // The uevent sender looks devices up through libudev in this process, so it
  // must run under the preload too; the answer is cached, so ask only now.
  if (!umockdev_in_mock_environment()) {
    std::fprintf(stderr, "kv30-usbemu: not running under the umockdev preload\n");
    std::exit(1);
  }
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(onIoctl), this);
  GError* err = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, kRootHub, &err)) {
    std::fprintf(stderr, "kv30-usbemu: root hub: %s\n", err->message);
    std::exit(1);
  }
}

EmulatedBus::~EmulatedBus() {
  for (auto& [id, d] : devices_)
    if (d.fifo >= 0) ::close(d.fifo);
  g_object_unref(testbed_);
  g_object_unref(handler_);
}

uint32_t EmulatedBus::plug(const PlugOptions& o) {
  Device* d;
  {
    std::lock_guard<std::mutex> g(lock_);
    size_t here = 0;
    for (auto& [id, other] : devices_) here += other.presence != Presence::Gone;
    if (here >= 126) return 0;
    uint32_t id = nextId_++;
    d = &devices_[id];
    d->id = id;
    char serial[16];
    std::snprintf(serial, sizeof serial, "KV1000%02u", id % 100);
    kv30sim::FirmwareVersion fw = o.firmware;
    fw.buildChar = o.revision;
    d->model = std::make_unique<kv30sim::SimDevice>(id, o.product, o.revision, serial, fw);
  }
  attach(*d);
  return d->id;
}

bool EmulatedBus::unplug(uint32_t id) {
  Device* d;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return false;
    d = &it->second;
  }
  if (d->returnTimer) g_source_remove(d->returnTimer);
  d->returnTimer = 0;
  if (d->presence == Presence::Present) detach(*d);
  std::lock_guard<std::mutex> g(lock_);
  d->presence = Presence::Gone;
  return true;
}

bool EmulatedBus::replug(uint32_t id) {
  Device* d;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(id);
    if (it == devices_.end() || it->second.presence != Presence::Gone) return false;
    d = &it->second;
  }
  d->model->reconnected();
  attach(*d);
  return true;
}

// Main thread: the device appears at a new address, its interfaces bound to
// the audio driver, nothing claimed, not streaming.
void EmulatedBus::attach(Device& d) {
  std::string devpath;
  std::string records;
  {
    std::lock_guard<std::mutex> g(lock_);
    std::set<int> used;
    for (auto& [id, other] : devices_)
      if (other.presence == Presence::Present) used.insert(other.devnum);
    do lastDevnum_ = lastDevnum_ >= 127 ? 2 : lastDevnum_ + 1;
    while (used.count(lastDevnum_));
    d.devnum = lastDevnum_;
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", d.devnum);
    d.devnode = node;
    devpath = std::string(kHubPath) + "/1-" + std::to_string(d.id);
    d.syspath = "/sys" + devpath;
    d.interfaces = {};
    ++d.incarnation;
    d.reapable = 0;
    records = deviceRecord(devpath, d.devnum, *d.model);
  }
  GError* err = nullptr;
  if (retiredNodes_.erase(d.devnode)) umockdev_testbed_detach_ioctl(testbed_, d.devnode.c_str(), nullptr);
  // Before the node exists, so that an early open already meets the handler.
  if (!umockdev_testbed_attach_ioctl(testbed_, d.devnode.c_str(), handler_, &err)) {
    std::fprintf(stderr, "kv30-usbemu: attach %s: %s\n", d.devnode.c_str(), err->message);
    std::exit(1);
  }
  // umockdev would make the node an empty file, which always polls writable,
  // so libusb's loop would spin with a handle open. A FIFO that we keep full
  // while no URB can be reaped polls writable only when there is something to
  // reap. It is in place before the "add" goes out, so a driver that opens the
  // node at once finds it.
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::string node = std::string(root) + d.devnode;
  g_free(root);
  int fifo = -1;
  if (g_mkdir_with_parents(node.substr(0, node.rfind('/')).c_str(), 0755) != 0 || ::mkfifo(node.c_str(), 0666) != 0 ||
      (fifo = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
    std::fprintf(stderr, "kv30-usbemu: fifo %s: %s\n", node.c_str(), std::strerror(errno));
    std::exit(1);
  }
  ::fcntl(fifo, F_SETPIPE_SZ, 4096);
  {
    std::lock_guard<std::mutex> g(lock_);
    d.fifo = fifo;
    setReapable(d, false);
    d.presence = Presence::Present;
  }
  // The device's "add" goes out with its record; its interfaces follow at once,
  // long before a driver gets to read them.
  std::string all;
  for (unsigned i = 0; i < kInterfaceCount; ++i) all += interfaceRecord(devpath, d.id, i, 0) + "\n";
  if (!umockdev_testbed_add_from_string(testbed_, (records + "\n").c_str(), &err) ||
      !umockdev_testbed_add_from_string(testbed_, all.c_str(), &err)) {
    std::fprintf(stderr, "kv30-usbemu: add device: %s\n", err->message);
    std::exit(1);
  }
}

// Main thread: the device leaves the bus; open files of it get ENODEV.
void EmulatedBus::detach(Device& d) {
  {
    std::lock_guard<std::mutex> g(lock_);
    d.presence = Presence::Away;
    // URBs in flight end as the kernel ends them when a device goes.
    for (auto& [serial, cl] : clients_) {
      if (cl->device != d.id || cl->incarnation != d.incarnation) continue;
      for (auto& [urb, timer] : cl->delayed) {
        g_source_remove(timer);
        auto* u = reinterpret_cast<usbdevfs_urb*>(urb->data);
        u->status = -ESHUTDOWN;
        u->actual_length = 0;
        cl->done.push_back(urb);
      }
      cl->delayed.clear();
    }
    d.model->disconnected();
    setReapable(d, true);  // wake pollers so that they find out
    ::close(d.fifo);
    d.fifo = -1;
  }
  // The remove event reads the uevent file, so it goes before the removal.
  umockdev_testbed_uevent(testbed_, d.syspath.c_str(), "remove");
  // Each interface by itself, so that its link under /sys/bus goes with it.
  for (unsigned i = 0; i < kInterfaceCount; ++i)
    umockdev_testbed_remove_device(testbed_, (d.syspath + "/" + interfaceName(d.id, i)).c_str());
  umockdev_testbed_remove_device(testbed_, d.syspath.c_str());
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  ::unlink((std::string(root) + d.devnode).c_str());  // open files keep the FIFO
  g_free(root);
  // The handler stays for files still open on the old node, until the node's
  // name is given to a device again.
  retiredNodes_.insert(d.devnode);
}

void EmulatedBus::leaveAndReturn(uint32_t id) {
  Device* d;
  std::optional<unsigned> back;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(id);
    if (it == devices_.end() || it->second.presence != Presence::Present) return;
    d = &it->second;
    back = d->model->faults.returnDelay(returnDelayMs_);
  }
  detach(*d);
  if (!back) {
    std::lock_guard<std::mutex> g(lock_);
    d->presence = Presence::Gone;
    return;
  }
  auto work = new std::function<void()>([this, d] {
    d->returnTimer = 0;
    d->model->reconnected();
    attach(*d);
  });
  d->returnTimer = g_timeout_add_full(G_PRIORITY_DEFAULT, *back, runOnce, work, freeWork);
}

void EmulatedBus::scheduleOnMain(unsigned ms, std::function<void()> work) {
  GSource* s = g_timeout_source_new(ms);
  g_source_set_callback(s, runOnce, new std::function<void()>(std::move(work)), freeWork);
  g_source_attach(s, g_main_context_default());
  g_source_unref(s);
}

std::string EmulatedBus::setFault(uint32_t id, const std::vector<std::string>& words) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return "no device " + std::to_string(id);
  return it->second.model->faults.set(words);
}

std::string EmulatedBus::clearFault(uint32_t id, const std::string& kind) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return "no device " + std::to_string(id);
  return it->second.model->faults.clear(kind);
}

bool EmulatedBus::setAlternateSetting(uint32_t id, unsigned interface, unsigned alt) {
  std::string path;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = devices_.find(id);
    if (it == devices_.end() || it->second.presence != Presence::Present || interface >= kInterfaceCount ||
        alt > (kInterfaces[interface].endpoint ? 1u : 0u))
      return false;
    it->second.interfaces[interface].alt = alt;
    path = it->second.syspath + "/" + interfaceName(id, interface);
  }
  char value[8];
  std::snprintf(value, sizeof value, "%2u\n", alt);
  umockdev_testbed_set_attribute(testbed_, path.c_str(), "bAlternateSetting", value);
  return true;
}

bool EmulatedBus::hold(uint32_t id, unsigned interface, bool on) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end() || it->second.presence != Presence::Present || interface >= kInterfaceCount) return false;
  Interface& i = it->second.interfaces[interface];
  if (on) {
    // The other program detached the audio driver and claimed the interface.
    if (i.claimedBy) return false;
    i.kernelDriver = false;
    i.held = true;
  } else {
    if (!i.held) return false;
    i.held = false;
    i.kernelDriver = true;
  }
  return true;
}

std::string EmulatedBus::state(uint32_t id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return "none";
  const Device& d = it->second;
  const char* presence = d.presence == Presence::Present ? "present" : d.presence == Presence::Away ? "away" : "gone";
  std::string s = std::string(presence) + " address=" + std::to_string(d.devnum);
  for (unsigned n = 0; n < kInterfaceCount; ++n) {
    const Interface& i = d.interfaces[n];
    const char* driver = i.held || i.claimedBy ? "usbfs" : i.kernelDriver ? kAudioDriver : "none";
    s += " if" + std::to_string(n) + "=" + driver + (i.claimedBy ? ",claimed" : "") + (i.held ? ",held" : "") + ",alt" +
         std::to_string(i.alt);
  }
  return s;
}

std::vector<uint8_t> EmulatedBus::activeImage(uint32_t id) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return {};
  const kv30sim::Image& image = it->second.model->activeImage();
  return std::vector<uint8_t>(image.begin(), image.end());
}

std::vector<RequestRecord> EmulatedBus::requests(uint32_t id, bool clear) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = devices_.find(id);
  if (it == devices_.end()) return {};
  std::vector<RequestRecord> out = it->second.requests;
  if (clear) it->second.requests.clear();
  return out;
}

// ---- The usbfs face, on umockdev's worker thread.

EmulatedBus::Device* EmulatedBus::deviceOfNode(const char* devnode) {
  for (auto& [id, d] : devices_)
    if (d.presence == Presence::Present && d.devnode == devnode) return &d;
  return nullptr;
}

EmulatedBus::Client& EmulatedBus::clientOf(UMockdevIoctlClient* client, Device& d) {
  auto* cl = static_cast<Client*>(g_object_get_data(G_OBJECT(client), "usbemu-client"));
  if (!cl) {
    cl = new Client;
    cl->bus = this;
    cl->serial = ++nextClient_;
    clients_[cl->serial] = cl;
    cl->device = d.id;
    cl->incarnation = d.incarnation;
    g_object_set_data_full(G_OBJECT(client), "usbemu-client", cl, [](gpointer p) {
      auto* c = static_cast<Client*>(p);
      c->bus->clientGone(*c);
      delete c;
    });
  }
  return *cl;
}

// The file is closed: the kernel lets go of its claims and its URBs.
void EmulatedBus::clientGone(Client& cl) {
  std::lock_guard<std::mutex> g(lock_);
  clients_.erase(cl.serial);
  for (auto& [urb, timer] : cl.delayed) {
    g_source_remove(timer);
    g_object_unref(urb);
  }
  cl.delayed.clear();
  auto it = devices_.find(cl.device);
  bool current = it != devices_.end() && it->second.incarnation == cl.incarnation;
  if (current) {
    for (Interface& i : it->second.interfaces)
      if (i.claimedBy == &cl) i.claimedBy = nullptr;
    it->second.reapable -= static_cast<unsigned>(cl.done.size());
    if (it->second.reapable == 0) setReapable(it->second, false);
  }
  for (UMockdevIoctlData* urb : cl.done) g_object_unref(urb);
  cl.done.clear();
}

gboolean EmulatedBus::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* bus = static_cast<EmulatedBus*>(self);
  std::lock_guard<std::mutex> g(bus->lock_);
  Device* d = bus->deviceOfNode(umockdev_ioctl_client_get_devnode(client));
  auto* known = static_cast<Client*>(g_object_get_data(G_OBJECT(client), "usbemu-client"));
  unsigned long request = umockdev_ioctl_client_get_request(client);
  int r = -ENODEV;
  if (d) {
    Client& cl = bus->clientOf(client, *d);
    // A file opened on an earlier incarnation of the device stays dead.
    if (cl.device == d->id && cl.incarnation == d->incarnation) r = bus->ioctl(*d, cl, client, request);
  } else if (known && (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) && !known->done.empty()) {
    // What completed before the device left can still be reaped.
    r = bus->reapUrb(nullptr, *known, umockdev_ioctl_client_get_arg(client));
  }
  umockdev_ioctl_client_complete(client, r < 0 ? -1 : r, r < 0 ? -r : 0);
  return TRUE;
}

int EmulatedBus::ioctl(Device& d, Client& cl, UMockdevIoctlClient* client, unsigned long request) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      uint32_t v = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(caps->data, &v, sizeof v);
      g_object_unref(caps);
      return 0;
    }
    case USBDEVFS_SUBMITURB: return submitUrb(d, cl, client, arg);
    case USBDEVFS_REAPURB:  // libusb only reaps without waiting, so the blocking form answers as that does
    case USBDEVFS_REAPURBNDELAY: return reapUrb(&d, cl, arg);
    case USBDEVFS_DISCARDURB: return discardUrb(d, cl, arg);
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
      UMockdevIoctlData* n = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
      unsigned interface;
      std::memcpy(&interface, n->data, sizeof interface);
      g_object_unref(n);
      return request == USBDEVFS_CLAIMINTERFACE ? claim(d, cl, interface) : release(d, cl, interface);
    }
    case USBDEVFS_GETDRIVER: return getDriver(d, arg);
    case USBDEVFS_IOCTL: return usbfsIoctl(d, cl, arg);
    case USBDEVFS_DISCONNECT_CLAIM: return disconnectClaim(d, cl, arg);
    default: std::fprintf(stderr, "kv30-usbemu: unhandled usbfs ioctl 0x%lx\n", request); return -ENOTTY;
  }
}

int EmulatedBus::submitUrb(Device& d, Client& cl, UMockdevIoctlClient*, UMockdevIoctlData* arg) {
  // resolve() copies the caller's memory; complete() writes the changes back.
  UMockdevIoctlData* ud = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(ud->data);
  if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->endpoint != 0 || urb->buffer_length < 8) {
    g_object_unref(ud);
    return -EINVAL;  // only the default pipe is served
  }
  UMockdevIoctlData* bd =
      umockdev_ioctl_data_resolve(ud, G_STRUCT_OFFSET(usbdevfs_urb, buffer), urb->buffer_length, nullptr);
  const uint8_t* raw = bd->data;
  kv30sim::UsbSetup s;
  s.bmRequestType = raw[0];
  s.bRequest = raw[1];
  s.wValue = static_cast<uint16_t>(raw[2] | raw[3] << 8);
  s.wIndex = static_cast<uint16_t>(raw[4] | raw[5] << 8);
  s.wLength = static_cast<uint16_t>(raw[6] | raw[7] << 8);
  if (s.wLength > urb->buffer_length - 8) {
    g_object_unref(bd);
    g_object_unref(ud);
    return -EINVAL;
  }
  uint8_t* data = bd->data + 8;
  uint32_t lenDone = 0;
  int status = answerOwnDescriptor(d, s, data, lenDone);
  kv30sim::After after = kv30sim::After::Nothing;
  if (status > 0) {
    kv30sim::UsbOutcome o = d.model->controlRequest(s, data);
    status = o.result == 0 ? 0 : -EPIPE;
    lenDone = o.result == 0 ? o.lenDone : 0;
    after = o.after;
  }
  urb->status = status;
  urb->actual_length = static_cast<int>(lenDone);
  g_object_unref(bd);
  d.requests.push_back({s, status != 0, lenDone});

  kv30sim::Faults& f = d.model->faults;
  uint32_t id = d.id;
  // Both happen once the answer is out.
  if (after == kv30sim::After::Reenumerate)
    scheduleOnMain(f.latencyMs + kLeaveAfterMs, [this, id] { leaveAndReturn(id); });
  if (f.vanishesAfterRequest())
    scheduleOnMain(f.latencyMs, [this, id] { unplug(id); });
  if (f.latencyMs == 0) {
    urbDone(d, cl, ud);
    return 0;
  }
  // The answer is ready when the latency has passed; until then the URB is in
  // flight and can be discarded.
  uint64_t serial = cl.serial;
  auto work = new std::function<void()>([this, serial, ud] {
    std::lock_guard<std::mutex> g(lock_);
    // The file may have been closed, or the URB discarded, meanwhile.
    auto live = clients_.find(serial);
    if (live == clients_.end() || !live->second->delayed.erase(ud)) return;
    Client* c = live->second;
    auto it = devices_.find(c->device);
    if (it != devices_.end() && it->second.incarnation == c->incarnation)
      urbDone(it->second, *c, ud);
    else
      g_object_unref(ud);
  });
  GSource* src = g_timeout_source_new(f.latencyMs);
  g_source_set_callback(src, runOnce, work, freeWork);
  cl.delayed[ud] = g_source_attach(src, g_main_context_default());
  g_source_unref(src);
  return 0;
}

// GET_DESCRIPTOR of the configuration and the strings belongs to the USB
// face; the model answers everything else. Returns 1 when the model is to answer.
int EmulatedBus::answerOwnDescriptor(Device& d, const kv30sim::UsbSetup& s, uint8_t* data, uint32_t& lenDone) {
  if (s.bmRequestType != 0x80 || s.bRequest != kGetDescriptor) return 1;
  std::vector<uint8_t> answer;
  if (s.wValue >> 8 == 2)
    answer = configurationDescriptor();
  else if (s.wValue >> 8 == 3)
    answer = stringDescriptor(s.wValue & 0xFF, *d.model);
  else
    return 1;
  if (answer.empty()) return -EPIPE;
  lenDone = std::min<uint32_t>(s.wLength, static_cast<uint32_t>(answer.size()));
  std::memcpy(data, answer.data(), lenDone);
  return 0;
}

void EmulatedBus::urbDone(Device& d, Client& cl, UMockdevIoctlData* urb) {
  cl.done.push_back(urb);
  if (d.reapable++ == 0) setReapable(d, true);
}

// usbfs says "something to reap" with POLLOUT: an empty FIFO has it, a full one not.
void EmulatedBus::setReapable(Device& d, bool ready) {
  static char page[4096];
  if (d.fifo < 0) return;
  while ((ready ? ::read(d.fifo, page, sizeof page) : ::write(d.fifo, page, sizeof page)) > 0) {
  }
}

int EmulatedBus::reapUrb(Device* d, Client& cl, UMockdevIoctlData* arg) {
  if (cl.done.empty()) return -EAGAIN;
  UMockdevIoctlData* urb = cl.done.front();
  cl.done.pop_front();
  if (d && --d->reapable == 0) setReapable(*d, false);
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(gpointer), nullptr);
  umockdev_ioctl_data_set_ptr(slot, 0, urb);  // *arg = the caller's address of the URB
  g_object_unref(slot);
  g_object_unref(urb);
  return 0;
}

int EmulatedBus::discardUrb(Device& d, Client& cl, UMockdevIoctlData* arg) {
  // The argument is the caller's URB pointer itself; find the delayed URB it names.
  gulong named = 0;
  std::memcpy(&named, arg->data, std::min<size_t>(sizeof named, static_cast<size_t>(arg->data_len)));
  for (auto it = cl.delayed.begin(); it != cl.delayed.end(); ++it) {
    UMockdevIoctlData* urb = it->first;
    if (urb->client_addr != named && urb->client_addr != arg->client_addr) continue;
    g_source_remove(it->second);
    cl.delayed.erase(it);
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb->data);
    u->status = -ENOENT;
    u->actual_length = 0;
    urbDone(d, cl, urb);
    return 0;
  }
  return -EINVAL;
}

int EmulatedBus::claim(Device& d, Client& cl, unsigned interface) {
  if (interface >= kInterfaceCount) return -ENOENT;
  Interface& i = d.interfaces[interface];
  if (i.claimedBy == &cl) return 0;
  if (i.kernelDriver || i.held || i.claimedBy) return -EBUSY;
  i.claimedBy = &cl;
  return 0;
}

int EmulatedBus::release(Device& d, Client& cl, unsigned interface) {
  if (interface >= kInterfaceCount || d.interfaces[interface].claimedBy != &cl) return -EINVAL;
  d.interfaces[interface].claimedBy = nullptr;
  return 0;
}

int EmulatedBus::getDriver(Device& d, UMockdevIoctlData* arg) {
  UMockdevIoctlData* gd = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
  auto* q = reinterpret_cast<usbdevfs_getdriver*>(gd->data);
  int r = 0;
  if (q->interface >= kInterfaceCount) {
    r = -EINVAL;
  } else {
    const Interface& i = d.interfaces[q->interface];
    const char* driver = i.held || i.claimedBy ? "usbfs" : i.kernelDriver ? kAudioDriver : nullptr;
    if (driver)
      g_strlcpy(q->driver, driver, sizeof q->driver);
    else
      r = -ENODATA;
  }
  g_object_unref(gd);
  return r;
}

// USBDEVFS_DISCONNECT and USBDEVFS_CONNECT, as the kernel does them: a
// disconnect unbinds whatever driver holds the interface, another program's
// usbfs claim included.
int EmulatedBus::usbfsIoctl(Device& d, Client&, UMockdevIoctlData* arg) {
  UMockdevIoctlData* io = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
  auto* q = reinterpret_cast<usbdevfs_ioctl*>(io->data);
  int r;
  if (q->ifno < 0 || q->ifno >= static_cast<int>(kInterfaceCount)) {
    r = -EINVAL;
  } else {
    Interface& i = d.interfaces[q->ifno];
    bool bound = i.kernelDriver || i.held || i.claimedBy;
    if (q->ioctl_code == USBDEVFS_DISCONNECT) {
      r = bound ? 0 : -ENODATA;
      i.kernelDriver = i.held = false;
      i.claimedBy = nullptr;
    } else if (q->ioctl_code == USBDEVFS_CONNECT) {
      r = bound ? -EBUSY : 1;  // 1: a driver took the interface
      if (!bound) i.kernelDriver = true;
    } else {
      r = -ENOTTY;
    }
  }
  g_object_unref(io);
  return r;
}

int EmulatedBus::disconnectClaim(Device& d, Client& cl, UMockdevIoctlData* arg) {
  UMockdevIoctlData* dc = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
  auto* q = reinterpret_cast<usbdevfs_disconnect_claim*>(dc->data);
  unsigned interface = q->interface;
  int r = 0;
  if (interface >= kInterfaceCount) {
    r = -EINVAL;
  } else {
    Interface& i = d.interfaces[interface];
    const char* driver = i.held || (i.claimedBy && i.claimedBy != &cl) ? "usbfs" : i.kernelDriver ? kAudioDriver : "";
    bool match = std::strcmp(q->driver, driver) == 0;
    if (*driver && (((q->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !match) ||
                    ((q->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && match))) {
      r = -EBUSY;
    } else {
      if (std::strcmp(driver, "usbfs") == 0) i.held = false, i.claimedBy = nullptr;
      i.kernelDriver = false;
    }
  }
  g_object_unref(dc);
  return r == 0 ? claim(d, cl, interface) : r;
}

}  // namespace usbemu
