// The registry of services: each with a class chain (most derived first),
// properties, and the device it belongs to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <kv30/Wire.h>

namespace kv30::kernel {

extern const char* const kDriverClass;       // the driver's kernel class
extern const char* const kDriverTigerClass;  // its subclass, which services are made of
extern const char* const kUsbDeviceClass;

struct Service {
  uint32_t id = 0;
  uint32_t device = 0;
  std::vector<std::string> classes;
  std::map<std::string, wire::Property> properties;

  bool conformsTo(const std::string& className) const;
  bool matches(const wire::MatchSpec& criteria) const;  // criteria already checked
};

// Whether the match criteria a peer sent are well formed.
bool validSpec(const wire::MatchSpec& criteria);

class Registry {
 public:
  // Adds a service and returns its id; ids are never reused.
  uint32_t add(uint32_t device, std::vector<std::string> classes, std::map<std::string, wire::Property> props);
  void remove(uint32_t id);
  const Service* find(uint32_t id) const;
  // Ids of the matching services in publication order.
  std::vector<uint32_t> match(const wire::MatchSpec& criteria) const;
  size_t size() const { return services_.size(); }

 private:
  std::map<uint32_t, Service> services_;
  uint32_t nextId_ = 1;
};

wire::Property numberProperty(const char* key, int32_t value);
wire::Property textProperty(const char* key, const std::string& value);

}  // namespace kv30::kernel
