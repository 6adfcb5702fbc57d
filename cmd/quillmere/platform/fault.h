// The file services' test seam: a hook consulted at the start of every file
// operation. When it returns an error, the operation fails with it and does
// nothing. Only test binaries install one; the product's own code never
// includes this header outside the platform layer.
#pragma once

#include <string>

#include "quillmere/error.h"

namespace quillmere::sys {

enum class Op {
  Stat,
  Lstat,
  ListDir,
  OpenRead,
  Read,
  Create,
  Write,
  Sync,
  Close,
  Rename,
  Remove,
  Version,
  SyncFolder,
  Protect,
  WriterCheck,
  // Its fault is no error: the file system of the file counts as one that
  // keeps no change time.
  ChangeTime,
  // The notifier's watch of a folder.
  Watch
};
using FaultHook = Error (*)(Op op, const std::string& path);
void setFaultHook(FaultHook hook);

// The hook's error for op on path; no error when no hook is installed. Every
// file operation of each system calls this first.
Error injectedFault(Op op, const std::string& path);

}  // namespace quillmere::sys
