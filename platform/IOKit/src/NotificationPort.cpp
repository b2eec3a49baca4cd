// IOKit stand-in: notification ports, matching and general-interest
// notifications. Arrivals and departures are applied by the port's reader
// thread in the order the daemon sent them; callbacks run only on the run
// loop that holds the port's source, woken through that source.
#include "NotificationPort.h"

#include "Matching.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace iokit {

namespace {

// Retries after the socket's directory changed: the daemon may have bound
// its socket but not be listening yet.
constexpr int kFirstRetryMs = 5;
// Without a missing socket to watch for, the longest wait between attempts.
constexpr int kLongestRetryMs = 1000;

// What the run-loop source's info pointer leads to. The port owns the source, so a strong
// reference here would form a cycle and keep both alive; the callbacks do nothing once the port is
// gone.
struct SourceInfo {
  std::weak_ptr<PortCore> port;
};

// A reply handed to a handler: none when the request never got one.
template <typename T>
IOReturn answerOf(IOReturn transport, const Frame* frame, T& answer) {
  // Comes first because handlers get a null frame together with a transport error.
  if (transport != kIOReturnSuccess) return transport;
  return frame ? iokit::answerOf(*frame, answer) : kIOReturnIPCError;
}

// Drops the notifications gone and, when given, `n`.
template <typename T>
void prune(std::vector<std::weak_ptr<T>>& list, const T* n = nullptr) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [n](const auto& w) { return w.expired() || (n && w.lock().get() == n); }),
             list.end());
}

}  // namespace

// Takes over the caller's reference to the service: it is queued, or released when the
// notification no longer accepts any. True means that a callback is now due. If three services
// arrive while armed, only the first returns true, and that one callback covers all three.
bool MatchingNotification::deliver(io_object_t service) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!accepting()) {
    hold.unlock();
    Table::shared().release(service);
    return false;
  }
  entries_.push_back(service);
  bool due = armed_;
  armed_ = false;
  return due;
}

bool MatchingNotification::released() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !accepting();
}

void MatchingNotification::lastRelease() {
  Iterator::lastRelease();
  if (auto core = port.lock()) core->forget(this);
}

// The flag is set before forget(), so a delivery already queued skips its callback. The last
// release pays back the IOObjectRetain made in IOServiceAddInterestNotification.
void InterestNotification::lastRelease() {
  released = true;
  if (auto core = port.lock()) core->forget(this);
  Table::shared().release(service);
}

PortCore::PortCore() = default;

std::shared_ptr<PortCore> PortCore::create() {
  std::shared_ptr<PortCore> core(new PortCore);
  core->stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  core->inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // Only the stop descriptor is required. Without inotify, waitForDaemon falls back on timed
  // retries.
  if (core->stopFd_ < 0) return nullptr;

  CFRunLoopSourceContext context{};
  context.info = new SourceInfo{core};
  context.release = releaseInfo;
  context.schedule = scheduleSource;
  context.cancel = cancelSource;
  context.perform = performSource;
  core->source_ = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  if (!core->source_) {
    // A source that was created frees its info through the release callback; here none exists, so
    // it is freed by hand.
    releaseInfo(context.info);
    return nullptr;
  }

  // Connecting here, not in the reader, lets the first matching request of
  // the caller see the services present now.
  auto link = std::make_unique<Link>();
  // install() needs no lock here, as no other thread knows the port until the next line.
  if (link->connect() == kIOReturnSuccess) core->install(std::move(link));
  // The thread holds a plain pointer and no reference, so destroy() must join it before the last
  // reference to the port goes.
  core->reader_ = std::thread([raw = core.get()] { raw->run(); });
  return core;
}

PortCore::~PortCore() {
  if (stopFd_ >= 0) ::close(stopFd_);
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

// Stops the reader first and only then takes the state apart. The steps up to the join must keep
// this order.
void PortCore::destroy() {
  // The reader polls this descriptor but never reads it, so once written it stays readable and
  // ends each later poll at once.
  uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    // Ends a receive in progress. The descriptor is shut down and not closed, because the reader
    // may still be using it until it is joined.
    if (link_) ::shutdown(link_->fd(), SHUT_RDWR);
  }
  // mutex_ must be free here: the reader may need it to reach its return.
  if (reader_.joinable()) reader_.join();
  CFRunLoopSourceInvalidate(source_);
  CFRelease(source_);

  std::deque<Delivery> dropped;  // freed after the lock is let go
  std::lock_guard<std::mutex> hold(mutex_);
  // Wakes the threads still in wait(). Given an error, the handlers send no request of their own,
  // so pending_ does not change under this loop.
  for (auto& [id, handler] : pending_) handler(kIOReturnAborted, nullptr);
  pending_.clear();
  subscriptions_.clear();
  link_.reset();
  dropped.swap(deliveries_);
}

