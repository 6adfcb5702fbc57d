/*
 * Finds one field of /proc/PID/status by comparing each line's first word with the name and a
 * colon, as in "VmRSS:".
 */
#include <fstream>

#include "proc_status.h"

namespace quillmere::test {

long statusKiB(long pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  long kib = 0;
  while (status >> name) {
    if (name == field + ":") {
      status >> kib;
      return kib;
    }
    std::getline(status, name);
  }
  return -1;
}

}  // namespace quillmere::test
