// Reading the headless front's state lines: the quoted texts undone and the
// key=value fields of a line.
#pragma once

#include <map>
#include <string>

namespace kv30test {

// The quoted text that starts at pos (a double quote), unescaped; pos ends past its closing quote.
std::string unquote(const std::string& line, size_t& pos);
// The key=value words from pos to the end of the line, quoted values unescaped.
std::map<std::string, std::string> fields(const std::string& line, size_t pos);

}  // namespace kv30test
