// Reference counts, strings, numbers, dictionaries, URLs and UUIDs: what
// IOKit's matching dictionaries and the bundle code rely on.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// Exercises the CoreFoundation object types one at a time on a single thread, except for this
// first test, which shares a string among four. Ownership is checked through exact retain counts,
// so the tests work on objects they created themselves and release what they hold at the end.
// Equality by content, first shown on strings and numbers, is what the dictionary tests then build
// on when a second, separate key object finds the first one's value.
TEST(CFObject, CountsAreAtomicAcrossThreads) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "shared", kCFStringEncodingASCII);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([s] {
      // Each thread's retains and releases cancel out, 10000 of each, so any count but 1 after the
      // joins means an update was lost. The creator's reference is held throughout, so the count
      // should not reach zero while the threads run.
      for (int i = 0; i < 10000; ++i) {
        CFRetain(s);
        CFRelease(s);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(1, CFGetRetainCount(s));
  CFRelease(s);
}

// Lengths are in UTF-16 units, not bytes: the five bytes of "caf\xC3\xA9" make 4 units, and one
// four-byte character makes 2. The same five bytes are refused as ASCII, since two of them are
// above 127.
TEST(CFString, CreatedOnlyFromTextValidInItsEncoding) {
  struct Case {
    const char* bytes;
    CFStringEncoding encoding;
    bool made;
    CFIndex length;  // UTF-16 units
  } cases[] = {
      {"plain", kCFStringEncodingASCII, true, 5},
      {"", kCFStringEncodingASCII, true, 0},
      {"caf\xC3\xA9", kCFStringEncodingASCII, false, 0},
      {"caf\xC3\xA9", kCFStringEncodingUTF8, true, 4},
      {"\xF0\x9F\x98\x80", kCFStringEncodingUTF8, true, 2},  // outside the BMP: a surrogate pair
      {"\xC3(", kCFStringEncodingUTF8, false, 0},            // broken sequence
      {"\xC0\xAF", kCFStringEncodingUTF8, false, 0},         // overlong
      {"\xED\xA0\x80", kCFStringEncodingUTF8, false, 0},     // surrogate
      {"\xE2\x82", kCFStringEncodingUTF8, false, 0},         // cut short at the end
      {"plain", 0x1234, false, 0},                           // unknown encoding
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, c.bytes, c.encoding);
    ASSERT_EQ(c.made, s != nullptr);
    // A refused text gives null, which must not reach the calls below or CFRelease.
    if (!s) continue;
    EXPECT_EQ(c.length, CFStringGetLength(s));
    char buf[16];
    // Read back as UTF-8 whatever the source encoding; the ASCII rows still match because ASCII
    // text has the same bytes in UTF-8.
    ASSERT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(c.bytes, buf);
    CFRelease(s);
  }
}

TEST(CFString, GetCStringFailsWhenTheTextDoesNotFit) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "caf\xC3\xA9", kCFStringEncodingUTF8);
  // Filled with x so that the empty string after the failed call can only come from the call
  // itself: it leaves a terminated, empty buffer rather than a cut text.
  char buf[8] = "xxxxxxx";
  EXPECT_FALSE(CFStringGetCString(s, buf, 5, kCFStringEncodingUTF8));  // 5 bytes + terminator
  EXPECT_STREQ("", buf);
  EXPECT_TRUE(CFStringGetCString(s, buf, 6, kCFStringEncodingUTF8));
  // Here size is not the trouble, as the buffer has 8 bytes: the last letter has no ASCII form.
  EXPECT_FALSE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingASCII));
  CFRelease(s);
}

