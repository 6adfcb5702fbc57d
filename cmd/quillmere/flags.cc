// The command-line option parser: the forms of an option, the lines of its
// errors, the usage listing, and values quoted as they are shown.
#include "flags.h"

#include <algorithm>
#include <cstdint>

#include "log.h"
#include "messages.h"
#include "text_escape.h"

namespace quillmere::flags {

FlagSet::FlagSet(std::string programPath)
    : programPath_(std::move(programPath)), output_([](std::string_view text) { logLine(text); }) {}

void FlagSet::boolVar(bool* value, std::string name, std::string usage) {
  flags_.push_back({std::move(name), std::move(usage), value});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

int FlagSet::fail(const std::string& line) {
  output_(line);
  output_(usage());
  return 2;
}

std::optional<int> FlagSet::parse(const std::vector<std::string>& args) {
  if (!helpArgument_.empty() && !args.empty() && args[0] == helpArgument_) {
    output_(usage());
    return 0;
  }
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and anything not starting with "-" are positional.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
      hyphens = 2;
    }
    std::string_view name = std::string_view(arg).substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(msg::badFlagSyntax(arg));
    }
    std::optional<std::string_view> value;
    // The name is at least one byte long, so "=" is looked for after it.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = find(name);
    if (flag == nullptr) {
      if (name == "h" || name == "help") {
        output_(usage());
        return 0;
      }
      return fail(msg::flagNotDefined(name));
    }
    if (!value) {
      // A boolean never takes the next argument as its value.
      *flag->value = true;
      continue;
    }
    std::optional<bool> parsed = parseBool(*value);
    if (!parsed) {
      return fail(msg::invalidBooleanValue(quote(*value), name));
    }
    *flag->value = *parsed;
  }
  args_.assign(args.begin() + std::ptrdiff_t(i), args.end());
  return std::nullopt;
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string text = msg::usageHeader(programPath_);
  for (const Flag* flag : sorted) text += msg::usageOption(flag->name, flag->usage);
  return text;
}

std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view word : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == word) return true;
  }
  for (std::string_view word : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

}  // namespace quillmere::flags
