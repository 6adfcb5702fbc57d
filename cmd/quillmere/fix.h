// The safe in-place fix of one file: the one place where the program changes
// a file on disk.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "quillmere/buffers.h"
#include "quillmere/error.h"
#include "quillmere/png.h"

namespace quillmere {

// The fix's own kinds of error, in the range that the library leaves to its
// callers (quillmere/error.h).

// The source could not be opened; the message is the open error's.
inline constexpr ErrKind errOpenFile = callerKind(0);
// The file was saved again under its name while it was being converted (a
// newer save), and the newer one was left in place.
inline constexpr ErrKind errSourceChanged = callerKind(1);
// Any other refusal of the conversion (a colour an 8-bit palette cannot hold
// exactly): a property of the one file. The message is the library's.
inline constexpr ErrKind errUnconvertible = callerKind(2);
// Something lies under the backup name: most likely an earlier version of
// the image that an interrupted fix left and the next start kept. Moving the
// image aside would destroy it, so the file is left as it is.
inline constexpr ErrKind errBackupKept = callerKind(3);
// Another program has the file open for writing: it may not be saved in full
// yet, so it is left as it is. Its writer's close is a change of its own.
inline constexpr ErrKind errStillWritten = callerKind(4);

// What the program keeps of one file from one fix to the next.
struct FileMemory {
  // The version of the file that the last fix left under the name: the
  // converted file once it took the name, or the file read when the library
  // declined it or a step failed before it was moved aside; none where the
  // fix cannot tell. A save that came since has another version.
  std::optional<sys::FileVersion> left;
  // The own key (quillmere/vesk.h) of the last paletted version of the file
  // that a fix read or put in place. A true-colour version that was refused
  // does not change it, so that the next save of the image keeps its key.
  std::optional<Rgb> ownKey;
};

// For a header hook: refuses the conversion of an image whose header says
// that it needs more memory than atHand, with ErrKind::ErrOutOfMemory and
// the two amounts, before anything is allocated for it.
Error checkMemoryAtHand(const PNGHeader& header, uint64_t atHand);

// Converts the PNG file at srcFilename in place, so that one complete copy of
// the image is on disk at every moment, and moves or deletes nothing but the
// file it read. Never logs, never retries. The error's kind tells the caller:
// errOpenFile, the library's three kinds, ErrKind::ErrOutOfMemory,
// errUnconvertible, errBackupKept, errStillWritten, errSourceChanged, else a
// plain error with the failed step's text. *memory, when given, is read and
// kept up to date (FileMemory); atHeader is passed to the decoder. The
// conversion and the writer take their large buffers from *buffers, when
// given, and give them back.
Error convertFileInPlace(const std::string& srcFilename, FileMemory* memory = nullptr,
                         const HeaderHook& atHeader = {}, ConversionBuffers* buffers = nullptr);

}  // namespace quillmere