// ---- the reader thread

void PortCore::run() {
  // Without a link the reader waits for a daemon; with one it sleeps until a frame or the stop
  // signal comes, applies what has arrived and then signals the run loops.
  for (;;) {
    Link* link;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stopping_) return;
      link = link_.get();
    }
    if (!link) {
      if (!waitForDaemon()) return;
      continue;
    }
    pollfd fds[2] = {{link->fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    // An interrupted poll leaves revents at the zeros set above, so it also lands here and the
    // wait starts over.
    if (!fds[0].revents) continue;
    // Only this thread receives or drops the link, so it reads unlocked.
    Frame frame;
    // One receive may buffer several frames, and poll would not report those already taken from
    // the socket, so they are all handled before the next wait. After lost() link_ is null, which
    // ends the loop before the stale pointer is used.
    do {
      IOReturn r = link->receive(frame);
      std::unique_lock<std::mutex> hold(mutex_);
      if (r == kIOReturnSuccess) {
        dispatch(frame);
      } else {
        lost();
      }
    } while (link_ && link->hasFrame());
    // Called once for the whole batch and without the lock, which signal() takes itself.
    signal();
  }
}

// Watches the directory, since the socket itself may not exist yet. False when the directory is
// missing too; waitForDaemon then asks again on its next round.
bool PortCore::watchDirectory() {
  if (inotifyFd_ < 0) return false;
  std::string path = wire::socketPath();
  // For "/a/b/sock" this gives "/a/b/". Without a slash, npos + 1 wraps to 0 and leaves an empty
  // string, which becomes the current directory.
  std::string dir = path.substr(0, path.find_last_of('/') + 1);
  if (dir.empty()) dir = ".";
  return inotify_add_watch(inotifyFd_, dir.c_str(),
                           IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
}

// Returns true with a link installed, or false when the port is stopping or poll fails, which ends
// the reader.
bool PortCore::waitForDaemon() {
  bool watching = false;
  int delay = kFirstRetryMs;
  for (;;) {
    auto link = std::make_unique<Link>();
    if (link->connect() == kIOReturnSuccess) {
      std::lock_guard<std::mutex> hold(mutex_);
      // The port may have begun to stop during connect(). destroy() could not shut this link down,
      // as link_ did not hold it yet.
      if (stopping_) return false;
      install(std::move(link));
      return true;
    }
    // The watch is set before the lstat below. A socket created earlier is seen by lstat and one
    // created later raises an event, so the endless wait cannot miss it.
    if (!watching) watching = watchDirectory();
    // A watched directory tells when a missing socket appears; the short
    // retries after a change cover a socket that is bound before it listens.
    // A socket that is there but refused (a full daemon, say) is retried
    // without end, no less often than kLongestRetryMs.
    struct stat st {};
    bool missing = ::lstat(wire::socketPath().c_str(), &st) != 0 && errno == ENOENT;
    // With no events the delays run 5, 10, 20 and so on to 320 ms. The next, 640, is above 500, so
    // a watched and missing socket is then waited for without limit. Otherwise the delay grows to
    // 1000 ms and stays there.
    int timeout = watching && missing && delay > kLongestRetryMs / 2 ? -1 : std::min(delay, kLongestRetryMs);
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    int ready = ::poll(fds, inotifyFd_ >= 0 ? 2 : 1, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (fds[0].revents) return false;
    if (ready > 0 && fds[1].revents) {
      alignas(inotify_event) char events[4096];
      ssize_t n;
      // Read until nothing is left, or the next poll would return at once for old events.
      while ((n = ::read(inotifyFd_, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + at);
          // The kernel has dropped the watch, for instance because the directory was deleted. The
          // next round sets a new one.
          if (e->mask & IN_IGNORED) watching = false;
          // Records vary in length: a name of e->len bytes follows each header.
          at += static_cast<ssize_t>(sizeof *e + e->len);
        }
      }
      delay = kFirstRetryMs;
    } else {
      delay = std::min(delay * 2, kLongestRetryMs);
    }
  }
}

// Called with the lock held.
void PortCore::install(std::unique_ptr<Link> link) {
  link_ = std::move(link);
  instance_ = link_->instance();
  prune(matchings_);
  // Matching notifications outlive a daemon run and subscribe again, with no thread waiting for
  // the answer. Interest notifications are not renewed, since their service ended with its run.
  for (const auto& w : matchings_)
    if (auto n = w.lock()) subscribe(n, nullptr);
}

// Called with the lock held: the daemon went away, and with it every service.
void PortCore::lost() {
  link_.reset();
  // Moved out first, so the walk does not depend on what happens to pending_ meanwhile.
  auto failed = std::move(pending_);
  pending_.clear();
  for (auto& [id, handler] : failed) handler(kIOReturnNotResponding, nullptr);
  subscriptions_.clear();
  for (const auto& w : matchings_) {
    auto n = w.lock();
    if (!n) continue;
    // The numbers belonged to the run that ended. With 0 here, forget() will not release a number
    // that a later run gave to another subscription.
    n->subscription = n->tracker = 0;
    // Filled only for terminate notifications. Each service still in it is reported as terminated,
    // named under the old run, because instance_ changes only at the next install().
    auto alive = std::move(n->alive);
    n->alive.clear();
    for (uint32_t id : alive) deliverTo(*n, n, id);
  }
  for (const auto& w : interests_)
    if (auto n = w.lock()) n->subscription = 0;
}

// Called with the lock held.
void PortCore::dispatch(const Frame& frame) {
  if (frame.header.type & wire::kReply) {
    auto waiting = pending_.find(frame.header.id);
    if (waiting == pending_.end()) return;
    // Taken out of the map before it runs, because a handler may call request(), which adds to
    // pending_.
    Handler handler = std::move(waiting->second);
    pending_.erase(waiting);
    handler(kIOReturnSuccess, &frame);
    return;
  }
  if (frame.header.type == static_cast<uint16_t>(wire::Type::ServiceEvent)) {
    wire::ServiceEventMessage event{};
    if (!wire::readRecord(frame.body.data(), frame.body.size(), event)) return;
    auto sub = subscriptions_.find(event.subscription);
    // An event may still arrive for a subscription just released; it finds no entry and is
    // dropped.
    if (sub == subscriptions_.end()) return;
    auto n = sub->second.matching.lock();
    if (!n) return;
    // A tracker only keeps the list of living services and causes no callback. If service 7 is
    // published, it enters alive; its terminate event later removes and delivers it, and if the
    // daemon goes first, lost() delivers it instead.
    if (sub->second.tracker) {
      if (event.event == wire::Event::Publish) n->alive.insert(event.service);
    } else if (event.event == n->event) {
      n->alive.erase(event.service);
      deliverTo(*n, n, event.service);
    }
    return;
  }
  if (frame.header.type == static_cast<uint16_t>(wire::Type::InterestEvent)) {
    wire::InterestEventMessage event{};
    // The argument may be cut to its size; what is missing stays zero.
    if (frame.body.size() < offsetof(wire::InterestEventMessage, arg)) return;
    std::memcpy(&event, frame.body.data(), std::min(frame.body.size(), sizeof event));
    auto sub = subscriptions_.find(event.subscription);
    if (sub == subscriptions_.end()) return;
    auto n = sub->second.interest.lock();
    if (!n) return;
    Delivery d;
    d.interest = n;
    d.messageType = event.messageType;
    // Cut to the most an event carries, so a larger claimed size cannot take the copy past
    // event.arg.
    d.argSize = std::min<uint32_t>(event.argSize, wire::kMaxInterestArg);
    std::memcpy(d.arg.data(), event.arg, d.argSize);
    deliveries_.push_back(std::move(d));
    signalDue_ = true;
  }
}

// Called with the lock held.
void PortCore::deliverTo(MatchingNotification& n, const std::shared_ptr<MatchingNotification>& keep,
                         uint32_t serviceId) {
  // False needs no new entry: either the notification is released, or the service has joined
  // others in the iterator that a callback already covers.
  if (!n.deliver(Table::shared().service(instance_, serviceId))) return;
  Delivery d;
  // Keeps the notification alive until perform() has dealt with it.
  d.matching = keep;
  deliveries_.push_back(std::move(d));
  signalDue_ = true;
}

// Called with the lock held. A terminate notification also follows the
// publications of its services, to know what ends if the daemon goes.
void PortCore::subscribe(const std::shared_ptr<MatchingNotification>& n,
                         const std::shared_ptr<Completion>& completion) {
  // The handlers hold the notification weakly, as the client may release it before the answer
  // comes.
  std::weak_ptr<MatchingNotification> weak = n;
  // Keeps the first error and wakes the waiting thread only after the last reply, so a later
  // success cannot hide an earlier failure.
  auto finish = [this, completion](IOReturn r, bool last) {
    if (!completion) return;
    if (r != kIOReturnSuccess && completion->result == kIOReturnSuccess) completion->result = r;
    if (last) {
      completion->done = true;
      answered_.notify_all();
    }
  };
  auto handler = [this, weak, finish](bool tracker, bool last) {
    return [this, weak, finish, tracker, last](IOReturn transport, const Frame* frame) {
      wire::SubscribeReply reply{};
      IOReturn r = answerOf(transport, frame, reply);
      if (r == kIOReturnSuccess &&
          frame->body.size() != sizeof reply + size_t{reply.count} * sizeof(uint32_t))
        r = kIOReturnIPCError;
      auto n = weak.lock();
      // The client released the notification while the request was under way. forget() had no
      // number to release then, so the new subscription is given back here.
      if (r == kIOReturnSuccess && (!n || n->released())) {
        releaseSubscription(reply.subscription);
      } else if (r == kIOReturnSuccess) {
        subscriptions_[reply.subscription] = Subscription{weak, {}, tracker};
        (tracker ? n->tracker : n->subscription) = reply.subscription;
        // The reply lists services as well: a tracker notes them as alive, the primary
        // subscription delivers them as if they had just been reported.
        for (uint32_t i = 0; i < reply.count; ++i) {
          uint32_t id;
          std::memcpy(&id, frame->body.data() + sizeof reply + i * sizeof id, sizeof id);
          if (tracker) {
            n->alive.insert(id);
          } else {
            deliverTo(*n, n, id);
          }
        }
      }
      finish(r, last);
    };
  };
  bool terminate = n->event == wire::Event::Terminate;
  wire::SubscribeRequest primary{n->event, n->criteria};
  // A publish notification needs this one answer; a terminate notification is complete only after
  // the tracker's answer below.
  request(wire::Type::Subscribe, &primary, sizeof primary, handler(false, !terminate));
  if (terminate) {
    wire::SubscribeRequest tracker{wire::Event::Publish, n->criteria};
    request(wire::Type::Subscribe, &tracker, sizeof tracker, handler(true, true));
  }
}

// Called with the lock held; the handler runs under it too, on the reader
// (or at once, when the request cannot be sent).
void PortCore::request(wire::Type type, const void* body, size_t size, Handler handler) {
  uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  if (!link_) {
    handler(kIOReturnNotResponding, nullptr);
    return;
  }
  pending_.emplace(id, std::move(handler));
  // A failed send shows as the end of the link on the reader, which then
  // fails every pending request.
  (void)link_->send(static_cast<uint16_t>(type), id, body, size);
}

// Called with the lock held. 0 means there is no subscription and does nothing, so callers need
// not check. The entry goes before the daemon confirms, and the answer is ignored.
void PortCore::releaseSubscription(uint32_t subscription) {
  if (subscription == 0) return;
  subscriptions_.erase(subscription);
  wire::ReleaseRequest release{subscription};
  request(wire::Type::Release, &release, sizeof release, [](IOReturn, const Frame*) {});
}

IOReturn PortCore::wait(std::unique_lock<std::mutex>& hold,
                        const std::shared_ptr<Completion>& completion) {
  // The wait lets go of the lock, without which the reader could not handle the reply. The
  // completion is shared, so a reply that comes after the timeout still writes to a living object.
  if (!answered_.wait_for(hold, std::chrono::milliseconds(kReplyTimeoutMs),
                          [&] { return completion->done; }))
    return kIOReturnNotResponding;
  return completion->result;
}

// ---- requests from the client's threads

IOReturn PortCore::addMatching(const std::shared_ptr<MatchingNotification>& n) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stopping_) return kIOReturnNoResources;
  // Listed before the link is tested: without a daemon the call succeeds, and install() subscribes
  // the notification when one comes.
  matchings_.push_back(n);
  if (!link_) return kIOReturnSuccess;
  auto completion = std::make_shared<Completion>();
  subscribe(n, completion);
  IOReturn r = wait(hold, completion);
  // A daemon that went meanwhile is no error: the reader subscribes again
  // when one comes.
  return r == kIOReturnNotResponding ? kIOReturnSuccess : r;
}

