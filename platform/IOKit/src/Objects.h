// IOKit stand-in: the objects behind io_object_t names. Every name carries
// a count of user references, as a Mach port name does; the same service is
// always handed out under the same name while anyone holds it, so names can
// be compared.
#pragma once

#include <IOKit/IOKitLib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace iokit {

class Object {
 public:
  virtual ~Object() = default;
  // Runs once the name's last user reference is gone, on the releasing
  // thread with no lock of the table held.
  virtual void lastRelease() {}
};

// A service of one daemon run; it is gone for good once that run ends.
struct Service : Object {
  Service(uint32_t instance, uint32_t id) : instance(instance), id(id) {}
  const uint32_t instance;
  const uint32_t id;
};

class Iterator : public Object {
 public:
  // Takes over one reference to each service name.
  void append(io_object_t service);
  io_object_t next();
  void lastRelease() override;

 protected:
  // Called with the iterator's lock held when next() finds it empty.
  virtual void drained() {}
  // False once the iterator is released: nothing more may be appended.
  bool accepting() const { return !released_; }

  std::mutex mutex_;
  std::deque<io_object_t> entries_;

 private:
  bool released_ = false;
};

class Table {
 public:
  static Table& shared();

  // A new name with one reference.
  io_object_t add(std::shared_ptr<Object> object);
  // The name of the service (one more reference), made if nobody holds it.
  io_object_t service(uint32_t instance, uint32_t id);
  std::shared_ptr<Object> find(io_object_t name);
  template <class T>
  std::shared_ptr<T> findAs(io_object_t name) {
    return std::dynamic_pointer_cast<T>(find(name));
  }
  kern_return_t retain(io_object_t name);
  kern_return_t release(io_object_t name);

 private:
  struct Entry {
    std::shared_ptr<Object> object;
    uint32_t refs;
  };
  io_object_t freshName();

  std::mutex mutex_;
  std::unordered_map<io_object_t, Entry> entries_;
  std::map<std::pair<uint32_t, uint32_t>, io_object_t> services_;
  io_object_t last_ = 0x1000;
};

}  // namespace iokit
