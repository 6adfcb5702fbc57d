// The version resource of the built quillmere.exe, read through the API that
// Explorer's Properties dialog uses: every text names the program, and the
// numbers are those of project() in CMakeLists.txt.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/text-win32.h"

namespace quillmere {
namespace {

TEST(VersionInfo, NamesTheProgramAndTheProjectVersion) {
  std::wstring exe;
  ASSERT_EQ(sys::win32::widenPath(QUILLMERE_EXE, &exe), 0u);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &handle);
  ASSERT_NE(size, 0u) << "no version resource in " << QUILLMERE_EXE << ": " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) << GetLastError();

  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(QUILLMERE_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

  // The string table of the language and code page that Translation names.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t table[64];
  swprintf(table, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

  const struct {
    const wchar_t* name;
    std::string want;
  } cases[] = {
      {L"FileDescription", "quillmere: RPG Maker 2000/2003 image fixer"},
      {L"FileVersion", QUILLMERE_VERSION},
      {L"ProductName", "quillmere"},
      {L"ProductVersion", QUILLMERE_VERSION},
      {L"LegalCopyright", "Copyright (c) 2026 the quillmere authors"},
      {L"OriginalFilename", "quillmere.exe"},
  };
  for (const auto& c : cases) {
    std::wstring key = std::wstring(table) + c.name;
    ASSERT_TRUE(VerQueryValueW(info.data(), key.c_str(), &value, &length))
        << sys::win32::toUtf8(key);
    // The length counts the terminating NUL.
    std::wstring text(static_cast<const wchar_t*>(value), length > 0 ? length - 1 : 0);
    EXPECT_EQ(sys::win32::toUtf8(text), c.want) << sys::win32::toUtf8(c.name);
  }
}

}  // namespace
}  // namespace quillmere