IOReturn PortCore::addInterest(const std::shared_ptr<InterestNotification>& n) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (stopping_) return kIOReturnNoResources;
  // Service ids hold only within one daemon run, so a service from an earlier run counts as gone.
  if (!link_ || instance_ != n->instance) return kIOReturnNoDevice;
  auto completion = std::make_shared<Completion>();
  std::weak_ptr<InterestNotification> weak = n;
  wire::SubscribeInterestRequest request{n->serviceId};
  this->request(wire::Type::SubscribeInterest, &request, sizeof request,
                [this, weak, completion](IOReturn transport, const Frame* frame) {
                  wire::SubscribeInterestReply reply{};
                  IOReturn r = answerOf(transport, frame, reply);
                  auto n = weak.lock();
                  if (r == kIOReturnSuccess && (!n || n->released)) {
                    releaseSubscription(reply.subscription);
                  } else if (r == kIOReturnSuccess) {
                    subscriptions_[reply.subscription] = Subscription{{}, weak, false};
                    n->subscription = reply.subscription;
                  }
                  completion->result = r;
                  completion->done = true;
                  answered_.notify_all();
                });
  IOReturn r = wait(hold, completion);
  // Listed only once subscribed, so that lost() can clear its number.
  if (r == kIOReturnSuccess) interests_.push_back(n);
  return r;
}

