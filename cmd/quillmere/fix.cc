#include "fix.h"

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

// Opens and converts the source, and closes it again. The file lives only in
// here: should closing it fail, the destructor still releases it on return,
// before anything is written (on Windows an open source would stop the
// rename to the backup name).
Result<PalettedImage> convertSource(const std::string& srcFilename) {
  Result<sys::File> srcFile = sys::openRead(srcFilename);
  if (!srcFile) return errOpenFile(srcFile.error());
  Result<PalettedImage> convertedImage = ConvertPNGToVeskPNG(srcFile.value());
  (void)srcFile->close();
  return convertedImage;
}

}  // namespace

Error convertFileInPlace(const std::string& srcFilename) {
  Result<PalettedImage> convertedImage = convertSource(srcFilename);
  if (!convertedImage) return convertedImage.error();

  const std::string newFilename = withSuffix(srcFilename, kNewFileSuffix);
  Result<sys::File> dstFile = sys::createReplacing(newFilename);
  if (!dstFile) return dstFile.error();
  if (Error err = EncodePNG(dstFile.value(), convertedImage.value())) {
    (void)dstFile->close();
    return err;
  }
  // The new file's whole contents must be durable before any name changes.
  if (Error err = dstFile->sync()) {
    (void)dstFile->close();
    return err;
  }
  if (Error err = dstFile->close()) return err;

  const std::string backupFilename = withSuffix(srcFilename, kBackupSuffix);
  if (Error err = sys::renameReplace(srcFilename, backupFilename)) {
    return Error::plain(msg::backupFailed(err));
  }
  // On failure the old image stays under the backup name and the new one
  // under its temporary name; neither is moved back.
  if (Error err = sys::renameReplace(newFilename, srcFilename)) return err;
  if (Error err = sys::removeFile(backupFilename)) {
    return Error::plain(msg::removeFailed(err));
  }
  return {};
}

}  // namespace quillmere
