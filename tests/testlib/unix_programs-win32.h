// Unix programs started from a Windows test, which only Wine can do: the way
// to make what Windows calls cannot, such as a Unix link or a drive letter.
#pragma once

#include <filesystem>
#include <string>

namespace quillmere::test {

// Starts the Unix program of the command line in folder. False where none
// can be started (on Windows itself).
bool startUnix(const std::filesystem::path& folder, std::wstring line);

// Wine gives no handle to wait on for a Unix program: the wait is for what
// the program does, the entry at path appearing or going. A test failure
// after 20 s.
void waitForEntry(const std::filesystem::path& path, bool present);

// A Unix symbolic link named link in folder, to the folder target beside it
// (made if missing), removed again at the end: Wine's own calls cannot remove
// such a link (its RemoveDirectoryW removes the target), and the temporary
// folder's clean-up would walk into it.
class UnixFolderLink {
 public:
  explicit UnixFolderLink(const std::filesystem::path& folder, const std::string& target = "real");
  ~UnixFolderLink();
  UnixFolderLink(const UnixFolderLink&) = delete;
  UnixFolderLink& operator=(const UnixFolderLink&) = delete;
  bool made() const { return made_; }

 private:
  std::filesystem::path folder_;
  bool made_ = false;
};

}  // namespace quillmere::test
