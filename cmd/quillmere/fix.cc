// The in-place fix of one file: the conversion, the new file, and the swap
// through the backup name.
#include "fix.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "digest.h"
#include "file_names.h"
#include "messages.h"
#include "platform/files.h"
#include "quillmere/png.h"
#include "quillmere/vesk.h"

namespace quillmere {

namespace {

std::string withSuffix(const std::string& path, std::string_view suffix) {
  std::string out;
  out.reserve(path.size() + suffix.size());
  out += path;
  out += suffix;
  return out;
}

// Reads the source in blocks of 64 KiB, far fewer system calls than the
// decoder's own reads, and digests every byte: the look after the move
// compares the backup with that digest, in memory that does not grow with
// the file.
class RecordingReader final : public ByteReader {
 public:
  explicit RecordingReader(ByteReader& in)
      : in_(in), block_(std::make_unique_for_overwrite<uint8_t[]>(kBlock)) {}

  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (pos_ == size_ && !ended_) {
      if (Error err = fill()) return err;
    }
    const size_t take = std::min(n, size_ - pos_);
    std::memcpy(buf, block_.get() + pos_, take);
    pos_ += take;
    return take;
  }

  // The digest of every byte read from the source, in order.
  Digest digest() const { return digest_.digest(); }

 private:
  static constexpr size_t kBlock = 64 * 1024;

  Error fill() {
    Result<size_t> got = in_.read(block_.get(), kBlock);
    if (!got) return got.error();
    if (got.value() == 0) ended_ = true;
    digest_.add(block_.get(), got.value());
    pos_ = 0;
    size_ = got.value();
    return {};
  }

  ByteReader& in_;
  std::unique_ptr<uint8_t[]> block_;
  size_t size_ = 0;  // of the block
  size_t pos_ = 0;
  bool ended_ = false;
  DigestStream digest_;
};

// Which file in which version was read, and the digest of its bytes.
struct SourceRead {
  sys::FileVersion version;
  Digest digest;
};

struct ConvertedSource {
  PalettedImage image;
  SourceRead read;
};

Error stillWrittenError(const std::string& path) {
  return Error::ofCallerKind(errStillWritten, msg::stillWritten(path));
}

// Opens, converts and closes the source; should closing fail, the destructor
// still releases it before anything is written (on Windows an open source
// would stop the rename to the backup name). *declined is the version read
// when the library declines the file, none when another program has it open
// for writing: that one may not have written all of it yet, and its decoding
// is wasted or, failing, says nothing of the file.
Result<ConvertedSource> convertSource(const std::string& srcFilename, const ConvertOptions& options,
                                      std::optional<sys::FileVersion>* declined,
                                      std::optional<Rgb>* ownKey) {
  Result<sys::File> srcFile = sys::openRead(srcFilename);
  if (!srcFile) return Error::ofCallerKind(errOpenFile, srcFile.error().message());
  if (sys::isOpenForWriting(srcFilename)) return stillWrittenError(srcFilename);
  RecordingReader reader(srcFile.value());
  Result<PalettedImage> convertedImage = ConvertPNGToVeskPNG(reader, options, ownKey);
  (void)srcFile->close();
  // A writer that opened it meanwhile.
  if (!convertedImage && convertedImage.error().is(ErrKind::ErrVeskDecode) &&
      sys::isOpenForWriting(srcFilename)) {
    return stillWrittenError(srcFilename);
  }
  // More bytes than the open saw: a writer still at it then, which closed
  // before the look for writers. The version read is not the save read.
  if (reader.digest().length > srcFile->version().size) {
    return Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename));
  }
  if (!convertedImage) {
    *declined = srcFile->version();
    // Beyond its kinds the library refuses only for the image's colours.
    const Error& err = convertedImage.error();
    return err.is(ErrKind::Plain) ? err.withCallerKind(errUnconvertible) : err;
  }
  return ConvertedSource{std::move(convertedImage).value(), {srcFile->version(), reader.digest()}};
}

