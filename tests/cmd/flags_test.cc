/*
 * Runs command-line argument lists through a flag set and checks the resulting status, the written
 * text, the positional arguments and the two flag values. One parameterized test body serves a
 * table of cases: each case gets a new flag set with the same two boolean flags, and all output is
 * collected in one string for comparison. A separate test checks the words that parse as booleans.
 */
#include "flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::flags {
namespace {

// The name in the heading and the help texts must match what the test body registers; error cases
// expect this text right after their error line.
const std::string kUsage =
    "Usage of prog/quillmere:\n"
    "  -debug\n"
    "    \tdebug help\n"
    "  -fix\n"
    "    \tfix help\n";

// The table fills the members by position, so a new member belongs at the end, with a default.
struct ParseCase {
  std::vector<std::string> args;
  std::optional<int> status;  // no value: the program goes on
  std::string output;         // everything written, in order
  std::vector<std::string> positional = {};
  bool fix = false;
  bool debug = false;
  std::string helpArgument = {};

  // A friend so that GoogleTest finds it by argument-dependent lookup and shows a failing case by
  // its arguments.
  friend void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << "{";
    for (const std::string& a : c.args) *os << " " << a;
    *os << " }";
  }
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, StatusOutputAndArguments) {
  const ParseCase& c = GetParam();
  FlagSet flagSet("prog/quillmere");
  std::string output;
  flagSet.setOutput([&](std::string_view text) {
    output += text;
    // Ends each message's line when its text does not, so expected outputs hold whether or not a
    // message brings its own line end. The empty check comes first because back() needs a
    // character.
    if (output.empty() || output.back() != '\n') output += '\n';
  });
  bool fix = false, debug = false;
  // Registered out of order: the listing sorts by name.
  flagSet.boolVar(&fix, "fix", "fix help");
  flagSet.boolVar(&debug, "debug", "debug help");
  flagSet.setHelpArgument(c.helpArgument);

  EXPECT_EQ(flagSet.parse(c.args), c.status);
  EXPECT_EQ(output, c.output);
  // Tests for the absence of a status, not for zero: the help cases hold 0 and skip these checks,
  // so flags set before a stop, as in "-fix -help=no", are not compared.
  if (!c.status) {
    EXPECT_EQ(flagSet.args(), c.positional);
    EXPECT_EQ(fix, c.fix);
    EXPECT_EQ(debug, c.debug);
  }
}

// Among the rules fixed here: a later value wins ("-fix=1 -fix=0" leaves false), the value starts
// after the first "=" ("-fix=yes=1" gives "yes=1"), and an unknown "--x=1" is reported as "-x".
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTest,
    ::testing::Values(
        ParseCase{{}, std::nullopt, "", {}}, ParseCase{{"game"}, std::nullopt, "", {"game"}},
        ParseCase{{"-fix", "game"}, std::nullopt, "", {"game"}, true},
        ParseCase{{"--fix", "-debug", "game"}, std::nullopt, "", {"game"}, true, true},
        ParseCase{{"-fix=true", "game"}, std::nullopt, "", {"game"}, true},
        ParseCase{{"-fix=1", "-fix=0"}, std::nullopt, "", {}, false},
        ParseCase{{"-fix", "-fix=F"}, std::nullopt, "", {}, false},
        ParseCase{{"--debug=TRUE", "--fix=True"}, std::nullopt, "", {}, true, true},
        // A boolean never takes the next argument: "false" is positional.
        ParseCase{{"-fix", "false"}, std::nullopt, "", {"false"}, true},
        // Options after the first positional argument are positional too.
        ParseCase{{"game", "-fix"}, std::nullopt, "", {"game", "-fix"}},
        // "--" is dropped; a lone "-" stays.
        ParseCase{{"-debug", "--", "-fix"}, std::nullopt, "", {"-fix"}, false, true},
        ParseCase{{"-", "-fix"}, std::nullopt, "", {"-", "-fix"}},
        ParseCase{{"--", "--"}, std::nullopt, "", {"--"}}, ParseCase{{"-h"}, 0, kUsage},
        ParseCase{{"--help", "game"}, 0, kUsage}, ParseCase{{"-fix", "-help=no"}, 0, kUsage},
        ParseCase{{"-x"}, 2, "flag provided but not defined: -x\n" + kUsage},
        ParseCase{{"--x=1"}, 2, "flag provided but not defined: -x\n" + kUsage},
        ParseCase{{"-Fix"}, 2, "flag provided but not defined: -Fix\n" + kUsage},
        ParseCase{
            {"-fix=maybe"}, 2, "invalid boolean value \"maybe\" for -fix: parse error\n" + kUsage},
        ParseCase{{"--debug="}, 2, "invalid boolean value \"\" for -debug: parse error\n" + kUsage},
        ParseCase{
            {"-fix=yes=1"}, 2, "invalid boolean value \"yes=1\" for -fix: parse error\n" + kUsage},
        ParseCase{{"---fix"}, 2, "bad flag syntax: ---fix\n" + kUsage},
        ParseCase{{"-=1"}, 2, "bad flag syntax: -=1\n" + kUsage},
        ParseCase{{"--=1"}, 2, "bad flag syntax: --=1\n" + kUsage},
        // The system's help argument counts as the whole first argument only.
        ParseCase{{"/?"}, 0, kUsage, {}, false, false, "/?"},
        ParseCase{{"/?", "-x"}, 0, kUsage, {}, false, false, "/?"},
        ParseCase{{"-fix", "/?"}, std::nullopt, "", {"/?"}, true, false, "/?"},
        ParseCase{{"/??"}, std::nullopt, "", {"/??"}, false, false, "/?"},
        ParseCase{{"/?"}, std::nullopt, "", {"/?"}},
        // The first error ends the parse.
        ParseCase{{"-x", "-y"}, 2, "flag provided but not defined: -x\n" + kUsage}));

TEST(ParseBoolTest, AcceptsExactlyTheBooleanWords) {
  for (const char* word : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_EQ(parseBool(word), true) << word;
  }
  for (const char* word : {"0", "f", "F", "false", "FALSE", "False"}) {
    // An empty optional does not equal false, so a rejected word fails here too.
    EXPECT_EQ(parseBool(word), false) << word;
  }
  // Near misses: mixed case, a leading zero and surrounding spaces are rejected, not normalized.
  for (const char* word : {"", "yes", "tRUE", "01", " true", "true "}) {
    EXPECT_EQ(parseBool(word), std::nullopt) << word;
  }
}

}  // namespace
}  // namespace quillmere::flags
