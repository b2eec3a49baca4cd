// Stand-in for CFBundle: only the main bundle, found from /proc/self/exe,
// and only resource look-up in its Contents/Resources folder.
#include <CoreFoundation/CFBundle.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Objects.h"

// Works out the resource folder once from the path of the running executable, keeps it in a single
// bundle object, and answers each look-up by joining checked name parts onto that folder and
// testing that the result exists. An executable outside an .app layout still gets a bundle object,
// but look-ups on it return null.
struct CFOpaqueBundle : cfrt::Object {
  explicit CFOpaqueBundle(std::string r) : resources(std::move(r)) {}
  CFTypeID typeID() const override { return CFBundleGetTypeID(); }

  const std::string resources;  // empty: no bundle around the executable
};

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// X.app/Contents/Resources for an executable at X.app/Contents/MacOS/X.
std::string findResources() {
  char exe[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for the line that writes it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  std::string macos = parent(exe);
  std::string contents = parent(macos);
  if (!endsWith(macos, "/Contents/MacOS") || !endsWith(parent(contents), ".app")) return {};
  return contents + "/Resources";
}

// A name or folder that could lead out of the resource folder.
bool climbsOut(const std::string& part, bool mayNest) {
  if (part == "." || part == "..") return true;
  // Only a whole ".." component counts: "a/../b" is refused, while "a..b" passes.
  if (part.rfind("../", 0) == 0 || endsWith(part, "/..") || part.find("/../") != std::string::npos)
    return true;
  // Without mayNest a slash anywhere is refused; with it "en.lproj/sub" passes but "/sub" does
  // not.
  return part.find('/') != std::string::npos && (!mayNest || part[0] == '/');
}

}  // namespace

CFTypeID CFBundleGetTypeID(void) {
  static const CFTypeID id = cfrt::registerType();
  return id;
}

CFBundleRef CFBundleGetMainBundle(void) {
  static CFOpaqueBundle* const main = [] {
    auto* b = new CFOpaqueBundle(findResources());
    // Callers that release the shared bundle must not be able to free it, as the static pointer is
    // handed out again.
    b->makeImmortal();
    return b;
  }();
  return main;
}

CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName,
                                 CFStringRef resourceType, CFStringRef subDirName) {
  if (!bundle || bundle->resources.empty() || !resourceName) return nullptr;
  const std::string& name = cfrt::text(resourceName);
  const std::string& type = cfrt::text(resourceType);
  const std::string& sub = cfrt::text(subDirName);
  if (name.empty() || climbsOut(name, false) || climbsOut(type, false) ||
      (!sub.empty() && climbsOut(sub, true)))
    return nullptr;
  std::string path = bundle->resources;
  if (!sub.empty()) path += "/" + sub;
  path += "/" + name;
  // The type may come with or without its dot: "png" and ".png" both turn "icon" into "icon.png".
  if (!type.empty()) path += (type[0] == '.' ? "" : ".") + type;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return nullptr;
  return cfrt::makeFileURL(path);
}
