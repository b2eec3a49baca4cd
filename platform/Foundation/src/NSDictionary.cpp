// Stand-in for NSDictionary's property-list reading, with libplist. The
// parsed list is kept and values are made as they are asked for: walking
// the keys ourselves would go through libplist calls that abort the
// process on a key with a NUL inside, which any binary list can hold.
#include <CoreFoundation/CFRuntime.h>
#include <Foundation/NSDictionary.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PlistShape.h"

namespace {

constexpr size_t kMaxFileBytes = 16 << 20;
// libplist recurses once per level when it frees a list.
constexpr size_t kMaxNesting = 512;
// libplist copies a shared object each time it is referred to; far more
// than any driver's list holds, far less than a start-up can afford.
constexpr uint64_t kMaxObjects = 65536;

std::string underSysroot(const char* path) {
  const char* root = std::getenv("KV30_SYSROOT");
  if (path[0] == '/' && root && *root) return std::string(root) + path;
  return path;
}

std::shared_ptr<const NSObject> makeString(plist_t node) {
  // Not plist_get_string_val: it aborts on a string with a NUL inside.
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  std::shared_ptr<const NSObject> s;
  if (text && std::memchr(text, '\0', length) == nullptr) s = NSString::stringWithCString(text);
  // Text that is not UTF-8 is still an entry, but not a string.
  return s ? s : std::make_shared<const NSObject>();
}

}  // namespace

std::shared_ptr<const NSDictionary> NSDictionary::dictionaryWithPropertyListData(const void* bytes,
                                                                                 size_t length) {
  if (!bytes || length == 0 || length > kMaxFileBytes) return nullptr;
  switch (ns::plistShape(static_cast<const unsigned char*>(bytes), length, kMaxNesting, kMaxObjects)) {
    case ns::PlistShape::Fine: break;
    case ns::PlistShape::TooDeep:
      std::fprintf(stderr, "Foundation: property list nested deeper than %zu levels, not read\n", kMaxNesting);
      return nullptr;
    case ns::PlistShape::TooLarge:
      std::fprintf(stderr, "Foundation: property list expands to more than %llu objects, not read\n",
                   static_cast<unsigned long long>(kMaxObjects));
      return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &root);
  if (!root) return nullptr;
  std::shared_ptr<void> tree(root, plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return nullptr;
  return std::make_shared<const NSDictionary>(tree, root);
}

std::shared_ptr<const NSDictionary> NSDictionary::dictionaryWithContentsOfFile(const char* path) {
  if (!path || !*path) return nullptr;
  std::vector<UInt8> bytes;
  if (!cfrt::readRegularFile(underSysroot(path).c_str(), kMaxFileBytes, bytes)) return nullptr;
  return dictionaryWithPropertyListData(bytes.data(), bytes.size());
}

std::shared_ptr<const NSDictionary> NSDictionary::dictionaryWithContentsOfFile(
    const std::shared_ptr<const NSString>& path) {
  return path ? dictionaryWithContentsOfFile(path->UTF8String()) : nullptr;
}

std::shared_ptr<const NSObject> NSDictionary::objectForKey(const char* key) const {
  if (!key) return nullptr;
  plist_t item = plist_dict_get_item(mNode, key);
  if (!item) return nullptr;
  switch (plist_get_node_type(item)) {
    case PLIST_STRING: return makeString(item);
    case PLIST_DICT: return std::make_shared<const NSDictionary>(mTree, item);
    default: return std::make_shared<const NSObject>();
  }
}

std::shared_ptr<const NSObject> NSDictionary::objectForKey(const std::shared_ptr<const NSString>& key) const {
  return key ? objectForKey(key->UTF8String()) : nullptr;
}

NSUInteger NSDictionary::count() const { return plist_dict_get_size(mNode); }
