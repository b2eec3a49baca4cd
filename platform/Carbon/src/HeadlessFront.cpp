// The headless front: draws nothing, writes every change of a shown
// window's drawn state as one line, and reads commands as lines.
//
// KV30_HEADLESS_OUT  where the state lines go: a file (created 0600 and
//                    appended to) or a FIFO (opened for writing, so a reader
//                    must open it). Unset: the lines are dropped, as they
//                    are once a FIFO's reader has gone.
// KV30_HEADLESS_IN   where command lines come from: a file, read once to its
//                    end, or a FIFO, kept open so writers may come and go.
//                    Unset: no commands.
// Either is refused, with one line on stderr, when it is a file or FIFO that
// belongs to another user or others may write (a device such as a terminal
// or /dev/null is taken as it is); the output also when it is a symbolic
// link (other than /dev/fd/N and the like, the process's own descriptors).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Front.h"
#include "HeadlessFormat.h"

namespace carbon {
namespace {

constexpr std::size_t kMaxLine = 4096;

class HeadlessFront final : public Front {
 public:
  HeadlessFront() {
    openOutput();
    openInput();
    routeSignals(false);
  }

  ~HeadlessFront() override {
    if (in_) {
      CFFileDescriptorInvalidate(in_);  // closes the descriptor, and takes its source off the loop
      CFRelease(in_);
    }
    std::lock_guard<std::mutex> hold(outLock_);
    if (out_ >= 0) close(out_);
  }
  HeadlessFront(const HeadlessFront&) = delete;
  HeadlessFront& operator=(const HeadlessFront&) = delete;

  void windowChanged(WindowRef window) override { write(windowLine(*window)); }
  void controlChanged(WindowRef, const ControlState& control) override { write(controlLine(control)); }
  void redraw() override {}

  void signalled(int signo) override {
    if (signo == SIGWINCH) return;  // routed when a terminal front failed to start
    if (!closeForStop()) dieOfSignal(signo);
  }

 private:
  // Another user's file or FIFO, or one others may write, would let them
  // read what the window shows or press its buttons. A device (a terminal,
  // /dev/null) holds nothing anyone could have planted.
  static const char* untrusted(const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) return nullptr;
    if (st.st_uid != geteuid()) return "belongs to another user";
    if (st.st_mode & S_IWOTH) return "is writable by other users";
    return nullptr;
  }

  // Links to the process's own descriptors, which nobody else can plant.
  static bool namesOwnDescriptor(const char* path) {
    return std::strncmp(path, "/dev/fd/", 8) == 0 || std::strncmp(path, "/proc/self/fd/", 14) == 0 ||
           std::strcmp(path, "/dev/stdout") == 0 || std::strcmp(path, "/dev/stderr") == 0;
  }

  static void refuse(const char* variable, const char* path, const char* why) {
    std::fprintf(stderr, "Carbon: %s %s: %s\n", variable, path, why);
  }

  // Checked before opening (an untrusted FIFO is not even opened) and again
  // on what was opened, in case the path changed hands in between.
  static bool trustedOpen(const char* variable, const char* path, int fd) {
    struct stat st {};
    const char* why = fstat(fd, &st) != 0 ? std::strerror(errno) : untrusted(st);
    if (!why) return true;
    refuse(variable, path, why);
    close(fd);
    return false;
  }

  void openOutput() {
    const char* path = std::getenv("KV30_HEADLESS_OUT");
    if (!path || !*path) return;
    bool own = namesOwnDescriptor(path);
    struct stat st {};
    bool exists = (own ? stat(path, &st) : lstat(path, &st)) == 0;
    if (exists && S_ISLNK(st.st_mode)) return refuse("KV30_HEADLESS_OUT", path, "is a symbolic link");
    if (exists && untrusted(st)) return refuse("KV30_HEADLESS_OUT", path, untrusted(st));
    int follow = own ? 0 : O_NOFOLLOW;
    if (exists && S_ISFIFO(st.st_mode))
      out_ = open(path, O_WRONLY | follow | O_CLOEXEC);
    else
      out_ = open(path, O_WRONLY | O_CREAT | O_APPEND | follow | O_CLOEXEC, 0600);
    if (out_ < 0) std::fprintf(stderr, "Carbon: KV30_HEADLESS_OUT %s: %s\n", path, std::strerror(errno));
    else if (!trustedOpen("KV30_HEADLESS_OUT", path, out_)) out_ = -1;
  }

