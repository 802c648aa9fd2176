// ReadWholeFile: the whole contents of a file, read through its descriptor in 64 KiB steps
// (EINTR retried). Stateless; any thread; nothing throws but std::bad_alloc from the string.
#pragma once

#include <string>

namespace Lodestar::Files {

// Replaces `contents` with the file's bytes. 0 on success, else the errno of the failure (ENOENT
// when the file is absent); `contents` then holds what was read before it.
int ReadWholeFile(const std::string& posixPath, std::string& contents);

}  // namespace Lodestar::Files
