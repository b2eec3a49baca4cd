// Stand-in for nib loading: <name>.nib from the main bundle's resources.
#include <fstream>

#include "Model.h"

struct OpaqueIBNibRef {
  carbon::NibDocument document;
};

namespace {

std::string cString(CFStringRef s) {
  char buffer[1024];
  if (!s || !CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8)) return {};
  return buffer;
}

// The file's bytes, or nothing when it is missing, unreadable or too large.
bool readResource(CFStringRef name, std::string& out) {
  CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), name, CFSTR("nib"), nullptr);
  if (!url) return false;
  UInt8 path[4096];
  Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
  CFRelease(url);
  if (!ok) return false;
  std::ifstream in(reinterpret_cast<const char*>(path), std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::size_t>(size) > carbon::kNibMaxBytes) return false;
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), size));
}

}  // namespace

OSStatus CreateNibReference(CFStringRef inNibName, IBNibRef* outNibRef) {
  if (!outNibRef) return paramErr;
  *outNibRef = nullptr;
  if (!inNibName) return paramErr;
  std::string bytes;
  if (!readResource(inNibName, bytes)) return kIBCarbonRuntimeCantFindNibFile;
  std::optional<carbon::NibDocument> nib = carbon::parseNib(bytes.data(), bytes.size(), nullptr);
  if (!nib) return kIBCarbonRuntimeCantFindNibFile;
  *outNibRef = new OpaqueIBNibRef{std::move(*nib)};
  return noErr;
}

OSStatus SetMenuBarFromNib(IBNibRef inNibRef, CFStringRef inName) {
  if (!inNibRef || !inName) return paramErr;
  std::string name = cString(inName);
  for (const carbon::NibMenuBar& bar : inNibRef->document.menuBars)
    if (bar.name == name) return noErr;  // kept by the nib; no front draws a menu bar
  for (const carbon::NibWindow& w : inNibRef->document.windows)
    if (w.name == name) return kIBCarbonRuntimeObjectNotOfRequestedType;
  return kIBCarbonRuntimeCantFindObject;
}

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
  for (const carbon::NibMenuBar& bar : inNibRef->document.menuBars)
    if (bar.name == name) return kIBCarbonRuntimeObjectNotOfRequestedType;
  return kIBCarbonRuntimeCantFindObject;
}

void DisposeNibReference(IBNibRef inNibRef) { delete inNibRef; }