  void openInput() {
    const char* path = std::getenv("KV30_HEADLESS_IN");
    if (!path || !*path) return;
    struct stat st {};
    bool exists = stat(path, &st) == 0;
    if (exists && untrusted(st)) return refuse("KV30_HEADLESS_IN", path, untrusted(st));
    bool fifo = exists && S_ISFIFO(st.st_mode);
    // Holding the FIFO open for writing too keeps it from reaching end of
    // file each time a writer goes away.
    int fd = open(path, (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "Carbon: KV30_HEADLESS_IN %s: %s\n", path, std::strerror(errno));
      return;
    }
    if (!trustedOpen("KV30_HEADLESS_IN", path, fd)) return;
    CFFileDescriptorContext context{0, this, nullptr, nullptr, nullptr};
    in_ = CFFileDescriptorCreate(kCFAllocatorDefault, fd, true, readInput, &context);
    CFRunLoopSourceRef source = CFFileDescriptorCreateRunLoopSource(kCFAllocatorDefault, in_, 0);
    CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
    CFRelease(source);
    CFFileDescriptorEnableCallBacks(in_, kCFFileDescriptorReadCallBack);
  }

  void write(const std::string& line) {
    std::string text = line + "\n";
    std::lock_guard<std::mutex> hold(outLock_);
    if (out_ < 0) return;
    // A reader that went away (SIGPIPE is ignored) ends the lines, not the
    // program.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = ::write(out_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(out_);
        out_ = -1;
        break;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  static void readInput(CFFileDescriptorRef f, CFOptionFlags, void* info) {
    auto* self = static_cast<HeadlessFront*>(info);
    char buffer[4096];
    for (;;) {
      ssize_t n = read(CFFileDescriptorGetNativeDescriptor(f), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {  // end of a plain file, or an error: no more commands
        self->pending_.clear();
        CFFileDescriptorInvalidate(f);
        return;
      }
      self->take(buffer, static_cast<std::size_t>(n));
    }
    CFFileDescriptorEnableCallBacks(f, kCFFileDescriptorReadCallBack);
  }

  void take(const char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] != '\n') {
        if (pending_.size() < kMaxLine) pending_ += bytes[i];
        else tooLong_ = true;
        continue;
      }
      std::string line;
      line.swap(pending_);
      if (std::exchange(tooLong_, false))
        write("ignored reason=long");
      else
        perform(line);
    }
  }

  void perform(const std::string& line) {
    HeadlessCommand cmd = parseCommandLine(line);
    if (cmd.kind == HeadlessCommand::Nothing) return;
    if (cmd.kind == HeadlessCommand::Bad) {
      write("ignored reason=bad line=" + quoted(line));
      return;
    }
    WindowRef window;
    uint32_t command = cmd.command;
    std::string what;
    const char* refusal = nullptr;
    {
      std::lock_guard<std::mutex> hold(modelLock());
      window = frontWindow();
      if (cmd.kind == HeadlessCommand::Close) what = "close";
      if (cmd.kind == HeadlessCommand::Command) what = "command " + fourCharText(command);
      if (cmd.kind == HeadlessCommand::Press) {
        what = "press " + fourCharText(cmd.signature) + ":" + std::to_string(cmd.id);
        refusal = window ? pressRefusal(window, cmd.signature, cmd.id, command) : nullptr;
      }
      if (!window) refusal = "nowindow";
    }
    if (refusal) {
      write("ignored " + what + " reason=" + refusal);
      return;
    }
    OSStatus status = noErr;
    if (cmd.kind == HeadlessCommand::Close)
      closeWindow(window);
    else
      status = sendCommand(window, command);
    write("ack " + what + " status=" + std::to_string(status));
  }

  int out_ = -1;
  std::mutex outLock_;
  CFFileDescriptorRef in_ = nullptr;
  std::string pending_;
  bool tooLong_ = false;
};

}  // namespace

std::unique_ptr<Front> makeHeadlessFront() { return std::make_unique<HeadlessFront>(); }

}  // namespace carbon
