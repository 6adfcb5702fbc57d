// What Linux tells of a running process in /proc/PID/status.
// proc_status-posix.cc implements it.
#pragma once

#include <string>

namespace quillmere::test {

// A field given in KiB ("VmRSS", "VmHWM", ...) of the process `pid`, which may
// be the caller's own (getpid()); -1 where the system does not tell it.
long statusKiB(long pid, const std::string& field);

}  // namespace quillmere::test