TEST(CFString, LiteralsAreSharedAndLiveForever) {
  CFStringRef a = CFSTR("IOProviderClass");
  EXPECT_EQ(a, CFSTR("IOProviderClass"));
  CFIndex count = CFGetRetainCount(a);
  // These releases match no retain. On a counted object they would free it; on a literal the count
  // must stay as it was.
  CFRelease(a);
  CFRelease(a);
  EXPECT_EQ(count, CFGetRetainCount(a));
  CFStringRef made = CFStringCreateWithCString(kCFAllocatorDefault, "IOProviderClass", kCFStringEncodingASCII);
  EXPECT_TRUE(CFEqual(a, made));
  // Equal strings must hash alike, whether literal or created, or a dictionary could miss a key
  // that CFEqual accepts.
  EXPECT_EQ(CFHash(a), CFHash(made));
  CFRelease(made);
}

TEST(CFNumber, KeepsItsValueAndSaysWhenACutLosesIt) {
  SInt32 in = -70000, out32 = 0;
  SInt16 out16 = 0;
  CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &in);
  ASSERT_NE(nullptr, n);
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &out32));
  EXPECT_EQ(in, out32);
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt16Type, &out16));
  // The cut value is stored even though the call returns false: -70000 keeps its low 16 bits and
  // becomes -70000 + 65536 = -4464.
  EXPECT_EQ(SInt16(in), out16);
  EXPECT_EQ(nullptr, CFNumberCreate(kCFAllocatorDefault, 12 /* a float type */, &in));
  SInt64 wide = -70000;
  CFNumberRef same = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &wide);
  // Numbers compare by value, not by the width they were made from; a string with the same digits
  // is still not equal to one.
  EXPECT_TRUE(CFEqual(n, same));
  CFStringRef text = CFSTR("-70000");
  EXPECT_FALSE(CFEqual(n, text));
  CFRelease(same);
  CFRelease(n);
}

namespace {
// Makes a new object with a count of 1 that the caller must release. Retain counts can be checked
// on it, which a literal would not allow.
CFStringRef str(const char* s) { return CFStringCreateWithCString(kCFAllocatorDefault, s, kCFStringEncodingUTF8); }
}  // namespace

TEST(CFDictionary, StringKeysMatchByContentAndReferencesAreKept) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFStringRef key = str("idVendor");
  SInt32 vendor = 0x2E6A, product = 0x0208;
  CFNumberRef v1 = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &vendor);
  CFNumberRef v2 = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &product);
  CFDictionarySetValue(d, key, v1);
  // One reference is the test's own, the other the dictionary's.
  EXPECT_EQ(2, CFGetRetainCount(key));
  EXPECT_EQ(2, CFGetRetainCount(v1));

  // A different object with the same text, so finding v1 through it proves that keys are compared
  // by content.
  CFStringRef sameKey = str("idVendor");
  EXPECT_EQ(v1, CFDictionaryGetValue(d, sameKey));
  EXPECT_EQ(nullptr, CFDictionaryGetValue(d, CFSTR("idProduct")));

  CFDictionarySetValue(d, sameKey, v2);  // replaces, releasing the old value
  EXPECT_EQ(1, CFDictionaryGetCount(d));
  EXPECT_EQ(1, CFGetRetainCount(v1));
  EXPECT_EQ(v2, CFDictionaryGetValue(d, key));

  CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, d);
  CFDictionarySetValue(copy, CFSTR("IOProviderClass"), CFSTR("IOUSBDevice"));
  EXPECT_EQ(1, CFDictionaryGetCount(d));
  EXPECT_EQ(2, CFDictionaryGetCount(copy));
  // The three holders are the test, d and copy: copying the dictionary retains its values.
  EXPECT_EQ(3, CFGetRetainCount(v2));
  const void* keys[2];
  const void* values[2];
  // Both arrays need room for the full count of 2. The checks below also expect pairs in the order
  // they were added, idVendor before IOProviderClass. The pointers are borrowed, so they are not
  // released.
  CFDictionaryGetKeysAndValues(copy, keys, values);
  EXPECT_TRUE(CFEqual(keys[1], CFSTR("IOProviderClass")));
  EXPECT_EQ(values[0], v2);

  CFRelease(copy);
  CFRelease(d);
  EXPECT_EQ(1, CFGetRetainCount(v2));
  EXPECT_EQ(1, CFGetRetainCount(key));
  for (CFTypeRef r : {CFTypeRef(key), CFTypeRef(sameKey), CFTypeRef(v1), CFTypeRef(v2)}) CFRelease(r);
}