// Whether path still holds the file that was read: the same version, or,
// with compareContents, the same save with the same bytes, the change time
// aside, which the move to path set. Any failure to look counts as a change.
bool stillHolds(const std::string& path, const SourceRead& read, bool compareContents) {
  if (!compareContents) {
    Result<sys::FileVersion> now = sys::versionOf(path);
    return now && now.value() == read.version;
  }
  Result<sys::File> file = sys::openRead(path);
  if (!file || !sys::sameSave(file->version(), read.version)) return false;
  // On the stack: after the move aside no allocation should fail.
  uint8_t buf[32 * 1024];
  DigestStream now;
  for (uint64_t left = read.digest.length; left > 0;) {
    Result<size_t> got = file->read(buf, size_t(std::min<uint64_t>(left, sizeof buf)));
    if (!got || got.value() == 0) return false;
    now.add(buf, got.value());
    left -= got.value();
  }
  return now.digest() == read.digest;
}

// The version of the file that was moved under path as was: a rename sets
// the change time. Was itself where path holds another save by now, so that
// a save that took the name meanwhile is looked at.
sys::FileVersion movedVersion(const std::string& path, const sys::FileVersion& was) {
  Result<sys::FileVersion> now = sys::versionOf(path);
  return now && sys::sameSave(now.value(), was) ? now.value() : was;
}

// Fails unless the backup name is free: whatever lies there, in any case
// where names ignore case, is most likely an earlier version of the image.
Error checkBackupNameFree(const std::string& backupFilename) {
  sys::PathStatus backup = sys::lstatPath(backupFilename);
  if (!backup.err) return Error::ofCallerKind(errBackupKept, msg::backupKept(backupFilename));
  if (!backup.notFound) return Error::plain(msg::backupFailed(backup.err));
  return {};
}

// Writes, flushes, protects and closes the new file; *placed is its version.
// Should closing fail, the destructor still releases it, so that the caller
// can remove it (on Windows an open file cannot be deleted).
Error writeNewFile(sys::File dstFile, const PalettedImage& image, ConversionBuffers* buffers,
                   const sys::FileProtection& protection, std::optional<sys::FileVersion>* placed) {
  Error err = EncodePNG(dstFile, image, buffers);
  // The new file's whole contents must be durable before any name changes.
  if (!err) err = dstFile.sync();
  // After the last write: the read-only mark on Windows.
  if (!err) err = dstFile.setProtection(protection);
  if (err) {
    (void)dstFile.close();
    return err;
  }
  // Not knowing it only tells the caller less: no failure of the fix.
  if (Result<sys::FileVersion> now = dstFile.currentVersion()) *placed = now.value();
  return dstFile.close();
}

