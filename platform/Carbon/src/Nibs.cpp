// Stand-in for nib loading: <name>.nib from the main bundle's resources.
// A nib that cannot be used is named on stderr with the reason, once per
// failed call, since the caller only sees an error code.
#include <CoreFoundation/CFRuntime.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include "Model.h"

// Loads a nib from the main bundle and makes the model's objects from it. CreateNibReference reads
// and parses the whole file once and keeps the document in the reference; the menu bar and window
// calls then look up an object by name in it. Both hand copies to the model, so what they made
// stays valid after DisposeNibReference. Failures are written to stderr through complain and
// returned as a status code, except for null arguments, which only return paramErr.
struct OpaqueIBNibRef {
  std::string name;
  carbon::NibDocument document;
};

namespace {

// Gives an empty string for null, and also when the UTF-8 form with its final zero does not fit
// the buffer.
std::string cString(CFStringRef s) {
  char buffer[1024];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return {};
  return buffer;
}

void complain(const std::string& nib, const std::string& why) {
  std::fprintf(stderr, "Carbon: nib %s.nib: %s\n", nib.c_str(), why.c_str());
}

// The file's bytes; why says what was wrong when it is missing, not a regular
// file, unreadable or too large. A FIFO in its place does not block.
bool readResource(CFStringRef name, std::vector<UInt8>& out, std::string& why) {
  CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, CFSTR("nib"), nullptr);
  if (!url) {
    why = "not found in the application bundle";
    return false;
  }
  UInt8 path[4096];
  Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  // The URL came from a Copy function, so it is owned here; it is released before the branches
  // below so that each return is covered.
  CFRelease(url);
  const char* file = reinterpret_cast<const char*>(path);
  if (ok && cfrt::readRegularFile(file, carbon::kNibMaxBytes, out)) return true;
  // Runs only after the read has failed, to find the reason. stat does not open the file, so a
  // FIFO cannot block it. The file may have changed since the read, hence the general answer at
  // the end.
  struct stat st {};
  if (!ok || stat(file, &st) != 0)
    why = "cannot be read";
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (static_cast<std::size_t>(st.st_size) > carbon::kNibMaxBytes)
    why = "the nib is larger than 1 MiB";
  else
    why = "cannot be read";
  return false;
}

enum class Object { None, Window, MenuBar };

Object objectNamed(const std::string& name, const carbon::NibDocument& document) {
  for (const carbon::NibWindow& w : document.windows)
    if (w.name == name) return Object::Window;
  for (const carbon::NibMenuBar& bar : document.menuBars)
    if (bar.name == name) return Object::MenuBar;
  return Object::None;
}

// Called once the caller's own search has failed, so an object found here is of the other kind;
// wantWindow only picks the wording.
OSStatus refuseObject(IBNibRef nib, const std::string& name, bool wantWindow) {
  Object found = objectNamed(name, nib->document);
  const char* why = found == Object::None ? "is not in it"
                    : wantWindow          ? "is a menu bar, not a window"
                                          : "is a window, not a menu bar";
  complain(nib->name, "\"" + name + "\" " + why);
  return found == Object::None ? kIBCarbonRuntimeCantFindObject : kIBCarbonRuntimeObjectNotOfRequestedType;
}

}  // namespace

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef) {
  if (!outNibRef) return paramErr;
  *outNibRef = nullptr;
  // The result is already null at this point, so a caller that ignores the status finds no stale
  // reference after a failure.
  if (!inNibName) return paramErr;
  std::string name = cString(inNibName);
  std::vector<UInt8> bytes;
  std::string why;
  if (!readResource(inNibName, bytes, why)) {
    complain(name, why);
    return kIBCarbonRuntimeCantFindNibFile;
  }
  std::optional<carbon::NibDocument> nib =
      carbon::parseNib(reinterpret_cast<const char*>(bytes.data()), bytes.size(), &why);
  if (!nib) {
    complain(name, why);
    // The same code as for a missing file: only the line on stderr tells a malformed nib from an
    // absent one.
    return kIBCarbonRuntimeCantFindNibFile;
  }
  *outNibRef = new OpaqueIBNibRef{name, std::move(*nib)};
  return noErr;
}

OSStatus SetMenuBarFromNib(IBNibRef inNibRef, CFStringRef inName) {
  if (!inNibRef || !inName) return paramErr;
  std::string name = cString(inName);
  for (const carbon::NibMenuBar& bar : inNibRef->document.menuBars) {
    if (bar.name == name) {
      carbon::setMenuBar(bar);  // the desktop front draws it
      return noErr;
    }
  }
  return refuseObject(inNibRef, name, false);
}

// Each call makes a new window, even for a name used before. It starts hidden, as createWindow
// leaves visible at false, and it is not freed with the nib reference.
OSStatus CreateWindowFromNib(IBNibRef inNibRef, CFStringRef inName, WindowRef* outWindow) {
  if (!outWindow) return paramErr;
  *outWindow = nullptr;
  if (!inNibRef || !inName) return paramErr;
  std::string name = cString(inName);
  for (const carbon::NibWindow& w : inNibRef->document.windows) {
    if (w.name == name) {
      *outWindow = carbon::createWindow(w);
      return noErr;
    }
  }
  return refuseObject(inNibRef, name, true);
}

void DisposeNibReference(IBNibRef inNibRef) { delete inNibRef; }