TEST(CFDictionary, ReplacingAPairWithItselfKeepsItAlive) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFStringRef k = str("k");
  CFStringRef v = str("v");
  CFDictionarySetValue(d, k, v);
  CFRelease(k);
  CFRelease(v);  // the dictionary holds the only references now
  // The new value must be retained before the old one is released. As they are the same object
  // with a count of 1, the other order would free it and store a dead pointer.
  CFDictionarySetValue(d, k, v);
  char buf[4];
  EXPECT_TRUE(CFStringGetCString(static_cast<CFStringRef>(CFDictionaryGetValue(d, k)), buf, 4,
                                 kCFStringEncodingASCII));
  EXPECT_STREQ("v", buf);
  CFRelease(d);
}

TEST(CFDictionary, WithoutCallBacksKeysArePointers) {
  static int a, b;
  // With null callbacks nothing is retained and keys are compared as addresses, so plain ints will
  // do; treating them as CF objects would read garbage.
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, nullptr, nullptr);
  CFDictionarySetValue(d, &a, &b);
  EXPECT_EQ(&b, CFDictionaryGetValue(d, &a));
  EXPECT_EQ(nullptr, CFDictionaryGetValue(d, &b));
  CFDictionaryRemoveValue(d, &a);
  EXPECT_EQ(0, CFDictionaryGetCount(d));
  CFRelease(d);
}

TEST(CFURL, GivesBackItsPathWhenItFits) {
  CFStringRef path = str("/tmp/some dir/");
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, kCFURLPOSIXPathStyle, true);
  UInt8 buf[32];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf));
  EXPECT_STREQ("/tmp/some dir", reinterpret_cast<char*>(buf));
  // The path without its trailing slash is 13 characters, so it needs 14 bytes with the terminator
  // and must fail at 13.
  EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, buf, 13));
  EXPECT_EQ(nullptr, CFURLCreateWithFileSystemPath(kCFAllocatorDefault, CFSTR(""), kCFURLPOSIXPathStyle, false));
  CFRelease(url);
  CFRelease(path);
}

TEST(CFUUID, OneObjectPerValueAndItsBytesBack) {
  CFUUIDRef a = CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x9d, 0xc7, 0xb7, 0x80, 0x9e, 0xc0, 0x11,
                                               0xd4, 0xa5, 0x4f, 0x00, 0x0a, 0x27, 0x05, 0x28, 0x61);
  CFUUIDRef b = CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x9d, 0xc7, 0xb7, 0x80, 0x9e, 0xc0, 0x11,
                                               0xd4, 0xa5, 0x4f, 0x00, 0x0a, 0x27, 0x05, 0x28, 0x61);
  // Differs from a in the last byte alone, so a comparison that stops early would take them for
  // equal.
  CFUUIDRef c = CFUUIDGetConstantUUIDWithBytes(kCFAllocatorDefault, 0x9d, 0xc7, 0xb7, 0x80, 0x9e, 0xc0, 0x11,
                                               0xd4, 0xa5, 0x4f, 0x00, 0x0a, 0x27, 0x05, 0x28, 0x62);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_FALSE(CFEqual(a, c));
  CFUUIDBytes bytes = CFUUIDGetUUIDBytes(a);
  EXPECT_EQ(0x9d, bytes.byte0);
  EXPECT_EQ(0x11, bytes.byte6);
  EXPECT_EQ(0x61, bytes.byte15);
  CFUUIDRef fromBytes = CFUUIDCreateFromUUIDBytes(kCFAllocatorDefault, bytes);
  // Creating from the bytes of a known value hands back the existing object, not a new one; the
  // reference is still the caller's to release.
  EXPECT_EQ(a, fromBytes);
  CFRelease(fromBytes);
  CFRelease(a);  // a constant outlives careless releases
  bytes = CFUUIDGetUUIDBytes(a);
  EXPECT_EQ(0x61, bytes.byte15);
}
