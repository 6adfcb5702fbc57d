// The system's error texts, and paths past the system's old limit of 260
// characters: the form in which they reach the wide API. Wine has no such
// limit, so there the table shows that long paths get the extended-length
// form (e2e/long_paths_test-win32.cc runs a whole project that deep).
#include <gtest/gtest.h>
#include <windows.h>

#include <iterator>
#include <string>

#include "platform/text-win32.h"
#include "system_text.h"

namespace quillmere::sys {
namespace {

// The expected system text, built with the same call the product makes:
// Wine's wording differs from Windows', so no text is written out here.
std::string sysText(DWORD code) { return quillmere::test::windowsErrorText(code); }

TEST(SystemText, IsTheSystemsOwnWithoutLineEnds) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                     ERROR_SHARING_VIOLATION, ERROR_ALREADY_EXISTS}) {
    std::string text = win32::systemErrorText(code);
    EXPECT_EQ(text, sysText(code)) << code;
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
  }
  // Bit 29 marks codes of applications: the system has no text for them.
  EXPECT_EQ(win32::systemErrorText(0x20000001), "winapi error #536870913");
}

std::string widened(const std::string& path) {
  std::wstring out;
  EXPECT_EQ(win32::widenPath(path, &out), 0u) << path;
  return win32::toUtf8(out);
}

std::string currentFolder() {
  wchar_t buf[4096];
  DWORD n = GetCurrentDirectoryW(DWORD(std::size(buf)), buf);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, std::size(buf));
  return win32::toUtf8(std::wstring_view(buf, n));
}

TEST(ExtendedLengthPath, PrefixByKindOfPath) {
  struct Case {
    const wchar_t* full;
    const wchar_t* extended;
  } cases[] = {
      {L"C:\\game\\Charset", L"\\\\?\\C:\\game\\Charset"},
      {L"\\\\server\\share\\game", L"\\\\?\\UNC\\server\\share\\game"},
      {L"\\\\?\\C:\\game", L"\\\\?\\C:\\game"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\??\\C:\\game", L"\\??\\C:\\game"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},  // GetFullPathNameW's answer for C:\game\nul
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::extendedLengthPath(c.full), c.extended) << win32::toUtf8(c.full);
  }
}

// Expected values are written out; the absolute form of a relative path
// comes from the current folder. "." and "..", separators and trailing dots
// are resolved by the system's own rules, as it would for a short path.
TEST(WidenPath, LongPathsGetTheExtendedLengthForm) {
  const std::string a(60, 'a');
  const std::string deep = a + "\\" + a + "\\" + a + "\\" + a;
  const std::string at247 = "C:\\" + deep + "b";
  const std::string at248 = "C:\\" + deep + "bc";
  ASSERT_EQ(at247.size(), 247u);
  const std::string cwd = currentFolder();
  const std::string japanese = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "長い名前";  // 120 characters, 360 bytes
    return s;
  }();
  struct Case {
    const char* what;
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"short drive path, byte for byte", "C:/game//Charset\\..\\a.png",
       "C:/game//Charset\\..\\a.png"},
      {"short relative path", "game\\.\\Charset", "game\\.\\Charset"},
      {"247 characters", at247, at247},
      {"248 characters", at248, "\\\\?\\" + at248},
      {"long drive path", "C:\\" + deep + "\\hero.png", "\\\\?\\C:\\" + deep + "\\hero.png"},
      {"long, forward and doubled separators",
       "C:/" + a + "//" + a + "/" + a + "\\\\" + a + "/x.png", "\\\\?\\C:\\" + deep + "\\x.png"},
      {"long, with . and ..",
       "C:\\" + a + "\\.\\" + a + "\\skip\\..\\" + a + "\\" + a + "\\.\\x.png",
       "\\\\?\\C:\\" + deep + "\\x.png"},
      {"long, a trailing dot", "C:\\" + deep + "\\hero.png.", "\\\\?\\C:\\" + deep + "\\hero.png"},
      {"long UNC path", "\\\\server\\share\\" + deep, "\\\\?\\UNC\\server\\share\\" + deep},
      {"long UNC path with forward slashes", "//server/share/" + deep,
       "\\\\?\\UNC\\server\\share\\" + deep},
      {"long only as given", "C:\\" + deep + "\\..\\..\\x", "C:\\" + a + "\\" + a + "\\x"},
      {"long relative path", deep + "\\" + a, "\\\\?\\" + cwd + "\\" + deep + "\\" + a},
      {"already prefixed, taken as it is", "\\\\?\\C:\\" + deep + "\\..\\x",
       "\\\\?\\C:\\" + deep + "\\..\\x"},
      {"counted in UTF-16 units, not bytes", "C:\\" + japanese + "\\" + japanese,
       "C:\\" + japanese + "\\" + japanese},
      {"long in UTF-16 units", "C:\\" + japanese + "\\" + japanese + "\\" + deep,
       "\\\\?\\C:\\" + japanese + "\\" + japanese + "\\" + deep},
  };
  for (const Case& c : cases) EXPECT_EQ(widened(c.path), c.expected) << c.what;
}

}  // namespace
}  // namespace quillmere::sys
