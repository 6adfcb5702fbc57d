// The entry kind of the system's attributes, apart from the calls that read
// them, so that tests can give it attributes and reparse tags that a test
// machine cannot make. Private to the platform layer.
#pragma once

#include <cstdint>

namespace quillmere::sys::win32 {

// The entry kind (files.h's EntryKind flags) of a listing's or a status
// read's attributes, links not followed. reparseTag is the entry's reparse
// tag when attributes has FILE_ATTRIBUTE_REPARSE_POINT, and 0 when it could
// not be read (0 is no valid tag).
uint32_t kindOfAttributes(uint32_t attributes, uint32_t reparseTag);

}  // namespace quillmere::sys::win32
