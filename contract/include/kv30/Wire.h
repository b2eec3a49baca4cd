// The wire protocol between a kernel (kv30-simd, kv30d) and its clients: the
// IOKit stand-in and the kv30-sim control tool.
//
// Transport. A SOCK_STREAM Unix-domain socket; both ends run on one machine as
// one user, so every number is in the host's byte order. Every message is a
// Header followed by exactly Header::size body bytes (at most kMaxBody). A peer
// that sends a larger size, or a body too short for its type, gets an error
// reply (or, when framing is lost, a closed connection); nothing it sends can
// stop other connections.
//
// Session. The first message on a connection is Hello; anything else first is
// answered with ret::NotReady. After that a client sends requests, each with a
// request id of its choice (non-zero); the daemon answers every request exactly
// once, with type | kReply and the same id, and answers the requests of one
// connection in the order they arrived. Events (ServiceEvent, InterestEvent)
// carry id 0 and may arrive between replies, never inside one; the events of
// one connection arrive in the order the daemon saw the changes. An event that
// a request causes (the termination after a re-enumeration request, say) is
// sent after that request's reply.
//
// So one connection can carry a process's notifications and all of its calls
// at once: the client matches replies to callers by id. Several connections
// work as well; objects (subscriptions, user-client connections) belong to the
// connection that made them and go away with it.
//
// Objects. Services have ids (non-zero, never reused while a daemon runs; a new
// daemon starts again, so a client must forget every id when its connection
// ends: the daemon going away means every service terminated). Subscriptions
// and user-client connections have ids of their own, local to the connection.
//
// Results. Every reply body starts with an int32 result: 0 on success, or one
// of the kernel return codes below, which the client hands on unchanged.
//
// Changes to this protocol are made here, with a dated line in the log below,
// and kProtocolVersion goes up.
//   2026-12-18  version 1.
//   2026-12-19  version 2: a kernel out of connection slots answers the hello
//               with NoResources, then closes, so that a client can say the
//               kernel is full rather than absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv30::wire {

constexpr uint32_t kMagic = 0x4B563353;  // "KV3S"
constexpr uint32_t kProtocolVersion = 2;
constexpr uint32_t kMaxBody = 8192;
constexpr uint32_t kMaxStruct = 4096;     // method structures and USB data
constexpr uint32_t kMaxClassName = 128;   // NUL included
constexpr uint32_t kMaxKey = 32;          // NUL included
constexpr uint32_t kMaxText = 64;         // NUL included
constexpr uint32_t kMaxMatchProperties = 8;
constexpr uint32_t kMaxInterestArg = 64;

// Kernel return codes the daemon answers with (the platform's values).
namespace ret {
constexpr int32_t Success = 0;
constexpr int32_t Error = static_cast<int32_t>(0xE00002BC);
constexpr int32_t NoMemory = static_cast<int32_t>(0xE00002BD);
constexpr int32_t NoResources = static_cast<int32_t>(0xE00002BE);
constexpr int32_t NoDevice = static_cast<int32_t>(0xE00002C0);
constexpr int32_t NotPrivileged = static_cast<int32_t>(0xE00002C1);
constexpr int32_t BadArgument = static_cast<int32_t>(0xE00002C2);
constexpr int32_t BadMessageID = static_cast<int32_t>(0xE00002C6);
constexpr int32_t Unsupported = static_cast<int32_t>(0xE00002C7);
constexpr int32_t NotOpen = static_cast<int32_t>(0xE00002CD);
constexpr int32_t Busy = static_cast<int32_t>(0xE00002D5);
constexpr int32_t NotReady = static_cast<int32_t>(0xE00002D8);
constexpr int32_t MessageTooLarge = static_cast<int32_t>(0xE00002E1);
constexpr int32_t NotFound = static_cast<int32_t>(0xE00002F0);
constexpr int32_t PipeStalled = static_cast<int32_t>(0xE000404F);  // USB request refused by the device
}  // namespace ret

enum class Type : uint16_t {
  Hello = 1,
  Match = 2,              // services matching now
  GetProperty = 3,
  Subscribe = 4,          // publish or terminate of matching services
  SubscribeInterest = 5,  // general-interest messages of one service
  Release = 6,            // drop a subscription
  Open = 7,               // open a user client
  Close = 8,
  CallMethod = 9,         // structure in, structure out
  DeviceRequest = 10,     // USB control request on an "IOUSBDevice" service
  Control = 11,           // the control tool's commands
  ServiceEvent = 0x4001,  // pushed: a subscribed service was published or terminated
  InterestEvent = 0x4002, // pushed: a general-interest message
};
constexpr uint16_t kReply = 0x8000;
constexpr uint16_t kFlagMore = 0x0001;  // Control replies: more frames follow

struct Header {
  uint32_t size;  // body bytes after the header
  uint16_t type;  // Type, | kReply on replies
  uint16_t flags;
  uint32_t id;    // request id, echoed on the reply; 0 on events
};
static_assert(sizeof(Header) == 12, "header is 12 bytes");

// ---- Hello
struct HelloRequest {
  uint32_t magic;    // kMagic
  uint32_t version;  // kProtocolVersion
};
struct HelloReply {
  int32_t result;    // Unsupported on a version mismatch, NoResources when every slot is taken (then it closes)
  uint32_t version;
  uint32_t daemonPid;
  uint32_t instance;  // differs between daemon runs
};

