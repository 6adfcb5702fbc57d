// The directory walker: depth first from a root folder, in the order in which
// the system lists each folder, passing links to the callback without ever
// following them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "quillmere/error.h"

namespace quillmere {

// Called for each visited entry with its path and its sys::EntryKind flags. A
// returned error stops the walk, which returns it.
using WalkFunc = std::function<Error(const std::string& path, uint32_t kind)>;

// Walks root: the root (normalised) is read without following a link and must
// be a folder ("cannot Walk non-directory: ROOT"); the callback gets the root
// first, then every entry below it, each folder before its contents. A folder
// that cannot be opened stops the walk with its error; a failure in the middle
// of a listing only ends that folder's listing.
Error walk(const std::string& root, const WalkFunc& fn);

}  // namespace quillmere
