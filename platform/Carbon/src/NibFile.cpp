// Reads this toolkit's nib format with tinyxml2. Strict on purpose: an
// unknown element or attribute, a value out of range or a duplicate name
// or control ID rejects the whole nib, so typos show at once.
#include "NibFile.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace carbon {
namespace {

// Turns the bytes of a nib into a NibDocument, or into the reason it was refused. parseNib checks
// the size, lets tinyxml2 build the element tree and passes it to readDocument, which descends
// through the readers for windows, controls, menu bars and items. Those readers check attribute
// names before they read values through the small helpers. Whatever goes wrong on the way down is
// thrown as a Failure and caught in parseNib, so a caller gets a whole document or none.
struct Failure {
  std::string why;
};

constexpr int kMaxCoordinate = 100000;

// In the order of ControlKind: kindOf casts an index into this table to the enum, and
// controlKindName indexes it by the enum. "progress" at index 2 is ProgressBar, so a new kind
// needs the same place in both.
const char* const kKindNames[] = {"text", "push", "progress", "popup", "image"};

// Names are compared exactly, case included. Without this check a misspelt optional attribute
// would go unnoticed and its default would be used.
void checkAttributes(const tinyxml2::XMLElement* e, std::initializer_list<const char*> allowed) {
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    bool known = std::any_of(allowed.begin(), allowed.end(),
                             [&](const char* n) { return std::strcmp(n, a->Name()) == 0; });
    if (!known) throw Failure{std::string("unknown attribute ") + a->Name() + " on <" + e->Name() + ">"};
  }
}

const char* required(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  if (!v) throw Failure{std::string("<") + e->Name() + "> needs " + name};
  return v;
}

// The fallback is returned as it is, without a check against lo..hi, and a missing attribute is no
// failure here. An attribute that must be present has to be checked by the caller.
long number(const tinyxml2::XMLElement* e, const char* name, long lo, long hi, long fallback) {
  const char* v = e->Attribute(name);
  if (!v) return fallback;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // end == v catches text without digits, *end catches a tail as in "12px". ERANGE is needed
  // because strtol clamps an overflowing number to the ends of long, which could lie within lo..hi
  // where long has 32 bits.
  if (end == v || *end != '\0' || errno == ERANGE || n < lo || n > hi)
    throw Failure{std::string(name) + "=\"" + v + "\" is not a number in " + std::to_string(lo) +
                  ".." + std::to_string(hi)};
  return n;
}

bool flag(const tinyxml2::XMLElement* e, const char* name, bool fallback) {
  const char* v = e->Attribute(name);
  if (!v) return fallback;
  if (!std::strcmp(v, "true") || !std::strcmp(v, "1")) return true;
  if (!std::strcmp(v, "false") || !std::strcmp(v, "0")) return false;
  throw Failure{std::string(name) + "=\"" + v + "\" is not true or false"};
}

// Four printable characters; spaces, quotes and colons are kept out so
// that codes print unquoted in the headless front's lines.
uint32_t fourCharCode(const char* name, const char* v) {
  if (std::strlen(v) != 4) throw Failure{std::string(name) + "=\"" + v + "\" is not four characters"};
  uint32_t code = 0;
  // The first character ends up in the highest byte: "quit" becomes 0x71756974, the form in which
  // MenuKeys.cpp lists its commands.
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c <= ' ' || c >= 0x7f || c == ':' || c == '"' || c == '\\')
      throw Failure{std::string(name) + "=\"" + v + "\" holds a character that cannot be used"};
    code = (code << 8) | c;
  }
  return code;
}

// 0 stands for no key. An attribute that is present but empty is refused, not taken as no key, and
// so is a character that needs more than one byte in UTF-8.
char keyOf(const tinyxml2::XMLElement* e) {
  const char* v = e->Attribute("key");
  if (!v) return 0;
  unsigned char c = static_cast<unsigned char>(v[0]);
  if (std::strlen(v) != 1 || c <= ' ' || c >= 0x7f)
    throw Failure{std::string("key=\"") + v + "\" is not one printable character"};
  return static_cast<char>(c);
}

// Position defaults to 0 and size to 1, so bounds read here are never empty. The limit keeps each
// value well within int, and sums such as x + width too.
Bounds boundsOf(const tinyxml2::XMLElement* e) {
  Bounds b;
  b.x = static_cast<int>(number(e, "x", 0, kMaxCoordinate, 0));
  b.y = static_cast<int>(number(e, "y", 0, kMaxCoordinate, 0));
  b.width = static_cast<int>(number(e, "width", 1, kMaxCoordinate, 1));
  b.height = static_cast<int>(number(e, "height", 1, kMaxCoordinate, 1));
  return b;
}

// Looks at child elements only; text or a comment inside the element passes.
void noChildren(const tinyxml2::XMLElement* e) {
  if (e->FirstChildElement()) throw Failure{std::string("<") + e->Name() + "> takes no elements"};
}

ControlKind kindOf(const char* v) {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (!std::strcmp(v, kKindNames[i])) return static_cast<ControlKind>(i);
  throw Failure{std::string("kind=\"") + v + "\" is not a control kind"};
}

