// The file services the front end needs, as functions returning error
// values. One implementation per system (files-posix.cc, files-win32.cc);
// paths are UTF-8 text, wide strings exist only inside the Windows one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/error.h"
#include "quillmere/stream.h"

namespace quillmere::sys {

#ifdef _WIN32
inline constexpr char kPathSep = '\\';
// The system itself matches names ignoring case.
inline constexpr bool kNamesIgnoreCase = true;
#else
inline constexpr char kPathSep = '/';
inline constexpr bool kNamesIgnoreCase = false;
#endif

// Entry kinds as a set of flags; a regular file has none of them.
enum EntryKind : uint32_t {
  Dir = 1u << 0,
  // A symbolic link; on Windows a reparse point that names another entry (a
  // symbolic link, a junction or mount point) or whose tag cannot be read.
  Symlink = 1u << 1,
  NamedPipe = 1u << 2,
  Socket = 1u << 3,
  Device = 1u << 4,
  CharDevice = 1u << 5,
  Irregular = 1u << 6,  // the system cannot classify the entry
};

struct PathStatus {
  Error err;              // set when the status could not be read
  bool notFound = false;  // err means the file, path or network path is absent
  uint32_t kind = 0;      // EntryKind flags, when err is not set
};

// Status of path, following links.
PathStatus statPath(const std::string& path);
// Status of path itself, not following a link.
PathStatus lstatPath(const std::string& path);

// The absolute form of path, for the names of the folders that hold it: the
// current folder in front of a relative path (POSIX, "getcwd: text"), or the
// system's full path ("." and ".." resolved; Windows, "GetFullPathNameW PATH:
// text").
Result<std::string> absolutePath(const std::string& path);

struct DirEntry {
  std::string name;
  uint32_t kind = 0;  // EntryKind flags of the entry itself (links not followed)
};

// Lists a folder's entries, without "." and "..", in the order in which the
// system lists them. A folder that cannot be opened is an error; a failure in
// the middle of the listing only ends it: the entries read so far are kept.
Error listDir(const std::string& path, std::vector<DirEntry>* entries);

// Which file a name or an open file holds: its identity on its volume
// (device and inode; volume serial number and file index). Two names of one
// file (hard links, a folder mounted twice) have the same identity.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Which file, and which version of it: the identity, the size, the
// last-write time and the change time, in the system's own unit
// (nanoseconds; 100-nanosecond ticks). A save that replaces the file changes
// the identity, one that rewrites it in place the change time: the system
// sets it to now at every write, rename and change of attributes, and no
// program can set it back, as a program can the last-write time. Where the
// file system keeps no change time (FAT and exFAT, whose last-write time
// counts in steps of up to 2 s), a digest of the file's first and last 4 KiB
// stands in for it, so that an in-place save of the same size within one
// step still shows.
struct FileVersion {
  FileIdentity identity;
  uint64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;  // 0 where the file system keeps none
  uint64_t ends = 0;    // where it keeps none: the digest of the ends
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Whether two versions are one save of one file: all but the change time
// agree, which a rename or a change of attributes alone also sets.
bool sameSave(const FileVersion& a, const FileVersion& b);

// The version of the file under path, links followed. "stat PATH: text".
Result<FileVersion> versionOf(const std::string& path);

// What a new file takes over from the file it replaces, so that it is no
// more open to others, nor less, than the old one. On POSIX the permission
// bits, the owner and the group; on Windows the read-only, hidden, system,
// archive and not-content-indexed marks. ACLs and alternate data streams are
// not taken over: the new file has those its folder gives it.
struct FileProtection {
  uint32_t permissions = 0;  // POSIX mode bits, 07777
  uint32_t owner = 0;        // POSIX user and group ids
  uint32_t group = 0;
  uint32_t attributes = 0;  // Windows FILE_ATTRIBUTE_ marks, of the five above
};

// The protection of the file under path, links followed. "stat PATH: text".
Result<FileProtection> protectionOf(const std::string& path);

// An open file. Reads and writes through the ByteReader and ByteWriter
// interfaces, so the codec can use it directly. Move-only; a file left open
// is closed by the destructor, ignoring the result.
class File final : public ByteReader, public ByteWriter {
 public:
  File() = default;
  File(std::string path, intptr_t handle, FileVersion version = {})
      : path_(std::move(path)), handle_(handle), version_(version) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  const std::string& path() const { return path_; }
  bool isOpen() const { return handle_ != kNoHandle; }
  // For a file opened by openRead: the version it had when it was opened.
  const FileVersion& version() const { return version_; }

  Result<size_t> read(uint8_t* buf, size_t n) override;  // "read PATH: text"
  Error write(const uint8_t* data, size_t n) override;   // "write PATH: text"
  Error sync();  // commits all written data to the device: "sync PATH: text"
  // The open file's version as it is now, after the writes so far. "stat
  // PATH: text".
  Result<FileVersion> currentVersion() const;
  // Gives the file that protection, after its last write: on Windows the
  // read-only mark would refuse later writes through another handle. The
  // owner and group change only where the process may change them; a
  // refusal is no failure. "chmod PATH: text" ("attrib PATH: text" on
  // Windows).
  Error setProtection(const FileProtection& protection);
  Error close();  // "close PATH: text"

  static constexpr intptr_t kNoHandle = -1;

 private:
  std::string path_;
  intptr_t handle_ = kNoHandle;
  FileVersion version_;
};

// Opens a regular file for reading and reads the open file's version.
// Others may go on reading and writing the file, but (where the system can
// forbid it) not delete or rename it. "open PATH: text"; anything but a
// regular file (a FIFO, a device) is refused, without waiting on it, with
// kNotRegularFile as the text.
inline constexpr std::string_view kNotRegularFile = "not a regular file";
Result<File> openRead(const std::string& path);

// Creates path as a new, ordinary, writable file (0666 before the umask) open
// for reading and writing. Whatever lies under the name is removed first as
// itself (a link is removed, never followed; a hard link's shared data is left
// alone); then the file is created exclusively, never through a link. A
// leftover that cannot be removed fails with "open PATH: text".
Result<File> createReplacing(const std::string& path);

// Whether another process has the file under path open for writing, so that
// it may still be writing it. Where the system cannot tell (on Linux, a file
// this process neither owns nor holds CAP_LEASE for, or a file system without
// leases) the answer is no; an injected fault counts as a writer.
bool isOpenForWriting(const std::string& path);

// Renames from to to in the same folder unless something lies under to: then
// nothing is moved, *targetTaken is set and no error is returned. Only on a
// file system that can neither check and move at once nor link may what lands
// under to in between be replaced. "rename FROM TO: text".
Error renameNoReplace(const std::string& from, const std::string& to, bool* targetTaken);

// Makes the names in a folder durable: after a rename, a power cut brings
// back neither the old name nor the entry it replaced. On Windows the final
// rename of a fix carries that itself (renameNoReplace moves through to the
// disk), and this does nothing. "sync PATH: text".
Error syncFolder(const std::string& path);

// Deletes a file; a read-only mark is cleared first. "remove PATH: text".
Error removeFile(const std::string& path);

}  // namespace quillmere::sys
