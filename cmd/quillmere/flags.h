// The command-line option parser. Options are booleans written -name,
// --name or -name=value; parsing stops at "--" (dropped), at a lone "-" and at
// the first argument that is not an option. Errors and the usage listing are
// written through an output function (the logger unless a test sets another),
// and the parser returns the exit status instead of ending the process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::flags {

class FlagSet {
 public:
  using Output = std::function<void(std::string_view)>;

  // programPath is shown in the usage listing exactly as given.
  explicit FlagSet(std::string programPath);

  void setOutput(Output output) { output_ = std::move(output); }

  // An argument that, as the whole first one, asks for the usage listing as
  // -h does: the system's own way of asking a program for help ("/?" on
  // Windows). Empty, the default, for none.
  void setHelpArgument(std::string arg) { helpArgument_ = std::move(arg); }

  // Registers a boolean option; *value is left as it is until the option is
  // given.
  void boolVar(bool* value, std::string name, std::string usage);

  // Parses the arguments after the program path. Returns no value when the
  // program should go on, else the exit status to end with: 0 after -h,
  // -help or the help argument (usage listing written), 2 after an error
  // (error line and usage listing written).
  std::optional<int> parse(const std::vector<std::string>& args);

  // The arguments left after the options.
  const std::vector<std::string>& args() const { return args_; }

  // "Usage of PROGRAM:" and two lines per option in name order.
  std::string usage() const;

 private:
  struct Flag {
    std::string name;
    std::string usage;
    bool* value;
  };

  const Flag* find(std::string_view name) const;
  int fail(const std::string& line);

  std::string programPath_;
  std::vector<Flag> flags_;
  std::vector<std::string> args_;
  std::string helpArgument_;
  Output output_;
};

// Parses the boolean words 1, t, T, true, TRUE, True, 0, f, F, false, FALSE,
// False; no value for anything else.
std::optional<bool> parseBool(std::string_view text);

}  // namespace quillmere::flags