NibControl readControl(const tinyxml2::XMLElement* e) {
  checkAttributes(e, {"kind", "signature", "id", "text", "title", "x", "y", "width", "height",
                      "command", "key", "hidden", "enabled", "minimum", "maximum", "value"});
  noChildren(e);
  NibControl c;
  c.kind = kindOf(required(e, "kind"));
  c.signature = fourCharCode("signature", required(e, "signature"));
  // Checked here because number would quietly give its fallback, and 0 is an ID a control may
  // have.
  if (!e->Attribute("id")) throw Failure{"<control> needs id"};
  c.id = static_cast<int32_t>(number(e, "id", INT32_MIN, INT32_MAX, 0));
  const char* text = e->Attribute("text");
  const char* title = e->Attribute("title");
  // Both attributes fill the same field, so with both present one of them would be lost.
  if (text && title) throw Failure{"<control> takes text or title, not both"};
  c.text = text ? text : title ? title : "";
  c.bounds = boundsOf(e);
  if (const char* cmd = e->Attribute("command")) c.command = fourCharCode("command", cmd);
  c.key = keyOf(e);
  c.visible = !flag(e, "hidden", false);
  c.enabled = flag(e, "enabled", true);
  c.minimum = static_cast<int16_t>(number(e, "minimum", INT16_MIN, INT16_MAX, 0));
  c.maximum = static_cast<int16_t>(number(e, "maximum", INT16_MIN, INT16_MAX, 0));
  // The fallback is the minimum, so minimum has to be read before this line. A value outside
  // minimum..maximum is accepted; drawProgress clamps what it shows.
  c.value = static_cast<int16_t>(number(e, "value", INT16_MIN, INT16_MAX, c.minimum));
  return c;
}

NibWindow readWindow(const tinyxml2::XMLElement* e) {
  checkAttributes(e, {"name", "title", "x", "y", "width", "height"});
  NibWindow w;
  w.name = required(e, "name");
  w.title = e->Attribute("title") ? e->Attribute("title") : "";
  // Counts bytes, not characters: a title with accented letters in UTF-8 reaches the limit sooner.
  if (w.title.size() > 255) throw Failure{"a window title holds at most 255 bytes"};
  w.bounds = boundsOf(e);
  // One set per window, holding signature and id together: two windows may use the same control
  // ID, and one signature may go with many ids.
  std::set<std::pair<uint32_t, int32_t>> ids;
  for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    if (std::strcmp(c->Name(), "control") != 0)
      throw Failure{std::string("<window> holds <control> only, not <") + c->Name() + ">"};
    NibControl control = readControl(c);
    if (!ids.insert({control.signature, control.id}).second)
      throw Failure{"two controls share one control ID in window " + w.name};
    w.controls.push_back(std::move(control));
  }
  return w;
}

NibMenuItem readItem(const tinyxml2::XMLElement* e) {
  checkAttributes(e, {"title", "command", "key"});
  noChildren(e);
  NibMenuItem item;
  item.title = required(e, "title");
  if (const char* cmd = e->Attribute("command")) item.command = fourCharCode("command", cmd);
  item.key = keyOf(e);
  return item;
}

NibMenuBar readMenuBar(const tinyxml2::XMLElement* e) {
  checkAttributes(e, {"name"});
  NibMenuBar bar;
  bar.name = required(e, "name");
  for (const tinyxml2::XMLElement* m = e->FirstChildElement(); m; m = m->NextSiblingElement()) {
    if (std::strcmp(m->Name(), "menu") != 0)
      throw Failure{std::string("<menubar> holds <menu> only, not <") + m->Name() + ">"};
    checkAttributes(m, {"title"});
    NibMenu menu;
    menu.title = required(m, "title");
    for (const tinyxml2::XMLElement* i = m->FirstChildElement(); i; i = i->NextSiblingElement()) {
      if (std::strcmp(i->Name(), "item") != 0)
        throw Failure{std::string("<menu> holds <item> only, not <") + i->Name() + ">"};
      menu.items.push_back(readItem(i));
    }
    bar.menus.push_back(std::move(menu));
  }
  return bar;
}

NibDocument readDocument(const tinyxml2::XMLDocument& doc) {
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::strcmp(root->Name(), "nib") != 0) throw Failure{"the root element is not <nib>"};
  checkAttributes(root, {"version"});
  // A nib without a version attribute counts as version 1.
  if (number(root, "version", 1, 1, 1) != 1) throw Failure{"unknown nib version"};
  NibDocument nib;
  // Menu bars and windows share this one set, so a name stands for a single object in the whole
  // nib. objectNamed in Nibs.cpp can therefore stop at its first match.
  std::set<std::string> names;
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!std::strcmp(e->Name(), "menubar")) {
      nib.menuBars.push_back(readMenuBar(e));
      if (!names.insert(nib.menuBars.back().name).second) throw Failure{"two objects share one name"};
    } else if (!std::strcmp(e->Name(), "window")) {
      nib.windows.push_back(readWindow(e));
      if (!names.insert(nib.windows.back().name).second) throw Failure{"two objects share one name"};
    } else {
      throw Failure{std::string("<nib> holds <menubar> and <window>, not <") + e->Name() + ">"};
    }
  }
  return nib;
}

}  // namespace

// error may be null, and is left untouched on success. Only Failure is caught below; an exception
// such as std::bad_alloc passes through to the caller.
std::optional<NibDocument> parseNib(const char* data, std::size_t size, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<NibDocument> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!data || size == 0) return fail("the nib is empty");
  if (size > kNibMaxBytes) return fail("the nib is larger than 1 MiB");
  // The first argument has entities decoded, so a title can hold &amp; or a line break written as
  // &#10;. Whitespace is collapsed in text between elements, not in attribute values.
  tinyxml2::XMLDocument doc(true, tinyxml2::COLLAPSE_WHITESPACE);
  if (doc.Parse(data, size) != tinyxml2::XML_SUCCESS) return fail(std::string("XML: ") + doc.ErrorStr());
  try {
    // The result holds its own copies of all strings, so it outlives doc, which owns the text the
    // attributes point into.
    return readDocument(doc);
  } catch (const Failure& f) {
    return fail(f.why);
  }
}

const char* controlKindName(ControlKind kind) { return kKindNames[static_cast<int>(kind)]; }

}  // namespace carbon
