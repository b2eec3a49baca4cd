/*
 * Turns the words of a command into a checked ParsedCommand and renders the same table as help
 * text. parseCommand looks up the first word with find, sorts the remaining words into options and
 * positional arguments, and checks the argument count last. The result points into the table's
 * specs, so the table must outlive it and its specs must not change meanwhile.
 */
#include "kernel/Commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kv30::kernel {

std::vector<CommandSpec> coreCommandSpecs() {
  return {
      {"stop", "", "Stops the daemon; every device goes away.\n", 0, 0, {}, {}, true},
      {"list", "[--json]", "Lists the devices.\n", 0, 0, {}, {"--json"}, true},
      {"trace",
       "[show|on|off|clear]",
       "Shows the calls the daemon served since tracing was turned on (show, the\ndefault), or turns "
       "tracing on or off, or clears it.\n",
       0,
       1,
       {},
       {},
       true},
  };
}

const CommandTable& coreCommandTable() {
  // Built on the first call and kept until the program ends, so syntax pointers into it stay
  // valid.
  static const CommandTable table{"kv30-sim", coreCommandSpecs()};
  return table;
}

const CommandSpec* CommandTable::find(const std::string& name) const {
  for (const CommandSpec& s : specs)
    if (name == s.name) return &s;
  return nullptr;
}

std::optional<ParsedCommand> parseCommand(const CommandTable& table, const std::vector<std::string>& words,
                                          std::string& error) {
  if (words.empty()) {
    error = "missing command";
    return std::nullopt;
  }
  ParsedCommand p;
  p.syntax = table.find(words[0]);
  if (!p.syntax) {
    error = "unknown command: " + words[0];
    return std::nullopt;
  }
  auto in = [](const std::vector<const char*>& list, const std::string& w) {
    return std::any_of(list.begin(), list.end(), [&](const char* o) { return w == o; });
  };
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (in(p.syntax->valueOptions, w)) {
      if (i + 1 >= words.size()) {
        error = "option " + w + " needs a value";
        return std::nullopt;
      }
      // The next word is taken whatever it looks like, even another option; a repeated option
      // keeps its last value.
      p.options[w] = words[++i];
    } else if (in(p.syntax->flagOptions, w)) {
      // The empty value only marks presence, which has() tests by key.
      p.options[w] = "";
    } else if (w.size() > 1 && w[0] == '-' && !std::isdigit(static_cast<unsigned char>(w[1]))) {
      // A lone "-" and a word such as "-5" are not options and fall through to the arguments.
      error = "unknown option: " + w;
      return std::nullopt;
    } else {
      p.args.push_back(w);
    }
  }
  // Only the count is checked: "trace on off" is refused, while "trace maybe" passes.
  if (p.args.size() < p.syntax->minArgs || p.args.size() > p.syntax->maxArgs) {
    error = "wrong number of arguments";
    return std::nullopt;
  }
  return p;
}

std::string commandUsage(const CommandTable& table, const CommandSpec& syntax) {
  std::string s = std::string("usage: ") + table.program + " " + syntax.name;
  if (*syntax.synopsis) s += std::string(" ") + syntax.synopsis;
  return s + "\n" + syntax.help;
}

std::string commandList(const CommandTable& table) {
  std::string s;
  for (const CommandSpec& c : table.specs) s += std::string("  ") + c.name + " " + c.synopsis + "\n";
  return s;
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch >= 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", ch);
      out += b;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

}  // namespace kv30::kernel
