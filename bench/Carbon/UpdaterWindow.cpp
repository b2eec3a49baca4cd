#include "UpdaterWindow.h"

#include <fstream>
#include <sstream>

#include "Model.h"

WindowRef updaterWindow() {
  std::ifstream in(CARBON_NIB);
  std::stringstream text;
  text << in.rdbuf();
  std::string xml = text.str();
  auto nib = carbon::parseNib(xml.data(), xml.size(), nullptr);
  if (!nib) return nullptr;
  for (const auto& w : nib->windows)
    if (w.name == "MainWindow") return carbon::createWindow(w);
  return nullptr;
}

CGImageRef logo() {
  CFStringRef path = CFStringCreateWithCString(nullptr, CARBON_LOGO, kCFStringEncodingUTF8);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, path, kCFURLPOSIXPathStyle, false);
  CFRelease(path);
  CGDataProviderRef provider = CGDataProviderCreateWithURL(url);
  CFRelease(url);
  CGImageRef image = provider ? CGImageCreateWithPNGDataProvider(provider, nullptr, true, kCGRenderingIntentDefault) : nullptr;
  CGDataProviderRelease(provider);
  return image;
}

ControlRef find(WindowRef w, OSType signature, SInt32 id) {
  ControlID cid{signature, id};
  ControlRef c = nullptr;
  GetControlByID(w, &cid, &c);
  return c;
}
