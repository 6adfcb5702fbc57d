// The process's own facilities on POSIX: the sleep, the affinity mask, the
// memory the process may take, and glibc's trim of its heap.
#include "platform/process-posix.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace quillmere::sys {

namespace posix {

namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    const size_t end = text.find(sep, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return parts;
    at = end + 1;
  }
}

// A mountinfo field: spaces, tabs, newlines and backslashes in it are octal
// escapes (\040).
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      auto [end, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      if (ec == std::errc() && end == field.data() + i + 4) {
        out += char(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::optional<uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The limit in one cgroup folder's file; none for "max", which cgroup2
// writes for no limit, and for what v1 writes for none: the largest page
// count times the page size, some 2^63.
std::optional<uint64_t> limitIn(const FileReader& read, const std::string& file) {
  std::optional<std::string> text = read(file);
  if (!text) return std::nullopt;
  std::optional<uint64_t> value = number(*text);
  if (!value || *value >= uint64_t{1} << 62) return std::nullopt;
  return value;
}

}  // namespace

uint64_t cgroupMemoryLimit(std::string_view procSelfCgroup, std::string_view mountinfo,
                           const FileReader& read) {
  // The process's cgroup in each hierarchy that holds memory: cgroup2's
  // ("0::PATH"), and the v1 memory controller's ("N:...,memory,...:PATH").
  std::optional<std::string> v2Path, v1Path;
  for (std::string_view line : split(procSelfCgroup, '\n')) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) v2Path = path;
    for (std::string_view c : split(controllers, ',')) {
      if (c == "memory") v1Path = path;
    }
  }
  uint64_t limit = kNoMemoryLimit;
  for (std::string_view line : split(mountinfo, '\n')) {
    // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const std::vector<std::string_view> super = split(dash[3], ',');
    const bool isV2 = type == "cgroup2";
    const bool isV1 =
        type == "cgroup" && std::find(super.begin(), super.end(), "memory") != super.end();
    const std::optional<std::string>& cgroup = isV2 ? v2Path : v1Path;
    if ((!isV2 && !isV1) || !cgroup) continue;
    // The mount shows the hierarchy from ROOT down: a container sees its
    // own cgroup as the top, and nothing above it.
    const std::string root = unescape(fields[3]), point = unescape(fields[4]);
    std::string below;
    if (root == "/") {
      below = *cgroup == "/" ? "" : *cgroup;
    } else if (*cgroup == root || cgroup->rfind(root + "/", 0) == 0) {
      below = cgroup->substr(root.size());
    } else {
      continue;
    }
    const char* file = isV2 ? "/memory.max" : "/memory.limit_in_bytes";
    for (std::string folder = point + below;;) {
      if (std::optional<uint64_t> l = limitIn(read, folder + file)) limit = std::min(limit, *l);
      if (folder.size() <= point.size()) break;
      folder.erase(folder.rfind('/'));
    }
  }
  return limit;
}

}  // namespace posix

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, size_t(got));
  }
  ::close(fd);
  return text;
}

uint64_t minus(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int processorCount() {
  // The kernel refuses, with EINVAL, a set smaller than its count of
  // possible processors, which may pass a plain cpu_set_t's 1024.
  for (int possible = 1024; possible <= (1 << 20); possible *= 2) {
    cpu_set_t* set = CPU_ALLOC(size_t(possible));
    if (set == nullptr) return 1;
    const size_t size = CPU_ALLOC_SIZE(size_t(possible));
    const bool read = ::sched_getaffinity(0, size, set) == 0;
    const int code = errno;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read) return count > 0 ? count : 1;
    if (code != EINVAL) break;
  }
  // Unknown: one processor is never more than the process may use.
  return 1;
}

uint64_t memoryAtHand() {
  uint64_t room = kNoMemoryLimit;
  // "MemAvailable:   123456 kB": what the system can give without swapping,
  // the page cache it would drop among it.
  if (std::optional<std::string> meminfo = readSmallFile("/proc/meminfo")) {
    const size_t at = meminfo->find("MemAvailable:");
    if (at != std::string::npos) {
      uint64_t kib = 0;
      const char* p = meminfo->data() + at + 13;
      while (*p == ' ') ++p;
      std::from_chars(p, meminfo->data() + meminfo->size(), kib);
      if (kib > 0) room = std::min(room, kib * 1024);
    }
  }
  // What the process maps and holds now, in pages: "SIZE RESIDENT ...".
  uint64_t mapped = 0, resident = 0;
  if (std::optional<std::string> statm = readSmallFile("/proc/self/statm")) {
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    const char* p = statm->data();
    const char* end = p + statm->size();
    p = std::from_chars(p, end, mapped).ptr;
    while (p < end && *p == ' ') ++p;
    std::from_chars(p, end, resident);
    mapped *= page;
    resident *= page;
  }
  std::optional<std::string> cgroup = readSmallFile("/proc/self/cgroup");
  std::optional<std::string> mountinfo = readSmallFile("/proc/self/mountinfo");
  if (cgroup && mountinfo) {
    const uint64_t limit = posix::cgroupMemoryLimit(*cgroup, *mountinfo, readSmallFile);
    if (limit != kNoMemoryLimit) room = std::min(room, minus(limit, resident));
  }
  struct rlimit as {};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    room = std::min(room, minus(uint64_t(as.rlim_cur), mapped));
  }
  return room;
}

void releaseFreeMemory() {
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer glibc's allocator, which it replaces, holds nothing
  // to give back and is never set up: two workers' first trims at once race
  // in its setup.
  (void)::malloc_trim(0);
#endif
}

// Setting the threshold turns glibc's raising of it off, and of the trim
// threshold with it, which stays at 128 KiB: the top of a heap would then go
// back to the system after most images and be faulted in again page by page
// for the next. Kept up to the size that is mapped afresh anyway.
void giveBackLargeBlocks() {
  (void)::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  (void)::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace quillmere::sys