// Also drops expired entries from the list. A subscribe reply still on its way is handled by its
// own handler, which gives the subscription back.
void PortCore::forget(MatchingNotification* n) {
  std::lock_guard<std::mutex> hold(mutex_);
  prune(matchings_, n);
  releaseSubscription(n->subscription);
  releaseSubscription(n->tracker);
  n->subscription = n->tracker = 0;
  n->alive.clear();
}

void PortCore::forget(InterestNotification* n) {
  std::lock_guard<std::mutex> hold(mutex_);
  prune(interests_, n);
  releaseSubscription(n->subscription);
  n->subscription = 0;
}

// ---- the run-loop side

void PortCore::signal() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!signalDue_) return;
    // Cleared before signalling, so a delivery queued from here on asks for a signal of its own.
    signalDue_ = false;
  }
  // Signalling only marks the source as ready; a sleeping run loop must also be woken. Neither is
  // done under a lock.
  CFRunLoopSourceSignal(source_);
  std::vector<CFRunLoopRef> loops;
  {
    std::lock_guard<std::mutex> hold(loopsMutex_);
    loops = loops_;
  }
  for (CFRunLoopRef rl : loops) CFRunLoopWakeUp(rl);
}

void PortCore::perform() {
  std::deque<Delivery> batch;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The whole queue is taken at once so the callbacks run without the lock. They may add or
    // release notifications, which takes mutex_ again and would otherwise deadlock.
    batch.swap(deliveries_);
  }
  for (const Delivery& d : batch) {
    if (d.matching) {
      // Asked for each delivery, since an earlier callback of the same batch may have released
      // this notification.
      if (d.matching->callback && !d.matching->released())
        d.matching->callback(d.matching->refCon, d.matching->name);
    } else if (d.interest->callback && !d.interest->released) {
      // The argument lives in the batch, so the pointer is good only during the callback. Without
      // an argument it is null.
      d.interest->callback(d.interest->refCon, d.interest->service, d.messageType,
                           d.argSize ? const_cast<uint32_t*>(d.arg.data()) : nullptr);
    }
  }
}

