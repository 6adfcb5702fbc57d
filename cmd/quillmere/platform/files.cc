// What the two systems' file services share: the comparison of versions and
// the digest of a file's ends.
#include "platform/files.h"

#include "platform/file_ends.h"

namespace quillmere::sys {

bool sameSave(const FileVersion& a, const FileVersion& b) {
  return a.identity == b.identity && a.size == b.size && a.modified == b.modified &&
         a.ends == b.ends;
}

uint64_t digestOfEnds(const uint8_t* head, size_t headLen, const uint8_t* tail, size_t tailLen) {
  uint64_t h = 14695981039346656037u;
  const auto add = [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211u;
  };
  add(head, headLen);
  add(tail, tailLen);
  // Never 0, so that a read digest always differs from "none read".
  return h != 0 ? h : 1;
}

}  // namespace quillmere::sys
