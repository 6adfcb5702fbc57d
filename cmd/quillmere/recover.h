// What a fix ended half-way (the process killed, the power cut) leaves
// behind, finished or undone at the next start, before the pass.
#pragma once

#include <string>
#include <vector>

#include "project.h"

namespace quillmere {

// Goes through the files the walks found, in walk order:
// - NAME.png missing beside NAME.png.beforeVeskFix: the fix was ended between
//   its two renames. The backup, the original, goes back under the name (never
//   onto a file that took it), the new file beside it is removed, and a line
//   says so; a restore that fails is a "Skipping file" line.
// - NAME.png whole beside NAME.png.afterVeskFix: that is a new file written
//   only in part or never moved; it is removed.
// - NAME.png beside a backup that reads alike pixel for pixel: the fix was
//   ended just before it deleted the backup; it is deleted.
// A backup that reads otherwise, or does not decode, is left alone: which
// copy the user wants cannot be told. Returns the files for the pass in walk
// order: the PNG files found, and each restored one where its backup was.
std::vector<std::string> recoverInterruptedFixes(const std::vector<WalkedFile>& walked);

}  // namespace quillmere
