// The descriptions that end the web cache's error messages ("WinHttp: Failed to send request - "
// followed by one): the text of a WinHTTP error code, or "(0x<code in upper-case hex>) " and the
// system's message for any other Win32 code.
//
// Pure functions; any thread; nothing throws except std::bad_alloc.
#pragma once

#include <string>

#include "platform/com/ComTypes.h"

namespace WCache {

// UTF-8. WinHTTP codes (12001 to 12186) and ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
// ERROR_NO_MORE_FILES, ERROR_NOT_SUPPORTED, ERROR_INSUFFICIENT_BUFFER and ERROR_NO_MORE_ITEMS give
// their text alone; other codes "(0x57) The parameter is incorrect." (the message's trailing white
// space removed; a code without a message gives "(0x...)" alone).
std::string DescribeError(DWORD code);

// The Win32 code for the errno of a failed file-system call (ENOENT: ERROR_PATH_NOT_FOUND).
DWORD ErrorFromErrno(int error);

// DescribeError(ErrorFromErrno(error)).
std::string DescribeErrno(int error);

}  // namespace WCache
