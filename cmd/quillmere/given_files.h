// Files given on the command line in place of a project folder (Explorer
// passes every file dropped onto the .exe): each PNG file among them fixed as
// the pass fixes the files of a project, and a line for each other one.
#pragma once

#include <string>
#include <vector>

#include "quillmere/error.h"

namespace quillmere {

// What one argument comes to.
struct GivenFile {
  // The path the fix works on and the lines show: the argument cleaned as the
  // walks' paths are, or made absolute where it does not name the folder that
  // holds the file (hero.png, ./hero.png), since that folder's name tells a
  // System set.
  std::string path;
  // Why it is left alone: it is no regular file (a folder, a link, which is
  // never followed), no PNG file by its name, or its status cannot be read.
  // None for a PNG file to fix.
  Error leftAlone;
};
GivenFile lookAtArgument(const std::string& arg);

// The folder whose lock guards a fix of the file at path: the nearest folder
// above it that is a game project (isProject), whose quillmere may be
// fixing it, else the folder that holds it.
std::string lockFolderOf(const std::string& path);

// Fixes the PNG files among args as the pass does, each after what an
// interrupted fix of it left behind is set right, under the lock of its
// project or folder; the others get a "Skipping file" line first. Ends as a
// run without a folder does, after a key where the console window is the
// program's own. Returns the exit status, 0; another quillmere holding one of
// the locks is a fatal line, before anything is touched.
int fixGivenFiles(const std::vector<std::string>& args);

}  // namespace quillmere
