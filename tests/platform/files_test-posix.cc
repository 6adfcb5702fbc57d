// The POSIX file services: entry kinds, the not-found rule, the message forms
// of failures, and the lease that tells a file open for writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "temp_dir.h"

namespace quillmere::sys {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

std::string err(int code) { return std::strerror(code); }

TEST(SysPosixTest, KindsOfEntries) {
  ScopedTempDir dir;
  test::writeFile(dir.path() / "file", {});
  fs::create_directory(dir.path() / "dir");
  fs::create_symlink(dir.path() / "dir", dir.path() / "link");
  ASSERT_EQ(::mkfifo(dir.str("fifo").c_str(), 0600), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir.str("sock");
  bool haveSocket = sockPath.size() < sizeof addr.sun_path;
  if (haveSocket) {
    std::strcpy(addr.sun_path, sockPath.c_str());
    haveSocket = ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ::close(sock);

  struct Case {
    std::string path;
    uint32_t stat, lstat;
  } cases[] = {
      {dir.str("file"), 0, 0},
      {dir.str("dir"), EntryKind::Dir, EntryKind::Dir},
      {dir.str("link"), EntryKind::Dir, EntryKind::Symlink},
      {dir.str("fifo"), EntryKind::NamedPipe, EntryKind::NamedPipe},
      {"/dev/null", EntryKind::Device | EntryKind::CharDevice,
       EntryKind::Device | EntryKind::CharDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathStatus s = statPath(c.path), l = lstatPath(c.path);
    ASSERT_FALSE(s.err);
    ASSERT_FALSE(l.err);
    EXPECT_EQ(s.kind, c.stat);
    EXPECT_EQ(l.kind, c.lstat);
  }

  std::vector<DirEntry> entries;
  ASSERT_FALSE(listDir(dir.str(), &entries));
  std::map<std::string, uint32_t> listed;
  for (auto& e : entries) listed[e.name] = e.kind;
  std::map<std::string, uint32_t> expected{{"file", 0},
                                           {"dir", EntryKind::Dir},
                                           {"link", EntryKind::Symlink},
                                           {"fifo", EntryKind::NamedPipe}};
  if (haveSocket) expected["sock"] = EntryKind::Socket;
  EXPECT_EQ(listed, expected);
}

TEST(SysPosixTest, NotFoundAndOtherFailures) {
  ScopedTempDir dir;
  test::writeFile(dir.path() / "file", {});
  struct Case {
    std::string path;
    int code;
    bool notFound;
  } cases[] = {
      {dir.str("missing"), ENOENT, true},
      {dir.str("missing/deeper"), ENOENT, true},
      {dir.str("file/deeper"), ENOTDIR, true},  // a file used as a folder
      {dir.str(std::string(300, 'n')), ENAMETOOLONG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PathStatus s = statPath(c.path);
    EXPECT_EQ(s.err.message(), "stat " + c.path + ": " + err(c.code));
    EXPECT_EQ(s.notFound, c.notFound);
    PathStatus l = lstatPath(c.path);
    EXPECT_EQ(l.err.message(), "lstat " + c.path + ": " + err(c.code));
  }
}

TEST(SysPosixTest, MessageFormsOfFileOperations) {
  ScopedTempDir dir;
  const std::string missing = dir.str("missing");
  std::vector<DirEntry> entries;
  EXPECT_EQ(listDir(missing, &entries).message(), "open " + missing + ": " + err(ENOENT));
  EXPECT_EQ(openRead(missing).error().message(), "open " + missing + ": " + err(ENOENT));
  EXPECT_EQ(removeFile(missing).message(), "remove " + missing + ": " + err(ENOENT));
  bool taken = false;
  EXPECT_EQ(renameNoReplace(missing, dir.str("b"), &taken).message(),
            "rename " + missing + " " + dir.str("b") + ": " + err(ENOENT));
  EXPECT_EQ(createReplacing(dir.str("missing/new")).error().message(),
            "open " + dir.str("missing/new") + ": " + err(ENOENT));
  // Only a regular file is opened for reading; a FIFO without a writer does
  // not hold the open up.
  ASSERT_EQ(::mkfifo(dir.str("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  for (const char* name : {"fifo", "folder"}) {
    EXPECT_EQ(openRead(dir.str(name)).error().message(),
              "open " + dir.str(name) + ": not a regular file");
  }

  // A file open for reading cannot be written.
  test::writeFile(dir.path() / "file", {'x'});
  Result<File> file = openRead(dir.str("file"));
  ASSERT_TRUE(file.ok());
  const uint8_t byte = 1;
  EXPECT_EQ(file->write(&byte, 1).message(), "write " + dir.str("file") + ": " + err(EBADF));
}

TEST(SysPosixTest, FileRoundTripAndRename) {
  ScopedTempDir dir;
  const std::string a = dir.str("a"), b = dir.str("b");
  {
    Result<File> file = createReplacing(a);
    ASSERT_TRUE(file.ok()) << file.error().message();
    std::vector<uint8_t> data(300000, 7);  // more than one write may take
    ASSERT_FALSE(file->write(data.data(), data.size()));
    ASSERT_FALSE(file->sync());
    ASSERT_FALSE(file->close());
    EXPECT_FALSE(file->isOpen());
  }
  bool taken = false;
  ASSERT_FALSE(renameNoReplace(a, b, &taken));
  EXPECT_FALSE(taken);
  EXPECT_FALSE(fs::exists(a));
  Result<File> file = openRead(b);
  ASSERT_TRUE(file.ok());
  std::vector<uint8_t> buf(400000);
  size_t total = 0;
  for (;;) {
    Result<size_t> got = file->read(buf.data() + total, buf.size() - total);
    ASSERT_TRUE(got.ok());
    if (got.value() == 0) break;
    total += got.value();
  }
  EXPECT_EQ(total, 300000u);
}

// A read lease tells writers from readers, in this process or another;
// where the process may not take one, it cannot tell and says no.
TEST(SysPosixTest, OpenForWritingIsToldByALease) {
  ScopedTempDir dir;
  const std::string path = dir.str("a.png");
  test::writeFile(path, {'x'});
  EXPECT_FALSE(isOpenForWriting(path));
  EXPECT_FALSE(isOpenForWriting(dir.str("missing")));
  int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(isOpenForWriting(path));
  int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(isOpenForWriting(path));
  ::close(writer);
  EXPECT_FALSE(isOpenForWriting(path));
  ::close(reader);

  // Another process's writer: a child holds the file until told to let go.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(path.c_str(), O_WRONLY);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(isOpenForWriting(path));
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(isOpenForWriting(path));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  // Neither the owner nor CAP_LEASE: a user that may read the file cannot
  // ask, and the answer is no.
  if (::geteuid() != 0) return;
  writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(isOpenForWriting(path) ? 1 : 0);
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(writer);
}

// A writer that opens the file while this process holds the lease breaks
// it, and the system tells the holder with SIGIO, whose default ends a
// process: the check and such writers side by side leave this one running.
TEST(SysPosixTest, WritersMeetingTheLeaseDoNotEndTheProcess) {
  ScopedTempDir dir;
  const std::string path = dir.str("a.png");
  test::writeFile(path, {'x'});
  std::atomic<bool> done{false};
  std::thread writers([&] {
    while (!done.load()) {
      int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  for (int i = 0; i < 20000; ++i) (void)isOpenForWriting(path);
  done = true;
  writers.join();
  SUCCEED();
}

}  // namespace
}  // namespace quillmere::sys