void PortCore::scheduleSource(void* info, CFRunLoopRef rl, CFStringRef) {
  auto core = static_cast<SourceInfo*>(info)->port.lock();
  if (!core) return;
  std::lock_guard<std::mutex> hold(core->loopsMutex_);
  // Called for each mode the source is added to, so the same run loop may be listed more than
  // once.
  core->loops_.push_back(rl);
}

void PortCore::cancelSource(void* info, CFRunLoopRef rl, CFStringRef) {
  auto core = static_cast<SourceInfo*>(info)->port.lock();
  if (!core) return;
  std::lock_guard<std::mutex> hold(core->loopsMutex_);
  // Removes a single entry: a loop that holds the source in two modes stays listed until the
  // second is cancelled.
  auto at = std::find(core->loops_.begin(), core->loops_.end(), rl);
  if (at != core->loops_.end()) core->loops_.erase(at);
}

void PortCore::performSource(void* info) {
  // The local reference keeps the port alive through perform(), even if a callback destroys the
  // port.
  if (auto core = static_cast<SourceInfo*>(info)->port.lock()) core->perform();
}

void PortCore::releaseInfo(const void* info) { delete static_cast<const SourceInfo*>(info); }

}  // namespace iokit

// ---- the platform's functions

using namespace iokit;

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
  auto core = PortCore::create();
  return core ? new IONotificationPort{std::move(core)} : nullptr;
}

