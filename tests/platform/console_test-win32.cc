// The Windows console through a second process: the command line and the
// log lines keep their bytes, and the wait for a key ends on a line or on
// the end of input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"

namespace quillmere::sys {
namespace {

using quillmere::test::runProcess;

TEST(Console, CommandLineAndLogLinesKeepTheirBytes) {
  const std::vector<std::string> args = {"C:\\ゲーム\\テスト", "two words", "",    "say \"hi\"",
                                         "trailing\\",         "a\\\\\"b",  "-fix"};
  std::vector<std::string> withMode = {"echo"};
  withMode.insert(withMode.end(), args.begin(), args.end());
  auto result = runProcess(QUILLMERE_TEST_HELPER, withMode);
  std::string expected;
  for (const std::string& a : args) expected += a + "\n";  // "\n", never "\r\n"
  EXPECT_EQ(result.stderrText, expected);
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(Console, WaitForLineEndsOnEnterOrEndOfInput) {
  for (const char* input : {"\n", "some words\nmore\n", ""}) {
    auto result = runProcess(QUILLMERE_TEST_HELPER, {"wait"}, input);
    EXPECT_EQ(result.stderrText, "done\n") << input;
  }
  // With standard error on a pipe nobody sees the window: no "press a key".
  EXPECT_EQ(runProcess(QUILLMERE_TEST_HELPER, {"owned"}).stderrText, "0\n");
}

}  // namespace
}  // namespace quillmere::sys
