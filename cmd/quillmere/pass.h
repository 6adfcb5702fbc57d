// The initial fix pass: every collected file once, on every processor the
// process may use, and the lines that report it, as one file after the other
// would print them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fix.h"
#include "platform/files.h"
#include "quillmere/buffers.h"
#include "quillmere/error.h"

namespace quillmere {

// Fixes each file of filesToUpdate in place, on up to kMaxPassWorkers
// threads. A file left as it is gets its "Skipping file" line as soon as it
// and every file before it are done, an already paletted one no line at all;
// no outcome stops the pass. A file that another program still has open for
// writing is tried once more after all the others, and its line comes then. After the pass, one
// "Converted file" line per converted file, in walk order, or "No files converted.". The lines and
// their order are those of fixing the files one after the other, whatever
// the number of threads and their timing.
//
// Returns what the fixes kept of each file, by path, where they know
// anything (see FileMemory), and the files skipped as open for writing, in
// walk order: the watch loop starts from these.
using SeenFiles = std::unordered_map<std::string, FileMemory>;
struct PassResult {
  SeenFiles seen;
  std::vector<std::string> stillWritten;
};
PassResult runFixPass(const std::vector<std::string>& filesToUpdate);

// One worker per processor the process may run on, up to this many: on a
// disk the flush of each new file already bounds the pass well before it.
inline constexpr int kMaxPassWorkers = 16;

// The conversions under way together hold at most this much memory, or the
// memory at hand where that is less (sys::memoryAtHand), as their PNG
// headers tell it (PNGHeader::conversionMemory), but for one file at a
// time: a file that alone needs more is converted alone, and the earliest
// of those under way may go past the budget when its header at decoding
// asks more than the one the pass looked at (the file was saved anew in
// between). A file that needs more than the memory at hand is skipped.
inline constexpr uint64_t kPassMemoryBudget = uint64_t{512} << 20;

// What the pass reads of a file before it converts it.
struct FileLook {
  // The memory its conversion holds, by the PNG header. 0 when the header
  // cannot be read: such a file mostly fails at once, and else tells its
  // cost when it is decoded.
  uint64_t memoryCost = 0;
  // Which file the name holds: two names of one file are never fixed at once.
  // None when the file cannot be opened.
  std::optional<sys::FileIdentity> identity;
};

// Reads the PNG header of the file at path.
FileLook lookAtFile(const std::string& path);

// Called by a conversion with the memory it is about to hold, by the header
// it decodes, before it allocates any; returns once the budget has room for
// it.
using AdmitMemory = std::function<void(uint64_t memoryCost)>;

// The pass with its parts given, as tests replace them: look and convert run
// on the worker threads, several at once (the last tries of files still
// being written on the calling thread); syncFolder and log on the calling
// thread alone.
struct PassParts {
  int workers = 1;
  uint64_t memoryBudget = kPassMemoryBudget;
  std::function<FileLook(const std::string&)> look;
  // Converts one file; keeps *memory as convertFileInPlace does, calls admit
  // with the cost of the file it reads, and may keep buffers in *buffers,
  // its worker's, for the next file.
  std::function<Error(const std::string&, FileMemory* memory, const AdmitMemory& admit,
                      ConversionBuffers* buffers)>
      convert;
  std::function<Error(const std::string&)> syncFolder;
  std::function<void(std::string_view)> log;
};
PassResult runFixPass(const std::vector<std::string>& filesToUpdate, const PassParts& parts);

}  // namespace quillmere
