// The reading of a memory cgroup's limit, apart from the files it reads, so
// that tests can give it the layouts of other machines. Private to the
// platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::sys::posix {

// The whole of a small file, or none where it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The least memory limit, in bytes, of the process's own memory cgroup and
// of its ancestors as far as they can be seen: the cgroup that
// procSelfCgroup (the text of /proc/self/cgroup) names, found under the
// mounts that mountinfo (the text of /proc/self/mountinfo) lists, cgroup2's
// memory.max or the v1 memory controller's memory.limit_in_bytes read
// through read. kNoMemoryLimit where none is set.
uint64_t cgroupMemoryLimit(std::string_view procSelfCgroup, std::string_view mountinfo,
                           const FileReader& read);

}  // namespace quillmere::sys::posix