// The source stays the port's own: no reference is added, and destroy() invalidates and releases
// it.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
  return notify ? notify->core->source() : nullptr;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
  if (!notify) return;
  // Called outright because dropping the reference does not stop the reader. Notifications that
  // outlive the port hold it weakly and find it gone.
  notify->core->destroy();
  delete notify;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType,
                                               CFDictionaryRef matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
  wire::MatchSpec criteria;
  IOReturn r = matchSpecFromDictionary(matching, criteria);
  // The dictionary is consumed on each path, as in IOServiceGetMatchingServices, so this comes
  // before the argument checks.
  if (matching) CFRelease(matching);
  if (!notifyPort || !notificationType || !notification) return kIOReturnBadArgument;
  *notification = 0;
  if (r != kIOReturnSuccess) return r;
  wire::Event event;
  if (std::strcmp(notificationType, kIOPublishNotification) == 0) {
    event = wire::Event::Publish;
  } else if (std::strcmp(notificationType, kIOTerminatedNotification) == 0) {
    event = wire::Event::Terminate;
  } else {
    return kIOReturnUnsupported;
  }
  auto n = std::make_shared<MatchingNotification>(notifyPort->core, event, criteria, callback, refCon);
  // Named before it is subscribed, because the first reply may already queue a callback that
  // passes this name.
  n->name = Table::shared().add(n);
  r = notifyPort->core->addMatching(n);
  if (r != kIOReturnSuccess) {
    Table::shared().release(n->name);
    return r;
  }
  *notification = n->name;
  return kIOReturnSuccess;
}

kern_return_t IOServiceAddInterestNotification(IONotificationPortRef notifyPort,
                                               io_service_t service, const io_name_t interestType,
                                               IOServiceInterestCallback callback, void* refCon,
                                               io_object_t* notification) {
  if (!notifyPort || !interestType || !notification) return kIOReturnBadArgument;
  *notification = 0;
  if (std::strcmp(interestType, kIOGeneralInterest) != 0) return kIOReturnUnsupported;
  auto target = Table::shared().findAs<Service>(service);
  if (!target) return kIOReturnBadArgument;
  // The notification keeps a reference of its own, so the service name it hands to the callback
  // stays valid. It is paid back in lastRelease(), or below on failure.
  IOObjectRetain(service);
  auto n = std::make_shared<InterestNotification>(notifyPort->core, service, target->instance,
                                                  target->id, callback, refCon);
  IOReturn r = notifyPort->core->addInterest(n);
  if (r != kIOReturnSuccess) {
    // No name was given out yet, so lastRelease() will not run and its work is done here. A reply
    // that comes late then gives its subscription back.
    n->released = true;
    Table::shared().release(service);
    return r;
  }
  *notification = Table::shared().add(n);
  return kIOReturnSuccess;
}