// The steps, through the temporary names (file_names.h): the new file is
// written and flushed, given the original's protection, the original moved
// aside, the new file moved onto its name and the original deleted. A step
// that fails undoes those before it where it can. A save made meanwhile stays
// under the name, and whatever lies under the backup name stays too.
// *left is the version the name holds as they go: none while another save
// may have taken it. *ownKey is set where a paletted file was read or put in
// place.
Error fixInPlace(const std::string& srcFilename, const ConvertOptions& options,
                 std::optional<sys::FileVersion>* left, std::optional<Rgb>* ownKey) {
  // The own key of the file read, or of the one made once it is in place.
  std::optional<Rgb> readKey = options.previousKey;
  std::optional<sys::FileVersion> declined;
  Result<ConvertedSource> converted = convertSource(srcFilename, options, &declined, &readKey);
  if (!converted) {
    *left = declined;
    if (converted.error().is(ErrKind::ErrVeskCompatiblePNG)) *ownKey = readKey;
    return converted.error();
  }
  const SourceRead& read = converted->read;
  *left = read.version;
  // The indices go back to the kept buffers however the fix ends.
  struct IndicesBack {
    ConversionBuffers* to;
    PalettedImage& image;
    ~IndicesBack() {
      if (to != nullptr) to->giveIndices(std::move(image.pix));
    }
  } indicesBack{options.buffers, converted->image};

  // Nothing on disk has changed yet, and nothing does when these fail.
  const std::string backupFilename = withSuffix(srcFilename, kBackupSuffix);
  if (Error err = checkBackupNameFree(backupFilename)) return err;
  Result<sys::FileProtection> protection = sys::protectionOf(srcFilename);
  if (!protection) {
    left->reset();
    return Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename));
  }

  const std::string newFilename = withSuffix(srcFilename, kNewFileSuffix);
  Result<sys::File> dstFile = sys::createReplacing(newFilename);
  if (!dstFile) return dstFile.error();
  // From here on every failure removes the new file: the disk may be full.
  const auto withoutNewFile = [&](Error err) {
    (void)sys::removeFile(newFilename);
    return err;
  };
  std::optional<sys::FileVersion> placed;
  if (Error err = writeNewFile(std::move(dstFile).value(), converted->image, options.buffers,
                               protection.value(), &placed)) {
    return withoutNewFile(std::move(err));
  }

  // A save made while it was being converted stays; the caller tries again.
  if (!stillHolds(srcFilename, read, false)) {
    left->reset();
    return withoutNewFile(Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename)));
  }
  // A program that still has the file open may write more into it, into the
  // file that is deleted below, and change its version without a word.
  if (sys::isOpenForWriting(srcFilename)) {
    left->reset();
    return withoutNewFile(stillWrittenError(srcFilename));
  }
  bool backupTaken = false;
  if (Error err = sys::renameNoReplace(srcFilename, backupFilename, &backupTaken)) {
    // A save that deletes the file and makes it anew, caught between the two.
    if (!stillHolds(srcFilename, read, false)) {
      left->reset();
      return withoutNewFile(Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename)));
    }
    return withoutNewFile(Error::plain(msg::backupFailed(err)));
  }
  if (backupTaken) {
    return withoutNewFile(Error::ofCallerKind(errBackupKept, msg::backupKept(backupFilename)));
  }
  left->reset();
  // A save that came between the look above and the move is what moved
  // aside: it goes back. On Windows the move waits for a saving program to
  // close the file, so this look sees its last write. On POSIX a program that
  // opens the file after the check for writers can still write to it after
  // this look, into the file deleted below: the window left unguarded.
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
  bool nameTaken = false;
  if (Error err = sys::renameNoReplace(newFilename, srcFilename, &nameTaken)) {
    // Undone; should that fail too, the next start restores the original.
    if (sys::renameNoReplace(backupFilename, srcFilename, &nameTaken)) return err;
    if (!nameTaken) {
      *left = movedVersion(srcFilename, read.version);
      return withoutNewFile(std::move(err));
    }
  }
  if (nameTaken) {
    // A newer save took the name after the move aside: it stays.
    (void)sys::removeFile(newFilename);
    (void)sys::removeFile(backupFilename);
    return Error::ofCallerKind(errSourceChanged, msg::sourceChanged(srcFilename));
  }
  if (placed) *left = movedVersion(srcFilename, *placed);
  *ownKey = readKey;
  if (Error err = sys::removeFile(backupFilename)) {
    return Error::plain(msg::removeFailed(err));
  }
  return {};
}

}  // namespace

Error checkMemoryAtHand(const PNGHeader& header, uint64_t atHand) {
  const uint64_t needs = header.conversionMemory();
  if (needs <= atHand) return {};
  return Error::outOfMemory(msg::notEnoughMemoryFor(needs, atHand));
}

Error convertFileInPlace(const std::string& srcFilename, FileMemory* memory,
                         const HeaderHook& atHeader, ConversionBuffers* buffers) {
  const std::optional<Rgb> previousKey = memory ? memory->ownKey : std::nullopt;
  std::optional<sys::FileVersion> left;
  std::optional<Rgb> ownKey = previousKey;
  Error err;
  try {
    const ConvertOptions options{assetFolderOf(srcFilename), previousKey, atHeader, buffers};
    err = fixInPlace(srcFilename, options, &left, &ownKey);
  } catch (const std::bad_alloc&) {
    // A standard container or string that cannot grow. Such an allocation
    // within the swap leaves the disk as a kill at that moment would, which
    // the next start sets right; what the name holds then is not known.
    err = Error::outOfMemory(std::string(msg::kNotEnoughMemory));
    left.reset();
    ownKey = previousKey;
  }
  if (memory) *memory = {left, ownKey};
  return err;
}

}  // namespace quillmere
