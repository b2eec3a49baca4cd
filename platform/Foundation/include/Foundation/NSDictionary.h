// Stand-in for NSDictionary as far as reading a property-list file goes.
// Files are read with libplist, XML or binary. String values become
// NSString, dictionaries NSDictionary; every other kind of value is a plain
// NSObject (present, but answering nothing).
//
// KV30_SYSROOT: when set, absolute paths given to
// dictionaryWithContentsOfFile are looked up below that directory, so that
// a test can supply files that live in system folders on the platform.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>


class NSDictionary : public NSObject {
 public:
  // nil when the file is missing, unreadable, larger than 16 MiB, not a
  // property list, or holds something other than a dictionary at its root.
  static std::shared_ptr<const NSDictionary> dictionaryWithContentsOfFile(
      const std::shared_ptr<const NSString>& path);
  static std::shared_ptr<const NSDictionary> dictionaryWithContentsOfFile(const char* path);
  // dictionaryWithContentsOfFile: for bytes already in memory.
  static std::shared_ptr<const NSDictionary> dictionaryWithPropertyListData(const void* bytes,
                                                                           size_t length);

  // nil for a missing key or a nil key.
  std::shared_ptr<const NSObject> objectForKey(const std::shared_ptr<const NSString>& key) const;
  std::shared_ptr<const NSObject> objectForKey(const char* key) const;
  NSUInteger count() const;

  // For the reader: a dictionary node of a parsed list that `tree` keeps.
  NSDictionary(std::shared_ptr<void> tree, void* node) : mTree(std::move(tree)), mNode(node) {}

 private:
  std::shared_ptr<void> mTree;
  void* mNode;
};