// ---- Matching. A service matches when its class or one of its superclasses
// is className ("ZRKernelDeviceMeriloKV30Tiger" services match
// "ZRKernelDeviceMeriloKV30" too) and it holds every listed property with an
// equal value.
enum class PropertyKind : uint32_t { None = 0, Number = 1, Text = 2 };
struct Property {
  char key[kMaxKey];
  PropertyKind kind;
  int32_t number;        // kind Number
  char text[kMaxText];   // kind Text
};
static_assert(sizeof(Property) == 104, "property is 104 bytes");

struct MatchSpec {
  char className[kMaxClassName];
  uint32_t propertyCount;  // up to kMaxMatchProperties
  Property properties[kMaxMatchProperties];
};

struct MatchRequest {
  MatchSpec criteria;
};
struct MatchReply {
  int32_t result;
  uint32_t count;
  // followed by count uint32 service ids, in publication order
};

// ---- Properties. The key "IOObjectClass" answers the service's class name.
struct GetPropertyRequest {
  uint32_t service;
  char key[kMaxKey];
};
struct GetPropertyReply {
  int32_t result;  // NotFound for an unknown key, NoDevice for a gone service
  Property property;
};

// ---- Subscriptions to publication and termination.
enum class Event : uint32_t { Publish = 1, Terminate = 2 };
struct SubscribeRequest {
  Event event;
  MatchSpec criteria;
};
struct SubscribeReply {
  int32_t result;
  uint32_t subscription;
  uint32_t count;
  // followed by count uint32 ids of the services matching now (Publish only),
  // so that draining them arms the notification as on the platform
};
struct ServiceEventMessage {
  uint32_t subscription;
  Event event;
  uint32_t service;
};

// ---- General interest.
struct SubscribeInterestRequest {
  uint32_t service;
};
struct SubscribeInterestReply {
  int32_t result;
  uint32_t subscription;
};
struct InterestEventMessage {
  uint32_t subscription;
  uint32_t service;
  uint32_t messageType;
  uint32_t argSize;  // up to kMaxInterestArg
  uint8_t arg[kMaxInterestArg];
};

// ---- Release of a subscription (publish, terminate or interest).
struct ReleaseRequest {
  uint32_t subscription;
};
struct ResultReply {
  int32_t result;
};

// ---- User clients.
struct OpenRequest {
  uint32_t service;
  uint32_t type;
};
struct OpenReply {
  int32_t result;
  uint32_t connection;
};
struct CloseRequest {
  uint32_t connection;
};  // answered with ResultReply

struct CallMethodRequest {
  uint32_t connection;
  uint32_t selector;
  uint32_t inSize;       // up to kMaxStruct
  uint32_t outCapacity;  // up to kMaxStruct: the output size the caller announces
  // followed by inSize bytes
};
struct CallMethodReply {
  int32_t result;
  uint32_t outSize;  // at most outCapacity; may be less (a short answer)
  // followed by outSize bytes
};

// ---- USB control request through the device's own interface.
struct DeviceRequestRequest {
  uint32_t service;  // an "IOUSBDevice" service
  uint8_t bmRequestType;
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t wLength;  // up to kMaxStruct
  // followed by wLength bytes when bmRequestType says host-to-device
};
struct DeviceRequestReply {
  int32_t result;
  uint32_t lenDone;
  // followed by lenDone bytes when the request is device-to-host
};

// ---- Control (kv30-sim). The request body is the command's words, each
// NUL-terminated ("plug", "--model", "KV-30", ...). The reply may span frames:
// every frame but the last has kFlagMore; their out bytes are concatenated,
// and the last frame's exitCode and err text are the answer.
struct ControlReply {
  int32_t result;
  int32_t exitCode;  // 0 ok, 1 failure, 2 usage
  uint32_t outSize;
  // followed by outSize bytes for standard output, then the rest of the
  // body as text for standard error
};

static_assert(sizeof(MatchSpec) + sizeof(Event) <= kMaxBody, "subscribe fits a body");

// Appends one framed message to out.
inline void appendFrame(std::vector<uint8_t>& out, uint16_t type, uint32_t id,
                        const void* body, size_t size, uint16_t flags = 0) {
  Header h{static_cast<uint32_t>(size), type, flags, id};
  const auto* hp = reinterpret_cast<const uint8_t*>(&h);
  out.insert(out.end(), hp, hp + sizeof h);
  const auto* bp = static_cast<const uint8_t*>(body);
  if (size) out.insert(out.end(), bp, bp + size);
}

// The one checked way to read a body: copies the fixed record T from its first
// bytes. False, with out unchanged, when the body is shorter than T.
template <typename T>
[[nodiscard]] inline bool readRecord(const void* body, size_t size, T& out) {
  if (size < sizeof out) return false;
  std::memcpy(&out, body, sizeof out);
  return true;
}

// A reply into its record T, which starts with the result. A reply that
// carries an error may be the result word alone: then only out.result is read.
// False when the body is too short for what it must hold.
template <typename T>
[[nodiscard]] inline bool readReply(const std::vector<uint8_t>& body, T& out) {
  static_assert(offsetof(T, result) == 0, "a reply starts with its result");
  if (!readRecord(body.data(), body.size(), out.result)) return false;
  return out.result != ret::Success || readRecord(body.data(), body.size(), out);
}

// Copies a C string into a fixed field, always NUL-terminated.
template <size_t N>
inline void setText(char (&field)[N], const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n >= N) n = N - 1;
  std::memset(field, 0, N);
  if (n) std::memcpy(field, text, n);
}

// Reads a fixed text field that a peer may have left unterminated.
template <size_t N>
inline size_t textLength(const char (&field)[N]) {
  const void* nul = std::memchr(field, 0, N);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : N;
}

}  // namespace kv30::wire
