// The in-place fix of one file: the conversion, the new file, the swap
// through the backup name, and the looks that make sure the name still holds
// the file that was read.
#include "fix.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "messages.h"
#include "platform/files.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"
#include "temporary_names.h"

namespace quillmere {

namespace {

std::string withSuffix(const std::string& path, std::string_view suffix) {
  std::string out;
  out.reserve(path.size() + suffix.size());
  out += path;
  out += suffix;
  return out;
}

// Bytes kept in a buffer of their own.
struct KeptBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  std::span<const uint8_t> span() const { return {data.get(), size}; }
};

// Reads the source for the decoder in blocks of 64 KiB, far fewer calls on
// the system than the decoder's own exact reads, and keeps every byte read:
// they are what the look after the move compares the backup with. The
// decoder stops at the end of the image, so a file's trailing bytes beyond
// one block are never read nor kept.
class RecordingReader final : public ByteReader {
 public:
  explicit RecordingReader(ByteReader& in) : in_(in) {}

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (pos_ == size_ && !ended_) {
      if (Error err = fill()) return err;
    }
    const size_t take = std::min(n, size_ - pos_);
    std::memcpy(buf, bytes_.get() + pos_, take);
    pos_ += take;
    return take;
  }

  // Every byte read from the source, in order; the reader is done with.
  KeptBytes takeBytes() && { return {std::move(bytes_), size_}; }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  Error fill() {
    if (capacity_ - size_ < kBlock) {
      const size_t capacity = std::max(2 * capacity_, size_ + kBlock);
      auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
      if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
      capacity_ = capacity;
    }
    Result<size_t> got = in_.read(bytes_.get() + size_, kBlock);
    if (!got) return got.error();
    if (got.value() == 0) ended_ = true;
    size_ += got.value();
    return {};
  }

  ByteReader& in_;
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t pos_ = 0;
  bool ended_ = false;
};

// What was read of the source: which file in which version, and its bytes,
// so that a later look can tell whether a name still holds exactly that.
struct SourceRead {
  sys::FileVersion version;
  KeptBytes bytes;
};

struct ConvertedSource {
  PalettedImage image;
  SourceRead read;
};

// Opens and converts the source, and closes it again. The file lives only in
// here: should closing it fail, the destructor still releases it on return,
// before anything is written (on Windows an open source would stop the
// rename to the backup name). When the library declines the file, *declined
// is the version that was read.
Result<ConvertedSource> convertSource(const std::string& srcFilename, sys::FileVersion* declined) {
  Result<sys::File> srcFile = sys::openRead(srcFilename);
  if (!srcFile) return Error::ofCallerKind(errOpenFile, srcFile.error().message());
  RecordingReader reader(srcFile.value());
  Result<PalettedImage> convertedImage = ConvertPNGToVeskPNG(reader);
  (void)srcFile->close();
  if (!convertedImage) {
    *declined = srcFile->version();
    // Beyond its three kinds the library refuses only for what the image is:
    // its colours, or its size in memory.
    const Error& err = convertedImage.error();
    return err.is(ErrKind::Plain) ? Error::ofCallerKind(errUnconvertible, err.message()) : err;
  }
  return ConvertedSource{std::move(convertedImage).value(),
                         {srcFile->version(), std::move(reader).takeBytes()}};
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
  std::span<const uint8_t> expected = read.bytes.span();
  constexpr size_t kChunk = 64 * 1024;
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(std::min(expected.size(), kChunk) + 1);
  while (!expected.empty()) {
    Result<size_t> got = file->read(buf.get(), std::min(expected.size(), kChunk));
    if (!got || got.value() == 0) return false;
    if (std::memcmp(buf.get(), expected.data(), got.value()) != 0) return false;
    expected = expected.subspan(got.value());
  }
  return true;
}

}  // namespace

Error convertFileInPlace(const std::string& srcFilename, std::optional<sys::FileVersion>* left) {
  if (left) left->reset();
  sys::FileVersion declined;
  Result<ConvertedSource> converted = convertSource(srcFilename, &declined);
  if (!converted) {
    if (left && !converted.error().is(errOpenFile)) *left = declined;
    return converted.error();
  }
  const SourceRead& read = converted->read;
  // Until it is moved aside the name holds the file that was read, unless a
  // newer save took it (the look below).
  if (left) *left = read.version;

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
  // What the name holds once the swap is done. Without it the caller only
  // knows less, so a failure to read it is no failure of the fix.
  Result<sys::FileVersion> placed = dstFile->currentVersion();
  if (Error err = dstFile->close()) return err;

  // Nothing is moved or deleted but the file that was read. A save made
  // while it was being converted stays as it is, and the caller tries again
  // on it.
  if (!stillHolds(srcFilename, read, false)) {
    if (left) left->reset();
    (void)sys::removeFile(newFilename);
    return Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename));
  }
  const std::string backupFilename = withSuffix(srcFilename, kBackupSuffix);
  if (Error err = sys::renameReplace(srcFilename, backupFilename)) {
    return Error::plain(msg::backupFailed(err));
  }
  if (left) left->reset();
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
      return Error::ofCallerKind(errSourceChanged,
                                 msg::sourceChangedKeptAside(srcFilename, backupFilename));
    }
    return Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename));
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
    return Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename));
  }
  if (left && placed) *left = placed.value();
  if (Error err = sys::removeFile(backupFilename)) {
    return Error::plain(msg::removeFailed(err));
  }
  return {};
}

}  // namespace quillmere
