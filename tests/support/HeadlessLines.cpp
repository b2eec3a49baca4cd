/*
 * Splits a line of key=value words into a map and undoes quotes and backslash escapes. fields
 * walks the line with pos and lends it to unquote at a double quote; unquote leaves pos past the
 * closing quote, where fields goes on.
 */
#include "support/HeadlessLines.h"

#include <cstdlib>

namespace kv30test {

std::string unquote(const std::string& q, size_t& pos) {
  std::string out;
  if (pos >= q.size() || q[pos] != '"') return out;
  for (++pos; pos < q.size() && q[pos] != '"'; ++pos) {
    char c = q[pos];
    // A backslash at the very end has nothing to escape and is kept.
    if (c != '\\' || pos + 1 >= q.size()) {
      out += c;
      continue;
    }
    char e = q[++pos];
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x':
        // Two hex digits make one byte: \x41 gives A.
        out += static_cast<char>(std::strtol(q.substr(pos + 1, 2).c_str(), nullptr, 16));
        pos += 2;
        break;
      default: out += e; break;
    }
  }
  ++pos;
  return out;
}

std::map<std::string, std::string> fields(const std::string& line, size_t pos) {
  std::map<std::string, std::string> f;
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    size_t eq = line.find('=', pos);
    if (eq == std::string::npos) break;
    std::string key = line.substr(pos, eq - pos);
    pos = eq + 1;
    if (pos < line.size() && line[pos] == '"') {
      f[key] = unquote(line, pos);
    } else {
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      // A key that comes twice keeps its last value.
      f[key] = line.substr(pos, end - pos);
      pos = end;
    }
  }
  return f;
}

}  // namespace kv30test
