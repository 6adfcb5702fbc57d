// The project lock on Windows: one lock for the folder whatever path leads to
// it. Under Wine, which makes no drive letter by subst and no symbolic link,
// the letter and the link are made on the Unix side.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "folder_lock_check.h"
#include "temp_dir.h"
#include "unix_programs-win32.h"

namespace quillmere::sys {
namespace {

namespace fs = std::filesystem;
using test::expectOneLock;

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool present(const fs::path& path) {
  return GetFileAttributesW(path.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Another drive letter for a folder, as subst makes one or, under Wine, as a
// link in the prefix's dosdevices folder; removed at the end. A marker file
// named after the folder tells a letter that leads to it from one that
// another test made meanwhile.
class DriveLetter {
 public:
  explicit DriveLetter(const fs::path& folder) : folder_(folder) {
    const std::wstring marker = folder.filename().wstring() + L".marker";
    test::writeFile(folder / marker, {});
    for (wchar_t c = L'Q'; c <= L'Y' && !made(); ++c) {
      drive_ = std::wstring(1, c) + L":";
      if (present(drive_ + L"\\")) continue;
      const fs::path reached = drive_ + L"\\" + marker;
      if (DefineDosDeviceW(0, drive_.c_str(), folder.wstring().c_str())) {
        if (present(reached)) {
          how_ = How::Subst;
          break;
        }
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
      }
      // -T: a letter that another test made meanwhile, a link to its folder,
      // makes ln fail rather than put the link in that folder.
      if (shell(L"ln -sT \\\"$PWD\\\" " + winePrefixEntry()) && waitUntilReached(drive_, reached)) {
        how_ = How::WineLink;
        waitUntilListed();
      }
    }
  }
  ~DriveLetter() {
    if (how_ == How::Subst) DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
    if (how_ == How::WineLink && shell(L"rm " + winePrefixEntry())) {
      test::waitForEntry(drive_ + L"\\", false);
    }
  }
  DriveLetter(const DriveLetter&) = delete;
  DriveLetter& operator=(const DriveLetter&) = delete;

  bool made() const { return how_ != How::None; }
  // The folder's path through the letter.
  fs::path root() const { return drive_ + L"\\"; }

 private:
  enum class How { None, Subst, WineLink };

  // Runs the Unix shell's command, in the folder; its quotes escaped as the
  // Windows command line wants them.
  bool shell(const std::wstring& command) const {
    return test::startUnix(folder_, L"/bin/sh -c \"" + command + L"\"");
  }

  // The letter's link in Wine's prefix, quoted for the shell.
  std::wstring winePrefixEntry() const {
    std::wstring letter(1, wchar_t(drive_[0] - L'A' + L'a'));
    return L"\\\"${WINEPREFIX:-$HOME/.wine}/dosdevices/" + letter + L":\\\"";
  }

  // True once the letter leads to the marker; false as soon as it leads
  // elsewhere, or after 10 s.
  static bool waitUntilReached(const std::wstring& drive, const fs::path& reached) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // The letter first: had it been ours, the marker would be there next.
      bool taken = present(drive + L"\\");
      if (present(reached)) return true;
      if (taken || std::chrono::steady_clock::now() > deadline) return false;
      Sleep(5);
    }
  }

  // Wine tells the drive of a folder, and so its volume's serial number,
  // from a table of its letters that it reads again at most once a second:
  // the deepest letter whose root holds the folder. Until the table holds the
  // new letter, the folder shows another serial number than it will later.
  void waitUntilListed() const {
    const std::wstring prefix = L"\\\\?\\" + drive_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (finalPath(folder_).rfind(prefix, 0) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "Wine did not list the drive " << fs::path(drive_);
        return;
      }
      Sleep(5);
    }
  }

  static std::wstring finalPath(const fs::path& path) {
    HANDLE h = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::wstring out(MAX_PATH * 4, L'\0');
    DWORD n = GetFinalPathNameByHandleW(h, out.data(), DWORD(out.size()), 0);
    CloseHandle(h);
    out.resize(n < out.size() ? n : 0);
    return out;
  }

