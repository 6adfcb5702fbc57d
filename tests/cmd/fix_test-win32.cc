// convertFileInPlace against what Windows adds: the marks of a file, which
// the converted file keeps.
#include <windows.h>

#include "fix_fixture.h"

namespace quillmere::fixtest {
namespace {

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(fs::path(path).c_str()); }

TEST_F(FixTest, NewFileKeepsTheMarksOfTheOld) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  constexpr DWORD kStored = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD cases[] = {
      0,
      FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE,
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
      kKept,
  };
  for (DWORD marks : cases) {
    SCOPED_TRACE("marks " + std::to_string(marks));
    const Bytes original = trueColourPng();
    SetFileAttributesW(fs::path(src_).c_str(), FILE_ATTRIBUTE_NORMAL);
    writeFile(src_, original);
    ASSERT_TRUE(
        SetFileAttributesW(fs::path(src_).c_str(), marks != 0 ? marks : FILE_ATTRIBUTE_NORMAL));

    // Wine marks every file as archived and keeps no not-indexed mark: the
    // new file must have what the system shows for the old one.
    const DWORD shown = attributesOf(src_) & kKept;
    EXPECT_EQ(shown & kStored, marks & kStored);

    Error err = convertFileInPlace(src_);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(contents(src_), convertedBytes(original));
    EXPECT_EQ(attributesOf(src_) & kKept, shown);
    EXPECT_EQ(contents(before_), std::nullopt);
    EXPECT_EQ(contents(after_), std::nullopt);
  }
}

}  // namespace
}  // namespace quillmere::fixtest
