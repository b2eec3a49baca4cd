/*
 * Loads the window and the logo from the paths in CARBON_NIB and CARBON_LOGO, and looks up
 * controls by signature and id.
 */
#include "UpdaterWindow.h"

#include <fstream>
#include <sstream>

#include <CarbonTesting.h>

WindowRef updaterWindow() {
  std::ifstream in(CARBON_NIB);
  std::stringstream text;
  text << in.rdbuf();
  return carbon_testing::windowFromNib(text.str(), "MainWindow");
}

// The caller owns the image and releases it. Without a provider the result is null, and
// CGDataProviderRelease accepts null.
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
