// Writing and reading the headless front's lines.
#include "HeadlessFormat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace carbon {

// Turns windows and controls into single text lines and command lines into HeadlessCommand values.
// Free text goes through quoted, which escapes newlines and other control bytes so that a title
// can't break a line in two. Four-character codes are written by fourCharText and read by
// parseFourChar, which parseCommandLine uses directly for commands and through parseControlID for
// presses. Nothing here keeps state between calls.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, because as a negative char a UTF-8 byte of 0x80 or more would pass the test for c <
  // 0x20 and be escaped; this way it goes out unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string fourCharText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(code >> shift);
    // One unsuitable byte turns the whole code into hex: 0x70757368 gives push, but 0x70757300
    // gives 0x70757300. The colon counts as unsuitable because it separates signature from id in a
    // control line.
    if (c <= ' ' || c >= 0x7f || c == ':' || c == '"' || c == '\\') {
      char hex[11];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text += static_cast<char>(c);
  }
  return text;
}

std::string windowLine(const OpaqueWindowPtr& window) {
  return "window name=" + quoted(window.name) + " title=" + quoted(window.title) +
         " visible=" + (window.visible ? "1" : "0");
}

std::string controlLine(const ControlState& c) {
  std::string line = "control " + fourCharText(c.signature) + ":" + std::to_string(c.id) +
                     " kind=" + controlKindName(c.kind) + " visible=" + (c.visible ? "1" : "0") +
                     " enabled=" + (c.enabled ? "1" : "0") + " value=" + std::to_string(c.value) +
                     " min=" + std::to_string(c.minimum) + " max=" + std::to_string(c.maximum);
  if (c.kind == ControlKind::ImageView) {
    line += " image=";
    line += c.image ? std::to_string(CGImageGetWidth(c.image)) + "x" + std::to_string(CGImageGetHeight(c.image))
                    : std::string("none");
  }
  return line + " text=" + quoted(c.text);
}

namespace {

bool parseFourChar(std::string_view word, uint32_t& code) {
  if (word.size() != 4) return false;
  code = 0;
  for (unsigned char c : word) {
    if (c <= ' ' || c >= 0x7f) return false;
    code = (code << 8) | c;
  }
  return true;
}

bool parseControlID(std::string_view word, uint32_t& signature, int32_t& id) {
  std::size_t colon = word.find(':');
  // The colon must follow exactly four characters, which also makes the substr(5) below valid even
  // when nothing comes after it.
  if (colon != 4 || !parseFourChar(word.substr(0, 4), signature)) return false;
  std::string number(word.substr(5));
  if (number.empty()) return false;
  // strtol reports overflow only through errno and leaves it alone on success, so a stale ERANGE
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  long n = std::strtol(number.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return false;
  id = static_cast<int32_t>(n);
  return true;
}

}  // namespace

HeadlessCommand parseCommandLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  HeadlessCommand cmd;
  if (line.empty() || line.front() == '#') return cmd;
  std::size_t space = line.find(' ');
  std::string_view verb = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Bad until a verb and its argument both parse. A failed parse may already have written
  // signature or command, so those fields count only under the matching kind.
  cmd.kind = HeadlessCommand::Bad;
  if (verb == "close" && rest.empty()) {
    cmd.kind = HeadlessCommand::Close;
  } else if (verb == "press" && parseControlID(rest, cmd.signature, cmd.id)) {
    cmd.kind = HeadlessCommand::Press;
  } else if (verb == "command" && parseFourChar(rest, cmd.command)) {
    cmd.kind = HeadlessCommand::Command;
  }
  return cmd;
}

}  // namespace carbon
