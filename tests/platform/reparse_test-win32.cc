// Reparse points and links. On Windows many entries that are no links carry a
// reparse point: every file and folder that OneDrive keeps on demand, and
// deduplicated or compressed files. Wine shows a Unix link to a folder as a
// reparse point whose tag is 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files-win32.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "unix_programs-win32.h"

namespace quillmere::sys {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::UnixFolderLink;

TEST(KindOfAttributes, OnlyNameSurrogatesAndUnknownTagsAreLinks) {
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;
  constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
  // How OneDrive marks a file that is online only, and a folder. The recall
  // attributes are missing from mingw-w64's headers.
  constexpr DWORD kRecallOnOpen = 0x00040000;
  constexpr DWORD kRecallOnDataAccess = 0x00400000;
  constexpr DWORD kOnlineOnly =
      kFile | kReparse | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_OFFLINE | kRecallOnDataAccess;
  constexpr DWORD kCloudFolder = kFolder | kReparse | kRecallOnOpen;
  constexpr DWORD kLxSymlink = 0xA000001D;  // a link made by WSL
  struct Case {
    const char* what;
    DWORD attrs;
    DWORD tag;
    uint32_t kind;
  };
  const Case cases[] = {
      {"file", kFile, 0, 0},
      {"file with no attribute at all", FILE_ATTRIBUTE_NORMAL, 0, 0},
      {"folder", kFolder, 0, EntryKind::Dir},
      {"device", FILE_ATTRIBUTE_DEVICE, 0, EntryKind::Device},
      {"a tag without the reparse attribute means nothing", kFile, IO_REPARSE_TAG_SYMLINK, 0},
      // Name surrogates stand for another entry.
      {"symbolic link to a file", kFile | kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::Symlink},
      {"symbolic link to a folder", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, EntryKind::Symlink},
      {"junction or mount point", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT,
       EntryKind::Symlink},
      {"WSL link", kFile | kReparse, kLxSymlink, EntryKind::Symlink},
      // Tag 0 is also what the listing and the status read pass when they
      // cannot read the tag.
      {"folder with tag 0, as Wine shows a Unix link", kFolder | kReparse, 0, EntryKind::Symlink},
      {"file with tag 0", kFile | kReparse, 0, EntryKind::Symlink},
      // The others are the file or folder itself.
      {"OneDrive file, online only", kOnlineOnly, IO_REPARSE_TAG_CLOUD_6, 0},
      {"OneDrive file, kept on the device", kFile | kReparse, IO_REPARSE_TAG_CLOUD, 0},
      {"OneDrive folder", kCloudFolder, IO_REPARSE_TAG_CLOUD_7, EntryKind::Dir},
      {"deduplicated file", kFile | kReparse | FILE_ATTRIBUTE_SPARSE_FILE, IO_REPARSE_TAG_DEDUP, 0},
      {"WOF-compressed file", kFile | kReparse, IO_REPARSE_TAG_WOF, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win32::kindOfAttributes(c.attrs, c.tag), c.kind) << c.what;
  }
  // The cloud tags differ in bits 12 to 15; none of them is a link.
  for (DWORD k = 0; k < 16; ++k) {
    DWORD tag = IO_REPARSE_TAG_CLOUD | (k << 12);
    EXPECT_EQ(win32::kindOfAttributes(kOnlineOnly, tag), 0u) << std::hex << tag;
    EXPECT_EQ(win32::kindOfAttributes(kCloudFolder, tag), EntryKind::Dir) << std::hex << tag;
  }
}

// The listing gets tag 0 for the link; the status read that does not follow
// links cannot read a tag at all (Wine's handle shows no reparse point). Both
// make it a link: listed, never walked into, followed only by the status read
// that follows links.
TEST(UnixLinks, AFolderLinkWithoutATagIsALink) {
  ScopedTempDir tmp;
  UnixFolderLink link(tmp.path());
  if (!link.made()) GTEST_SKIP() << "no Unix programs here";

  std::vector<DirEntry> entries;
  ASSERT_FALSE(listDir(tmp.str(), &entries));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "link");
  EXPECT_EQ(entries[0].kind, EntryKind::Symlink);
  EXPECT_EQ(entries[1].kind, EntryKind::Dir);

  PathStatus st = lstatPath(tmp.str("link"));
  EXPECT_FALSE(st.err) << st.err.message();
  EXPECT_EQ(st.kind, EntryKind::Symlink);
  st = statPath(tmp.str("link"));
  EXPECT_FALSE(st.err) << st.err.message();
  EXPECT_EQ(st.kind, EntryKind::Dir);
}

}  // namespace
}  // namespace quillmere::sys