  fs::path folder_;
  std::wstring drive_;
  How how_ = How::None;
};

class FolderLockSpellingTest;

struct Spelling {
  const char* name;
  // Another path to the fixture's folder, or empty with the reason in *skip
  // where this system cannot make one.
  fs::path (*make)(FolderLockSpellingTest& t, std::string* skip);
};

// Names the row in the test's output.
void PrintTo(const Spelling& spelling, std::ostream* out) { *out << spelling.name; }

class FolderLockSpellingTest : public ::testing::TestWithParam<Spelling> {
 protected:
  FolderLockSpellingTest() { fs::create_directories(folder() / "Charset"); }
  ~FolderLockSpellingTest() override {
    if (windowsLink_) RemoveDirectoryW((tmp_.path() / "winlink").wstring().c_str());
  }

 public:
  // A long name, so that the folder has a short one besides.
  fs::path folder() const { return tmp_.path() / "Long Game Folder"; }

  fs::path withDriveLetter(std::string* skip) {
    letter_ = std::make_unique<DriveLetter>(tmp_.path());
    if (!letter_->made()) {
      *skip = "cannot make a drive letter here";
      return {};
    }
    return letter_->root() / folder().filename();
  }
  fs::path throughUnixLink(std::string* skip) {
    unixLink_ = std::make_unique<test::UnixFolderLink>(tmp_.path(), utf8(folder().filename()));
    if (!unixLink_->made()) {
      *skip = "no Unix programs here: not under Wine";
      return {};
    }
    return tmp_.path() / "link";
  }
  fs::path throughWindowsLink(std::string* skip) {
    const fs::path link = tmp_.path() / "winlink";
    windowsLink_ = CreateSymbolicLinkW(
        link.wstring().c_str(), folder().wstring().c_str(),
        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // Wine reports success and makes nothing.
    if (!windowsLink_ || !present(link)) {
      *skip = "cannot make a symbolic link here (Windows needs Developer Mode or the right to)";
      return {};
    }
    return link;
  }

 private:
  test::ScopedTempDir tmp_;
  std::unique_ptr<DriveLetter> letter_;
  std::unique_ptr<test::UnixFolderLink> unixLink_;
  bool windowsLink_ = false;
};

std::wstring upperCase(std::wstring text) {
  CharUpperBuffW(text.data(), DWORD(text.size()));
  return text;
}

std::wstring shortName(const fs::path& path) {
  std::wstring out(MAX_PATH * 4, L'\0');
  DWORD n = GetShortPathNameW(path.wstring().c_str(), out.data(), DWORD(out.size()));
  out.resize(n < out.size() ? n : 0);
  return out;
}

const Spelling kSpellings[] = {
    {"SamePath", [](FolderLockSpellingTest& t, std::string*) { return t.folder(); }},
    {"TrailingBackslash", [](FolderLockSpellingTest& t,
                             std::string*) { return fs::path(t.folder().wstring() + L"\\"); }},
    {"ForwardSlashes", [](FolderLockSpellingTest& t,
                          std::string*) { return fs::path(t.folder().generic_wstring()); }},
    {"OtherCase", [](FolderLockSpellingTest& t,
                     std::string*) { return fs::path(upperCase(t.folder().wstring())); }},
    {"LongPathPrefix", [](FolderLockSpellingTest& t,
                          std::string*) { return fs::path(L"\\\\?\\" + t.folder().wstring()); }},
    {"ShortName",
     [](FolderLockSpellingTest& t, std::string* skip) {
       fs::path name = shortName(t.folder());
       if (name != t.folder()) return name;
       *skip = "this volume keeps no 8.3 names";
       return fs::path();
     }},
    {"OtherDriveLetter",
     [](FolderLockSpellingTest& t, std::string* skip) { return t.withDriveLetter(skip); }},
    {"UnixLink",
     [](FolderLockSpellingTest& t, std::string* skip) { return t.throughUnixLink(skip); }},
    {"SymbolicLink",
     [](FolderLockSpellingTest& t, std::string* skip) { return t.throughWindowsLink(skip); }},
};

TEST_P(FolderLockSpellingTest, LeadsToTheOneLock) {
  std::string skip;
  fs::path spelt = GetParam().make(*this, &skip);
  if (spelt.empty()) GTEST_SKIP() << skip;
  expectOneLock(utf8(folder()), utf8(spelt));
}

INSTANTIATE_TEST_SUITE_P(Spellings, FolderLockSpellingTest, ::testing::ValuesIn(kSpellings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::sys
