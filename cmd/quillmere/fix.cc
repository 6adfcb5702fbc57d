#include "fix.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "messages.h"
#include "platform/sys.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"

namespace quillmere {

namespace {

Error errOpenFile(const Error& err) { return Error::openFile(err); }

std::string withSuffix(const std::string& path, std::string_view suffix) {
  std::string out;
  out.reserve(path.size() + suffix.size());
  out += path;
  out += suffix;
  return out;
}

// What was read of the source: which file in which version, and how many
// bytes the decoder took with their CRC-32, so that a later look can tell
// whether a name still holds exactly that.
struct SourceRead {
  sys::FileVersion version;
  uint64_t length = 0;
  uint32_t crc = 0;
};

// Passes the reads through and keeps the CRC-32 of every byte read.
class ChecksummingReader final : public ByteReader {
 public:
  explicit ChecksummingReader(ByteReader& in) : in_(in) {}

  Result<size_t> read(uint8_t* buf, size_t n) override {
    Result<size_t> got = in_.read(buf, n);
    if (got) {
      crc_ = uint32_t(crc32_z(crc_, buf, got.value()));
      length_ += got.value();
    }
    return got;
  }
  uint64_t length() const { return length_; }
  uint32_t crc() const { return crc_; }

 private:
  ByteReader& in_;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;
};

struct ConvertedSource {
  PalettedImage image;
  SourceRead read;
};

// Opens and converts the source, and closes it again. The file lives only in
// here: should closing it fail, the destructor still releases it on return,
// before anything is written (on Windows an open source would stop the
// rename to the backup name).
Result<ConvertedSource> convertSource(const std::string& srcFilename) {
  Result<sys::File> srcFile = sys::openRead(srcFilename);
  if (!srcFile) return errOpenFile(srcFile.error());
  ChecksummingReader reader(srcFile.value());
  Result<PalettedImage> convertedImage = ConvertPNGToVeskPNG(reader);
  (void)srcFile->close();
  if (!convertedImage) {
    // Beyond its three kinds the library refuses only for what the image is:
    // its colours, or its size in memory.
    const Error& err = convertedImage.error();
    return err.is(ErrKind::Plain) ? Error::unconvertible(err) : err;
  }
  return ConvertedSource{std::move(convertedImage).value(),
                         {srcFile->version(), reader.length(), reader.crc()}};
}

// Whether path still holds the file that was read, unchanged: the same file
// in the same version, and with compareContents the same bytes too. The
// version alone cannot always tell: within the granularity of the last-write
// time (a few milliseconds; 2 s on FAT) a rewrite in place that keeps the
// size keeps the version. Any failure to look counts as a change.
bool stillHolds(const std::string& path, const SourceRead& read, bool compareContents) {
  if (!compareContents) {
    Result<sys::FileVersion> now = sys::versionOf(path);
    return now && now.value() == read.version;
  }
  Result<sys::File> file = sys::openRead(path);
  if (!file || !(file->version() == read.version)) return false;
  std::vector<uint8_t> buf(64 * 1024);
  uint32_t crc = 0;
  for (uint64_t left = read.length; left > 0;) {
    Result<size_t> got = file->read(buf.data(), size_t(std::min<uint64_t>(left, buf.size())));
    if (!got || got.value() == 0) return false;
    crc = uint32_t(crc32_z(crc, buf.data(), got.value()));
    left -= got.value();
  }
  return crc == read.crc;
}

}  // namespace

Error convertFileInPlace(const std::string& srcFilename) {
  Result<ConvertedSource> converted = convertSource(srcFilename);
  if (!converted) return converted.error();
  const SourceRead& read = converted->read;

  const std::string newFilename = withSuffix(srcFilename, kNewFileSuffix);
  Result<sys::File> dstFile = sys::createReplacing(newFilename);
  if (!dstFile) return dstFile.error();
  if (Error err = EncodePNG(dstFile.value(), converted->image)) {
    (void)dstFile->close();
    return err;
  }
  // The new file's whole contents must be durable before any name changes.
  if (Error err = dstFile->sync()) {
    (void)dstFile->close();
    return err;
  }
  if (Error err = dstFile->close()) return err;

  // Nothing is moved or deleted but the file that was read. A save made
  // while it was being converted stays as it is, and the caller tries again
  // on it.
  if (!stillHolds(srcFilename, read, false)) {
    (void)sys::removeFile(newFilename);
    return Error::sourceChanged(msg::sourceChanged(srcFilename));
  }
  const std::string backupFilename = withSuffix(srcFilename, kBackupSuffix);
  if (Error err = sys::renameReplace(srcFilename, backupFilename)) {
    return Error::plain(msg::backupFailed(err));
  }
  // A save that came between the look above and the move is what moved
  // aside: it goes back under its name. This look compares the bytes as
  // well. On Windows the move waits until a saving program has closed the
  // file, so the look sees its last write. On POSIX nothing stops a program
  // that opened the file before the move from writing to it after this look,
  // into the file that is deleted below: a save whose open() finds the file
  // before the move and truncates it only after this look, an open() that
  // lasts across the tens of microseconds the look takes. That is the one
  // window left unguarded.
  if (!stillHolds(backupFilename, read, true)) {
    bool nameTaken = false;
    Error err = sys::renameNoReplace(backupFilename, srcFilename, &nameTaken);
    (void)sys::removeFile(newFilename);
    if (err) return err;
    if (nameTaken) {
      return Error::sourceChanged(msg::sourceChangedKeptAside(srcFilename, backupFilename));
    }
    return Error::sourceChanged(msg::sourceChanged(srcFilename));
  }
  // On failure the old image stays under the backup name and the new one
  // under its temporary name; neither is moved back.
  bool nameTaken = false;
  if (Error err = sys::renameNoReplace(newFilename, srcFilename, &nameTaken)) return err;
  if (nameTaken) {
    // A newer save took the name after the original moved aside: it stays.
    // The backup is the file read, as the look above showed.
    (void)sys::removeFile(newFilename);
    (void)sys::removeFile(backupFilename);
    return Error::sourceChanged(msg::sourceChanged(srcFilename));
  }
  if (Error err = sys::removeFile(backupFilename)) {
    return Error::plain(msg::removeFailed(err));
  }
  return {};
}

}  // namespace quillmere
