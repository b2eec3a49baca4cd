// The shape of XML and binary property lists without building them.
// Anything malformed is left to the parser, which refuses it; only what it
// would walk is counted.
#include "PlistShape.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ns {
namespace {

bool startsWith(const unsigned char* at, const unsigned char* end, const char* text) {
  std::size_t n = std::strlen(text);
  return static_cast<std::size_t>(end - at) >= n && std::memcmp(at, text, n) == 0;
}

const unsigned char* skipPast(const unsigned char* at, const unsigned char* end, const char* text) {
  std::size_t n = std::strlen(text);
  for (; static_cast<std::size_t>(end - at) >= n; ++at)
    if (std::memcmp(at, text, n) == 0) return at + n;
  return end;
}

bool isNameEnd(unsigned char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Containers are <array> and <dict>; comments, CDATA, declarations and
// processing instructions hold no elements.
bool xmlDeeperThan(const unsigned char* at, const unsigned char* end, std::size_t limit) {
  std::size_t depth = 0;
  while ((at = static_cast<const unsigned char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at))))) {
    if (startsWith(at, end, "<!--")) {
      at = skipPast(at + 4, end, "-->");
      continue;
    }
    if (startsWith(at, end, "<![CDATA[")) {
      at = skipPast(at + 9, end, "]]>");
      continue;
    }
    bool closing = at + 1 < end && at[1] == '/';
    const unsigned char* name = at + (closing ? 2 : 1);
    const unsigned char* tagEnd =
        static_cast<const unsigned char*>(std::memchr(name, '>', static_cast<std::size_t>(end - name)));
    if (!tagEnd) return false;
    bool container = false;
    for (const char* kind : {"array", "dict"}) {
      std::size_t n = std::strlen(kind);
      if (startsWith(name, end, kind) && name + n < end && isNameEnd(name[n])) container = true;
    }
    if (container && closing) {
      if (depth > 0) --depth;
    } else if (container && tagEnd[-1] != '/' && ++depth > limit) {
      return true;
    }
    at = tagEnd + 1;
  }
  return false;
}

// The binary form: objects found through an offset table, containers
// referring to their members by object number.
class Binary {
 public:
  Binary(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}

  PlistShape shape(std::size_t maxDepth, uint64_t maxObjects) {
    if (length_ < 8 + 32) return PlistShape::Fine;
    const unsigned char* trailer = data_ + length_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    uint64_t count = number(trailer + 8, 8), top = number(trailer + 16, 8), table = number(trailer + 24, 8);
    if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || count == 0 || count > length_ ||
        top >= count || table >= length_ || (length_ - table) / offsetSize_ < count)
      return PlistShape::Fine;
    count_ = count;
    table_ = table;
    return walk(top, maxDepth, maxObjects);
  }

 private:
  static constexpr uint32_t kUnknown = UINT32_MAX - 1;
  static constexpr uint32_t kOnPath = UINT32_MAX;

  static uint64_t number(const unsigned char* at, std::size_t size) {
    uint64_t out = 0;
    for (std::size_t i = 0; i < size; ++i) out = out << 8 | at[i];
    return out;
  }

  // The members of object n when it is an array, a set or a dictionary.
  bool members(uint64_t n, std::vector<uint64_t>& out) const {
    out.clear();
    uint64_t offset = number(data_ + table_ + n * offsetSize_, offsetSize_);
    if (offset >= length_) return false;
    unsigned char marker = data_[offset];
    unsigned kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD) return false;
    uint64_t size = marker & 0x0F;
    std::size_t at = static_cast<std::size_t>(offset) + 1;
    if (size == 0x0F) {
      if (at >= length_ || data_[at] >> 4 != 0x1) return false;
      std::size_t bytes = std::size_t(1) << (data_[at] & 0x0F);
      if (bytes > 8 || length_ - at - 1 < bytes) return false;
      size = number(data_ + at + 1, bytes);
      at += 1 + bytes;
    }
    uint64_t refs = kind == 0xD ? 2 * size : size;
    if (size > length_ || (length_ - at) / refSize_ < refs) return false;
    for (uint64_t i = 0; i < refs; ++i) {
      uint64_t ref = number(data_ + at + i * refSize_, refSize_);
      if (ref < count_) out.push_back(ref);
    }
    return true;
  }

  // Walks the containers under top once each, without recursion, keeping
  // for each its height (containers on its longest chain; anything else
  // counts none) and its expanded size (itself and every member as often as
  // it is referred to, saturating past maxObjects). Stops at the first
  // bound passed; a reference back onto the walked path is a cycle.
  PlistShape walk(uint64_t top, std::size_t maxDepth, uint64_t maxObjects) {
    heights_.assign(static_cast<std::size_t>(count_), kUnknown);
    sizes_.assign(static_cast<std::size_t>(count_), 1);
    struct Frame {
      uint64_t object;
      std::vector<uint64_t> members;
      std::size_t next = 0;
      uint32_t height = 1;
      uint64_t size = 1;
    };
    std::vector<Frame> path;
    auto enter = [&](uint64_t n) {
      Frame f{n, {}, 0, 1, 1};
      if (!members(n, f.members)) {
        heights_[n] = 0;
        return;
      }
      heights_[n] = kOnPath;
      path.push_back(std::move(f));
    };
    auto add = [&](Frame& f, uint64_t child) {
      uint32_t height = heights_[child];
      if (height + 1 > f.height) f.height = height + 1;
      f.size += std::min(sizes_[child], maxObjects + 1);
    };
    enter(top);
    while (!path.empty()) {
      if (path.size() > maxDepth) return PlistShape::TooDeep;
      Frame& f = path.back();
      if (f.size > maxObjects) return PlistShape::TooLarge;
      if (f.next < f.members.size()) {
        uint64_t child = f.members[f.next++];
        if (heights_[child] == kOnPath) return PlistShape::TooDeep;
        if (heights_[child] == kUnknown) enter(child);
        // A container just entered is added when its own walk is done.
        if (heights_[child] != kOnPath) add(f, child);
        continue;
      }
      heights_[f.object] = f.height;
      sizes_[f.object] = f.size;
      uint64_t done = f.object;
      path.pop_back();
      if (heights_[done] > maxDepth) return PlistShape::TooDeep;
      if (!path.empty()) add(path.back(), done);
    }
    return PlistShape::Fine;
  }

  const unsigned char* data_;
  std::size_t length_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  uint64_t count_ = 0;
  uint64_t table_ = 0;
  std::vector<uint32_t> heights_;
  std::vector<uint64_t> sizes_;
};

}  // namespace

PlistShape plistShape(const unsigned char* data, std::size_t length, std::size_t maxDepth, uint64_t maxObjects) {
  if (!data) return PlistShape::Fine;
  if (length >= 8 && std::memcmp(data, "bplist00", 8) == 0) return Binary(data, length).shape(maxDepth, maxObjects);
  return xmlDeeperThan(data, data + length, maxDepth) ? PlistShape::TooDeep : PlistShape::Fine;
}

}  // namespace ns
