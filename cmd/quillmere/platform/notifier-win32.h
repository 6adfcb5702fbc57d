// The decoding of ReadDirectoryChangesW's records, apart from the system
// calls, so that tests can feed it batches the system would rarely produce.
// Private to the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace quillmere::sys::win32 {

// The size of the buffer handed to ReadDirectoryChangesW for each folder. The
// system keeps a buffer of the same size for the notices that arrive while
// the read is not armed; when that runs full, the next read comes back empty.
// 64 KiB holds some 150 saves' notices, and is the most the system takes for
// a folder on a network share.
inline constexpr size_t kNoticeBufferSize = 64 * 1024;

// Turns one batch of FILE_NOTIFY_INFORMATION records (size bytes at data,
// aligned for them) into changes for the folder at folderPath, appended to
// changes in the system's order. Records of other actions, and records
// without a name, yield nothing. Returns false when a record points beyond
// the data: the changes before it are kept, the rest of the batch is lost.
bool decodeNotices(const uint8_t* data, size_t size, const std::string& folderPath,
                   std::vector<Change>* changes);

}  // namespace quillmere::sys::win32
