// Stand-in for NSDictionary's property-list reading, with libplist. The
// whole tree is copied into our own objects at once and libplist's freed.
#include <Foundation/NSDictionary.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr off_t kMaxFileBytes = 16 << 20;
// Deeper dictionaries stay plain objects: nothing we read nests so far.
constexpr int kMaxDepth = 32;

std::string underSysroot(const char* path) {
  const char* root = std::getenv("KV30_SYSROOT");
  if (path[0] == '/' && root && *root) return std::string(root) + path;
  return path;
}

bool readWhole(const std::string& path, std::vector<char>& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n > 0)
        got += static_cast<size_t>(n);
      else
        ok = n < 0 && errno == EINTR;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

struct PropertyListReader {
  static std::shared_ptr<const NSObject> convert(plist_t node, int depth) {
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        std::shared_ptr<const NSObject> s = text ? NSString::stringWithCString(text) : nullptr;
        std::free(text);
        // Text that is not UTF-8 is still an entry, but not a string.
        return s ? s : std::make_shared<const NSObject>();
      }
      case PLIST_DICT:
        if (depth < kMaxDepth) return dictionary(node, depth + 1);
        return std::make_shared<const NSObject>();
      default:
        return std::make_shared<const NSObject>();
    }
  }

  static std::shared_ptr<const NSDictionary> dictionary(plist_t node, int depth) {
    auto dict = std::make_shared<NSDictionary>();
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, it, &key, &value);
      if (!value) {
        std::free(key);
        break;
      }
      if (key) dict->mEntries[key] = convert(value, depth);
      std::free(key);
    }
    std::free(it);
    return dict;
  }
};

std::shared_ptr<const NSDictionary> NSDictionary::dictionaryWithPropertyListData(const void* bytes,
                                                                                 size_t length) {
  if (!bytes || length == 0 || length > static_cast<size_t>(kMaxFileBytes)) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(static_cast<const char*>(bytes), static_cast<uint32_t>(length), &root);
  if (!root) return nullptr;
  std::shared_ptr<const NSDictionary> dict;
  if (plist_get_node_type(root) == PLIST_DICT) dict = PropertyListReader::dictionary(root, 0);
  plist_free(root);
  return dict;
}

std::shared_ptr<const NSDictionary> NSDictionary::dictionaryWithContentsOfFile(const char* path) {
  if (!path || !*path) return nullptr;
  std::vector<char> bytes;
  if (!readWhole(underSysroot(path), bytes)) return nullptr;
  return dictionaryWithPropertyListData(bytes.data(), bytes.size());
}

std::shared_ptr<const NSDictionary> NSDictionary::dictionaryWithContentsOfFile(
    const std::shared_ptr<const NSString>& path) {
  return path ? dictionaryWithContentsOfFile(path->UTF8String()) : nullptr;
}

std::shared_ptr<const NSObject> NSDictionary::objectForKey(const char* key) const {
  if (!key) return nullptr;
  auto it = mEntries.find(key);
  return it == mEntries.end() ? nullptr : it->second;
}

std::shared_ptr<const NSObject> NSDictionary::objectForKey(const std::shared_ptr<const NSString>& key) const {
  return key ? objectForKey(key->UTF8String()) : nullptr;
}
