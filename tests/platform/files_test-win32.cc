// The Windows file services on a real disk: sharing, read-only marks, the
// system's texts in failures, the fault hook, and non-ASCII names through
// the wide API.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault.h"
#include "platform/files.h"
#include "platform/text-win32.h"
#include "process.h"
#include "system_text.h"
#include "temp_dir.h"

namespace quillmere::sys {
namespace {

using quillmere::test::ChildProcess;
using quillmere::test::readFile;
using quillmere::test::ScopedTempDir;
using quillmere::test::writeFile;

namespace fs = std::filesystem;

// The two contents differ, so reading a file back tells which one ended up under a name and
// whether a failed operation left the old bytes alone.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

// The expected system text, built with the same call the product makes:
// Wine's wording differs from Windows', so no text is written out here.
std::string sysText(DWORD code) { return quillmere::test::windowsErrorText(code); }

// Widens with the product's own conversion, where 0 means success. EXPECT is used because the
// ASSERT macros cannot return from a function with a value; a bad path marks the test failed and
// goes on with whatever the conversion left.
std::wstring wide(const std::string& path) {
  std::wstring out;
  EXPECT_EQ(win32::widenPath(path, &out), 0u) << path;
  return out;
}

// For a missing file the system returns INVALID_FILE_ATTRIBUTES, which has all bits set, so a mask
// over it would show every mark. Call this only for files that exist.
DWORD attributesOf(const std::string& path) { return GetFileAttributesW(wide(path).c_str()); }

// Sets the whole attribute word, so other marks on the file are dropped. A failed ASSERT leaves
// only this helper; the calling test runs on.
void setReadOnly(const std::string& path) {
  ASSERT_TRUE(SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_READONLY)) << path;
}

// The fix's renames never replace: a move to a free name, as they make it.
Error moveTo(const std::string& from, const std::string& to) {
  // An occupied name is reported through this flag with no error. Without the check on it, a move
  // that never happened would look like a success to the caller.
  bool taken = false;
  Error err = renameNoReplace(from, to, &taken);
  EXPECT_FALSE(taken) << to;
  return err;
}

// A handle that another program would hold, opened by the test itself.
class Holder {
 public:
  // The share argument states what later opens may ask for while this handle lives; 0 refuses them
  // reading, writing and deleting alike. The file must already exist.
  Holder(const std::string& path, DWORD share, DWORD access = GENERIC_READ)
      : h_(CreateFileW(wide(path).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(h_, INVALID_HANDLE_VALUE) << "cannot hold " << path << ": " << GetLastError();
  }
  ~Holder() { release(); }
  // A copy would close the same handle a second time.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  void release() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    // Forgetting the handle makes a second call harmless, which matters because the destructor
    // calls this again after a test has released early.
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

TEST(StatusRead, TellsAbsenceFromOtherFailures) {
  ScopedTempDir tmp;
  writeFile(tmp.path() / "a.png", kOld);
  fs::create_directory(tmp.path() / "dir");
  const std::string base = tmp.str();
  struct Case {
    std::string path;
    DWORD code;  // 0 for success
    bool notFound;
    uint32_t kind;
  };
  // FILE_NOT_FOUND is for a missing last name, PATH_NOT_FOUND for a missing folder on the way. The
  // byte 0xff occurs in no UTF-8 text, so that name cannot be widened. The last row gives its
  // length, 11, to keep what follows the NUL: a path cut there would name the existing a.png and
  // wrongly succeed.
  const Case cases[] = {
      {base + "\\a.png", 0, false, 0},
      {base + "\\dir", 0, false, EntryKind::Dir},
      {base + "\\dir\\", 0, false, EntryKind::Dir},  // a trailing separator
      {base + "\\\\a.png", 0, false, 0},             // a project path ending in one
      {base + "\\missing.png", ERROR_FILE_NOT_FOUND, true, 0},
      {base + "\\missing\\a.png", ERROR_PATH_NOT_FOUND, true, 0},
      {base + "\\bad\xff.png", ERROR_NO_UNICODE_TRANSLATION, false, 0},
      {base + std::string("\\a.png\0.txt", 11), ERROR_INVALID_NAME, false, 0},
  };
  for (const Case& c : cases) {
    // No path here is a link, so both calls must agree on everything but the operation's name in
    // the message.
    for (bool follow : {true, false}) {
      PathStatus st = follow ? statPath(c.path) : lstatPath(c.path);
      std::string op = follow ? "stat " : "lstat ";
      if (c.code == 0) {
        // An Error tests true when something failed, so EXPECT_FALSE on one means success
        // throughout these tests.
        EXPECT_FALSE(st.err) << c.path << ": " << st.err.message();
        EXPECT_EQ(st.kind, c.kind) << c.path;
      } else {
        EXPECT_EQ(st.err.message(), op + c.path + ": " + sysText(c.code));
        // Only the two missing paths count as absent. A name that is malformed must not pass for a
        // file that isn't there.
        EXPECT_EQ(st.notFound, c.notFound) << c.path;
      }
    }
  }
}

TEST(ListDir, ListsNamesAndKindsWithoutDotEntries) {
  ScopedTempDir tmp;
  writeFile(tmp.path() / "b.png", kOld);
  writeFile(tmp.path() / fs::u8path("画像.png"), kOld);
  fs::create_directory(tmp.path() / "sub");
  fs::create_directory(tmp.path() / "empty");

  std::vector<DirEntry> entries;
  ASSERT_FALSE(listDir(tmp.str(), &entries));
  // The order of a listing is not relied on. Strings compare by unsigned bytes, so the Japanese
  // name, whose UTF-8 bytes are all above 0x7f, sorts after the ASCII ones.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  // Two files and two folders; a \".\" or \"..\" let through would raise the count.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "b.png");
  EXPECT_EQ(entries[0].kind, 0u);
  EXPECT_EQ(entries[1].name, "empty");
  EXPECT_EQ(entries[1].kind, EntryKind::Dir);
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_EQ(entries[3].name, "画像.png");

  // The vector still holds four entries from the first call, so this also shows that a listing
  // replaces the old contents and that an empty folder is no error.
  EXPECT_FALSE(listDir(tmp.str("empty"), &entries));
  EXPECT_TRUE(entries.empty());

  std::string missing = tmp.str("missing");
  Error err = listDir(missing, &entries);
  EXPECT_EQ(err.message(), "open " + missing + ": " + sysText(ERROR_PATH_NOT_FOUND));
}

TEST(Sharing, OurHandlesLetOthersReadAndWriteButNotDeleteOrRename) {
  ScopedTempDir tmp;
  const std::string path = tmp.str("a.png");
  // One round for a handle that reads and one for a handle from createReplacing; both must share
  // alike.
  for (bool created : {false, true}) {
    writeFile(path, kOld);
    Result<File> file = created ? createReplacing(path) : openRead(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    // This handle shares everything itself, so only the sharing of our own handle can make the
    // open fail.
    HANDLE other = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(other, INVALID_HANDLE_VALUE) << "created " << created;
    CloseHandle(other);
    // Renaming and deleting both need delete access, which our handle does not share. The bare
    // system calls are used here because the product's own rename and delete wait out a hold.
    EXPECT_FALSE(MoveFileExW(wide(path).c_str(), wide(path + ".x").c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION)) << "created " << created;
    EXPECT_FALSE(DeleteFileW(wide(path).c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION)) << "created " << created;
    // Our own handle would block the delete too, so it is closed first; the name is then free for
    // the next round.
    EXPECT_FALSE(file->close());
    EXPECT_FALSE(removeFile(path));
  }
}

// Another program's handle on the source: without read sharing the open
// fails; without delete sharing the backup rename fails once the hold has
// outlasted the wait, and the source is left as it was.
TEST(Sharing, AnotherHandleWithoutReadOrDeleteSharing) {
  struct Case {
    const char* name;
    DWORD share;
    bool openFails;
    bool renameFails;
  };
  // Opening needs read sharing and renaming needs delete sharing, each without regard to the
  // other. The first row therefore fails to open yet renames, and the second does the reverse.
  const Case cases[] = {
      {"no read sharing", FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, false},
      {"no delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, true},
      {"no sharing at all", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmp;
    const std::string src = tmp.str("hero.png");
    const std::string backup = src + ".beforeVeskFix";
    writeFile(src, kOld);
    Holder holder(src, c.share);

    Result<File> file = openRead(src);
    if (c.openFails) {
      EXPECT_EQ(file.error().message(), "open " + src + ": " + sysText(ERROR_SHARING_VIOLATION));
    } else {
      EXPECT_TRUE(file.ok()) << file.error().message();
    }
    // Our handle shares no deletion either. Left open, it would fail the rename in its own right
    // and hide what the holder does.
    if (file.ok()) {
      EXPECT_FALSE(file->close());
    }

    Error err = moveTo(src, backup);
    // Released before the contents are checked, since a holder without read sharing would refuse
    // readFile as well.
    holder.release();
    if (c.renameFails) {
      EXPECT_EQ(err.message(),
                "rename " + src + " " + backup + ": " + sysText(ERROR_SHARING_VIOLATION));
      EXPECT_EQ(readFile(src), kOld);
      EXPECT_FALSE(fs::exists(backup));
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(readFile(backup), kOld);
    }
  }
}

TEST(Sharing, DeleteWithoutDeleteSharingFailsWithTheSystemText) {
  ScopedTempDir tmp;
  const std::string path = tmp.str("a.png.beforeVeskFix");
  writeFile(path, kOld);
  // Reading stays shared, so the file can be read back below while the hold is still in place.
  Holder holder(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(removeFile(path).message(), "remove " + path + ": " + sysText(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(readFile(path), kOld);
}

// A scanner or indexer that holds a fresh file for a moment does not make the
// rename or the delete fail.
TEST(Sharing, TransientHoldIsWaitedOut) {
  for (bool rename : {true, false}) {
    SCOPED_TRACE(rename ? "rename" : "remove");
    ScopedTempDir tmp;
    const std::string src = tmp.str("a.png");
    const std::string dst = tmp.str("a.png.beforeVeskFix");
    writeFile(src, kOld);
    Holder holder(src, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // The hold is taken before the thread starts, so the first attempt is bound to meet it unless
    // this thread is delayed past the 100 ms.
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      holder.release();
    });
    Error err = rename ? moveTo(src, dst) : removeFile(src);
    // Nothing between the thread's start and this join may return early: destroying a thread that
    // was not joined ends the whole test program. The join also comes before the holder and the
    // folder are destroyed.
    releaser.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_FALSE(fs::exists(src));
    if (rename) {
      EXPECT_EQ(readFile(dst), kOld);
    }
  }
}

TEST(Sharing, FileHeldByAnotherProcess) {
  ScopedTempDir tmp;
  const std::string src = tmp.str("hero.png");
  writeFile(src, kOld);
  {
    ChildProcess holder(QUILLMERE_TEST_HELPER, {"hold", src, "-"});
    std::string line;
    // The child's line says that its handle is open. Without waiting for it, our open could come
    // first and succeed.
    ASSERT_TRUE(holder.readLine(&line, std::chrono::seconds(20)));
    ASSERT_EQ(line, "holding");
    Result<File> file = openRead(src);
    EXPECT_EQ(file.error().message(), "open " + src + ": " + sysText(ERROR_SHARING_VIOLATION));
    holder.kill();
    // The system closes a process's handles as it ends, so the end is awaited before the file is
    // opened again.
    EXPECT_EQ(holder.wait(std::chrono::seconds(5)), -1);
  }
  Result<File> file = openRead(src);
  EXPECT_TRUE(file.ok()) << file.error().message();
}

// A handle that may write refuses an open that does not share writing; a
// reader's does not, whatever it shares.
TEST(Sharing, OpenForWritingIsToldByTheSharing) {
  ScopedTempDir tmp;
  const std::string path = tmp.str("a.png");
  writeFile(path, kOld);
  struct Case {
    const char* name;
    DWORD access, share;
    bool writing;
  };
  const Case cases[] = {
      {"a reader sharing everything", GENERIC_READ,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
      {"a reader sharing reads only", GENERIC_READ, FILE_SHARE_READ, false},
      {"a writer sharing everything", GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"a reader and writer", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
       true},
  };
  EXPECT_FALSE(isOpenForWriting(path));
  // A missing file counts as not being written, with no failure to report.
  EXPECT_FALSE(isOpenForWriting(tmp.str("missing.png")));
  // The row sharing reads only rules out a probe that asks for write access: that holder would
  // refuse it, and a mere reader would be taken for a writer.
  for (const Case& c : cases) {
    Holder holder(path, c.share, c.access);
    EXPECT_EQ(isOpenForWriting(path), c.writing) << c.name;
  }
  // The last holder went with its loop round, so the answer must follow the present state and not
  // an earlier one.
  EXPECT_FALSE(isOpenForWriting(path));

  // Another process's writer, as a paint program that keeps its file open.
  ChildProcess holder(QUILLMERE_TEST_HELPER, {"hold", path, "rwd", "write"});
  std::string line;
  ASSERT_TRUE(holder.readLine(&line, std::chrono::seconds(20)));
  ASSERT_EQ(line, "holding");
  EXPECT_TRUE(isOpenForWriting(path));
  holder.kill();
  EXPECT_EQ(holder.wait(std::chrono::seconds(5)), -1);
  EXPECT_FALSE(isOpenForWriting(path));
}

// The marks a new file takes over, each alone, all at once, and none.
TEST(Protection, TheFiveMarksGoOverToANewFile) {
  ScopedTempDir tmp;
  const std::string old = tmp.str("old.png"), fresh = tmp.str("old.png.afterVeskFix");
  const DWORD marks[] = {0,
                         FILE_ATTRIBUTE_READONLY,
                         FILE_ATTRIBUTE_HIDDEN,
                         FILE_ATTRIBUTE_SYSTEM,
                         FILE_ATTRIBUTE_ARCHIVE,
                         FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED};
  constexpr DWORD kFive = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  // The three marks expected back exactly as set; the other two are only compared between the old
  // file and the new one.
  constexpr DWORD kStored = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (DWORD mark : marks) {
    SCOPED_TRACE("marks " + std::to_string(mark));
    writeFile(old, kOld);
    // FILE_ATTRIBUTE_NORMAL stands for no marks and is valid only alone, so it takes the place of
    // the 0 row.
    ASSERT_TRUE(SetFileAttributesW(wide(old).c_str(), mark != 0 ? mark : FILE_ATTRIBUTE_NORMAL));
    // Wine marks every file as archived and keeps no not-indexed mark: what
    // counts is what the system shows for the old file.
    const DWORD shown = attributesOf(old) & kFive;
    EXPECT_EQ(shown & kStored, mark & kStored);
    Result<FileProtection> protection = protectionOf(old);
    ASSERT_TRUE(protection.ok()) << protection.error().message();
    EXPECT_EQ(protection->attributes, shown);

    Result<File> file = createReplacing(fresh);
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_FALSE(file->write(kNew.data(), kNew.size()));
    // Set through the open handle after the write. Once marked read-only, the file could not be
    // opened for writing again by name.
    EXPECT_FALSE(file->setProtection(protection.value()));
    EXPECT_FALSE(file->close());
    EXPECT_EQ(attributesOf(fresh) & kFive, shown);
    EXPECT_EQ(readFile(fresh), kNew);
    // Marked read-only, hidden or system, both still go.
    EXPECT_FALSE(removeFile(fresh));
    // A read-only file left here would refuse the next round's writeFile. After the last round the
    // name is absent, as the check below the loop needs.
    EXPECT_FALSE(removeFile(old));
  }
  EXPECT_EQ(protectionOf(old).error().message(),
            "stat " + old + ": " + sysText(ERROR_FILE_NOT_FOUND));
}

TEST(ReadOnly, MarkedFilesAreStillRemovedAndReplaced) {
  ScopedTempDir tmp;
  const std::string src = tmp.str("hero.png");
  const std::string backup = src + ".beforeVeskFix";
  const std::string fresh = src + ".afterVeskFix";

  // A read-only source moves to the backup name and is then deleted.
  writeFile(src, kOld);
  setReadOnly(src);
  // The read-only mark does not stand in the way of a rename and moves along with the file. It is
  // the delete that a plain DeleteFileW would refuse.
  EXPECT_FALSE(moveTo(src, backup));
  Error err = removeFile(backup);
  EXPECT_FALSE(err) << err.message();
  EXPECT_FALSE(fs::exists(backup));

  // A read-only leftover backup is kept: the move finds its name taken.
  writeFile(src, kNew);
  writeFile(backup, kOld);
  setReadOnly(backup);
  bool taken = false;
  // Called directly because moveTo treats a taken name as a test failure, while here it is the
  // expected outcome.
  err = renameNoReplace(src, backup, &taken);
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(taken);
  EXPECT_EQ(readFile(backup), kOld);
  EXPECT_EQ(readFile(src), kNew);

  // A read-only leftover new file gives way to an ordinary, writable one.
  writeFile(fresh, kOld);
  setReadOnly(fresh);
  Result<File> file = createReplacing(fresh);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_FALSE(file->write(kNew.data(), kNew.size()));
  EXPECT_FALSE(file->sync());
  EXPECT_FALSE(file->close());
  EXPECT_EQ(readFile(fresh), kNew);
  // The new file must not inherit the leftover's mark, or the next write to it would be refused.
  EXPECT_EQ(attributesOf(fresh) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(CreateReplacing, StartsAFreshFileOrFailsWithOpen) {
  ScopedTempDir tmp;
  const std::string path = tmp.str("a.png.afterVeskFix");

  writeFile(path, {1, 2, 3, 4, 5, 6, 7, 8});  // left over from an earlier failure
  Result<File> file = createReplacing(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_FALSE(file->close());
  // Nothing was written, so any of the eight old bytes found here would mean that the leftover had
  // been reopened rather than replaced.
  EXPECT_TRUE(readFile(path).empty());

  // A folder under the name is not removed.
  const std::string dir = tmp.str("d.png.afterVeskFix");
  fs::create_directory(dir);
  writeFile(fs::path(dir) / "inside", kOld);
  file = createReplacing(dir);
  // Finding the text at position 0 means the message starts with it. The system's own wording
  // after that is left open.
  EXPECT_EQ(file.error().message().rfind("open " + dir + ": ", 0), 0u) << file.error().message();
  EXPECT_EQ(readFile(fs::path(dir) / "inside"), kOld);

  const std::string orphan = tmp.str("missing\\a.png.afterVeskFix");
  file = createReplacing(orphan);
  // The missing parent folder is reported and not created.
  EXPECT_EQ(file.error().message(), "open " + orphan + ": " + sysText(ERROR_PATH_NOT_FOUND));
}

TEST(Utf8Names, RoundTripThroughTheFileServices) {
  ScopedTempDir tmp;
  fs::create_directory(tmp.path() / fs::u8path("テスト"));
  const std::string folder = tmp.str("テスト");
  const std::string path = folder + "\\画像.png";
  const std::string moved = folder + "\\キャラ.png";

  Result<File> file = createReplacing(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_FALSE(file->write(kNew.data(), kNew.size()));
  EXPECT_FALSE(file->close());
  // The name on disk is the one the wide literal spells.
  std::wstring onDisk = wide(tmp.str()) + L"\\テスト\\画像.png";
  // Checked against a name that did not pass through the product's conversion. If creating and
  // opening garbled it in the same way, the rest of the round trip would still pass.
  EXPECT_NE(GetFileAttributesW(onDisk.c_str()), INVALID_FILE_ATTRIBUTES);

  std::vector<DirEntry> entries;
  ASSERT_FALSE(listDir(folder, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "画像.png");
  EXPECT_FALSE(statPath(path).err);

  file = openRead(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  uint8_t buf[16];
  // The buffer is larger than the three bytes written, so the count returned would also reveal
  // extra bytes.
  Result<size_t> n = file->read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + n.value()), kNew);
  EXPECT_FALSE(file->close());

  EXPECT_FALSE(moveTo(path, moved));
  EXPECT_FALSE(removeFile(moved));
  EXPECT_FALSE(fs::exists(tmp.path() / fs::u8path("テスト/キャラ.png")));

  // Failures name the path in UTF-8 too.
  EXPECT_EQ(openRead(path).error().message(),
            "open " + path + ": " + sysText(ERROR_FILE_NOT_FOUND));
}

// Ignores which operation asks, so each one that consults the hook fails. The path in the text
// shows which name the operation handed over; for a rename it is the source.
Error failEverything(Op, const std::string& path) { return Error::plain("injected " + path); }

TEST(FaultHook, FailsTheOperationBeforeItTouchesTheDisk) {
  ScopedTempDir tmp;
  const std::string src = tmp.str("a.png");
  const std::string dst = tmp.str("b.png");
  writeFile(src, kOld);
  writeFile(dst, kNew);
  // The hook stays in force until it is cleared, so results are only collected meanwhile and
  // checked afterwards. An ASSERT in between could return with the hook still set and fail later
  // tests.
  setFaultHook(failEverything);
  bool taken = false;
  Error rename = renameNoReplace(src, dst, &taken);
  Error remove = removeFile(src);
  Result<File> create = createReplacing(dst);
  PathStatus st = statPath(src);
  setFaultHook(nullptr);
  EXPECT_EQ(rename.message(), "injected " + src);
  EXPECT_EQ(remove.message(), "injected " + src);
  EXPECT_EQ(create.error().message(), "injected " + dst);
  EXPECT_EQ(st.err.message(), "injected " + src);
  // Had the disk been reached, the delete would have taken the source and createReplacing would
  // have emptied the target.
  EXPECT_EQ(readFile(src), kOld);
  EXPECT_EQ(readFile(dst), kNew);
}

}  // namespace
}  // namespace quillmere::sys
