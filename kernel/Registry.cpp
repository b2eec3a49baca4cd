/*
 * Keeps services by id and finds those that fit a peer's match criteria. Criteria must pass
 * validSpec first, because matching loops over propertyCount and reads the properties as they
 * stand. Registry::match then asks each service in turn, which checks its class chain before its
 * properties. The two property builders fill the same wire form that matching compares.
 */
#include "kernel/Registry.h"

#include <algorithm>
#include <cstring>

namespace kv30::kernel {

const char* const kDriverClass = "ZRKernelDeviceMeriloKV30";
const char* const kDriverTigerClass = "ZRKernelDeviceMeriloKV30Tiger";
const char* const kUsbDeviceClass = "IOUSBDevice";

namespace {

// strnlen stops at the field's end, so a text without a closing zero is still read within bounds.
std::string fieldText(const char* field, size_t n) { return std::string(field, strnlen(field, n)); }

// The kinds must agree first, so the number 5 never equals the text "5". Bytes after a text's
// first zero do not count.
bool sameValue(const wire::Property& a, const wire::Property& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == wire::PropertyKind::Number) return a.number == b.number;
  return fieldText(a.text, sizeof a.text) == fieldText(b.text, sizeof b.text);
}

}  // namespace

bool Service::conformsTo(const std::string& className) const {
  return std::find(classes.begin(), classes.end(), className) != classes.end();
}

bool Service::matches(const wire::MatchSpec& criteria) const {
  if (!conformsTo(fieldText(criteria.className, sizeof criteria.className))) return false;
  // With no properties asked for, the class alone decides. A key the service lacks is a mismatch.
  for (uint32_t i = 0; i < criteria.propertyCount; ++i) {
    const wire::Property& want = criteria.properties[i];
    auto it = properties.find(fieldText(want.key, sizeof want.key));
    if (it == properties.end() || !sameValue(it->second, want)) return false;
  }
  return true;
}

bool validSpec(const wire::MatchSpec& criteria) {
  if (wire::textLength(criteria.className) >= sizeof criteria.className) return false;
  // Must come before the loop, which uses the count to index the array.
  if (criteria.propertyCount > wire::kMaxMatchProperties) return false;
  for (uint32_t i = 0; i < criteria.propertyCount; ++i) {
    const wire::Property& p = criteria.properties[i];
    if (wire::textLength(p.key) >= sizeof p.key) return false;
    // The kind comes from a peer and can hold a value outside the enum.
    if (p.kind != wire::PropertyKind::Number && p.kind != wire::PropertyKind::Text) return false;
    if (p.kind == wire::PropertyKind::Text && wire::textLength(p.text) >= sizeof p.text) return false;
  }
  return true;
}

uint32_t Registry::add(uint32_t device, std::vector<std::string> classes, std::map<std::string, wire::Property> props) {
  Service s;
  s.id = nextId_++;
  s.device = device;
  s.classes = std::move(classes);
  // Goes last because the chain runs from the most derived class to the base.
  s.classes.push_back("IOService");
  s.properties = std::move(props);
  uint32_t id = s.id;
  services_.emplace(id, std::move(s));
  return id;
}

void Registry::remove(uint32_t id) { services_.erase(id); }

const Service* Registry::find(uint32_t id) const {
  auto it = services_.find(id);
  return it == services_.end() ? nullptr : &it->second;
}

std::vector<uint32_t> Registry::match(const wire::MatchSpec& criteria) const {
  std::vector<uint32_t> ids;
  // The map is ordered by id and ids only grow, which gives publication order.
  for (const auto& [id, s] : services_)
    if (s.matches(criteria)) ids.push_back(id);
  return ids;
}

wire::Property numberProperty(const char* key, int32_t value) {
  wire::Property p{};
  wire::setText(p.key, key);
  p.kind = wire::PropertyKind::Number;
  p.number = value;
  return p;
}

wire::Property textProperty(const char* key, const std::string& value) {
  wire::Property p{};
  wire::setText(p.key, key);
  p.kind = wire::PropertyKind::Text;
  wire::setText(p.text, value.c_str());
  return p;
}

}  // namespace kv30::kernel
