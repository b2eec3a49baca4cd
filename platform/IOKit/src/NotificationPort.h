// IOKit stand-in: notification ports. Each port has its own link to the
// daemon and a reader thread that owns that link's receiving side: it
// applies what arrives, in order, and queues the callbacks due; the port's
// run-loop source runs them on the thread of the run loop it was added to.
// Without a daemon the reader waits for one (watching the socket's
// directory) and subscribes again when it comes; when the daemon goes, every
// service the port's terminate notifications were following terminates.
#pragma once

#include <IOKit/IOKitLib.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Link.h"
#include "Objects.h"

namespace iokit {

class PortCore;

// The iterator of a publish or terminate notification. Its callback is due
// when entries arrive while it is armed; draining it arms it again.
class MatchingNotification : public Iterator {
 public:
  MatchingNotification(std::weak_ptr<PortCore> port, wire::Event event, const wire::MatchSpec& criteria,
                       IOServiceMatchingCallback callback, void* refCon)
      : port(std::move(port)), event(event), criteria(criteria), callback(callback), refCon(refCon) {}

  // Takes over the reference to service; true when the callback is now due.
  bool deliver(io_object_t service);
  bool released();
  void lastRelease() override;

  const std::weak_ptr<PortCore> port;
  const wire::Event event;
  const wire::MatchSpec criteria;
  const IOServiceMatchingCallback callback;
  void* const refCon;
  io_iterator_t name = 0;

  // Guarded by the port's lock.
  uint32_t subscription = 0;
  uint32_t tracker = 0;        // terminate: publications of the same services
  std::set<uint32_t> alive;    // terminate: what would terminate if the daemon went

 protected:
  void drained() override { armed_ = true; }

 private:
  bool armed_ = false;
};

class InterestNotification : public Object {
 public:
  InterestNotification(std::weak_ptr<PortCore> port, io_service_t service, uint32_t instance,
                       uint32_t serviceId, IOServiceInterestCallback callback, void* refCon)
      : port(std::move(port)), service(service), instance(instance), serviceId(serviceId),
        callback(callback), refCon(refCon) {}
  void lastRelease() override;

  const std::weak_ptr<PortCore> port;
  const io_service_t service;  // one reference, given up with the notification
  const uint32_t instance;
  const uint32_t serviceId;
  const IOServiceInterestCallback callback;
  void* const refCon;
  std::atomic<bool> released{false};
  uint32_t subscription = 0;  // guarded by the port's lock
};

class PortCore : public std::enable_shared_from_this<PortCore> {
 public:
  // Connects if a daemon runs, then starts the reader.
  static std::shared_ptr<PortCore> create();
  ~PortCore();
  // Stops the reader and the source; nothing is delivered afterwards.
  void destroy();
  CFRunLoopSourceRef source() const { return source_; }

  // The notification has its name already; returns once the daemon has
  // answered (or at once without a daemon: it is subscribed when one comes).
  IOReturn addMatching(const std::shared_ptr<MatchingNotification>& n);
  IOReturn addInterest(const std::shared_ptr<InterestNotification>& n);
  void forget(MatchingNotification* n);
  void forget(InterestNotification* n);

 private:
  using Handler = std::function<void(IOReturn, const Frame*)>;
  struct Completion {
    IOReturn result = kIOReturnSuccess;
    bool done = false;
  };
  struct Subscription {
    std::weak_ptr<MatchingNotification> matching;
    std::weak_ptr<InterestNotification> interest;
    bool tracker = false;
  };
  struct Delivery {
    std::shared_ptr<MatchingNotification> matching;
    std::shared_ptr<InterestNotification> interest;
    natural_t messageType = 0;
    uint32_t argSize = 0;
    std::array<uint32_t, wire::kMaxInterestArg / 4> arg{};
  };

  PortCore();
  void run();
  bool waitForDaemon();
  bool watchDirectory();
  void install(std::unique_ptr<Link> link);
  void lost();
  void dispatch(const Frame& frame);
  void subscribe(const std::shared_ptr<MatchingNotification>& n,
                 const std::shared_ptr<Completion>& completion);
  void request(wire::Type type, const void* body, size_t size, Handler handler);
  void releaseSubscription(uint32_t subscription);
  void deliverTo(MatchingNotification& n, const std::shared_ptr<MatchingNotification>& keep,
                 uint32_t serviceId);
  IOReturn wait(std::unique_lock<std::mutex>& hold, const std::shared_ptr<Completion>& completion);
  void signal();
  void perform();

  static void scheduleSource(void* info, CFRunLoopRef rl, CFStringRef mode);
  static void cancelSource(void* info, CFRunLoopRef rl, CFStringRef mode);
  static void performSource(void* info);
  static void releaseInfo(const void* info);

  std::mutex mutex_;
  std::condition_variable answered_;
  std::unique_ptr<Link> link_;  // null while no daemon is reached
  uint32_t instance_ = 0;
  uint32_t nextId_ = 1;
  std::map<uint32_t, Handler> pending_;
  std::map<uint32_t, Subscription> subscriptions_;
  std::vector<std::weak_ptr<MatchingNotification>> matchings_;
  std::vector<std::weak_ptr<InterestNotification>> interests_;
  std::deque<Delivery> deliveries_;
  bool signalDue_ = false;
  bool stopping_ = false;

  std::mutex loopsMutex_;
  std::vector<CFRunLoopRef> loops_;
  CFRunLoopSourceRef source_ = nullptr;

  int stopFd_ = -1;
  int inotifyFd_ = -1;
  std::thread reader_;
};

}  // namespace iokit

struct IONotificationPort {
  std::shared_ptr<iokit::PortCore> core;
};
