/*
 * Turns Win32 and WinHTTP error codes into the UTF-8 descriptions that end the web cache's
 * exception messages. The first source is a fixed table of WinHTTP texts. When the table has no
 * entry, the description comes from the system message, with or without a hexadecimal prefix.
 * Errno values from POSIX file calls are first mapped to a close Win32 code, so every error
 * message follows the same path.
 */
#include "plugins/webcache/ErrorText.h"

#include <cerrno>
#include <cstdio>

#include "platform/com/SystemMessage.h"
#include "platform/text/Utf.h"

namespace WCache {
namespace {

// Fixed English texts, checked before the system message. A code that is not in the table returns
// nullptr, and DescribeError then falls back to the system text.
const char* WinHttpText(DWORD code) {
    switch (code) {
    case 12001:
        return "No more handles could be generated at this time.";
    case 12002:
        return "The request has timed out.";
    case 12004:
        return "An internal error has occurred.";
    case 12005:
        return "The URL is invalid.";
    case 12006:
        return "The URL does not use a recognized protocol.";
    case 12007:
        return "The server name cannot be resolved.";
    case 12009:
        return "The requested option is invalid.";
    case 12011:
        return "The requested option can only be queried, not set.";
    case 12012:
        return "The HTTP support is being shut down or unloaded.";
    case 12015:
        return "The login attempt failed.";
    case 12017:
        return "The operation was canceled.";
    case 12018:
        return "The type of handle supplied is incorrect for this operation.";
    case 12019:
        return "The handle supplied is not in the correct state.";
    case 12029:
        return "Connection to the server failed.";
    case 12030:
        return "The connection with the server was terminated abnormally.";
    case 12032:
        return "The request must be sent again.";
    case 12037:
        return "The server's certificate has expired or is not yet valid.";
    case 12038:
        return "The server's certificate does not name the host.";
    case 12044:
        return "The server requests client authentication.";
    case 12045:
        return "The server's certificate was issued by an unknown certification authority.";
    case 12057:
        return "The revocation of the server's certificate could not be checked.";
    case 12100:
        return "The operation cannot be carried out before the request has been opened.";
    case 12101:
        return "The operation cannot be carried out before the request has been sent.";
    case 12102:
        return "The operation cannot be carried out after the request has been sent.";
    case 12103:
        return "The operation cannot be carried out after the request has been opened.";
    case 12150:
        return "The requested header could not be located.";
    case 12152:
        return "The server response could not be parsed.";
    case 12153:
        return "The supplied header is invalid.";
    case 12154:
        return "The request for an HTTP header is invalid.";
    case 12155:
        return "The header could not be added because it already exists.";
    case 12156:
        return "The redirection failed because either the scheme changed or all attempts made to redirect failed.";
    case 12157:
        return "An error occurred in the secure channel support.";
    case 12166:
        return "An error occurred executing the script code in the Proxy Auto-Configuration file.";
    case 12167:
        return "The Proxy Auto-Configuration file could not be downloaded.";
    case 12169:
        return "The server's certificate is invalid.";
    case 12170:
        return "The server's certificate has been revoked.";
    case 12172:
        return "The HTTP support has not been initialized.";
    case 12175:
        return "One or more errors were found in the certificate sent by the server.";
    case 12178:
        return "The proxy for the URL could not be detected.";
    case 12179:
        return "The server's certificate is not valid for the requested usage.";
    case 12180:
        return "The proxy service could not be reached.";
    case 12181:
        return "The server sent more headers than allowed.";
    case 12182:
        return "The size of the server's headers exceeds the limit.";
    case 12183:
        return "The size of a chunk header exceeds the limit.";
    case 12184:
        return "The server's response exceeds the drain limit.";
    case 12185:
        return "The client certificate has no private key.";
    case 12186:
        return "The client certificate's private key cannot be accessed.";
    default:
        return nullptr;
    }
}

// The codes listed here get the bare system message, with no "(0x...)" prefix.
bool TextAlone(DWORD code) {
    return code == ERROR_INVALID_HANDLE || code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_NO_MORE_FILES ||
           code == ERROR_NOT_SUPPORTED || code == ERROR_INSUFFICIENT_BUFFER || code == ERROR_NO_MORE_ITEMS;
}

// Strips trailing spaces, tabs, CR and LF, so a message ending in a line break does not carry it
// into the exception text.
std::string TrimEnd(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

}  // namespace

std::string DescribeError(DWORD code) {
    // A table text is returned as it is, without trimming and without a prefix.
    if (const char* text = WinHttpText(code)) return text;
    // The system message arrives as a wide string and is converted to UTF-8, so it can be appended
    // to std::runtime_error texts.
    const std::string message = Lodestar::Text::WideToUtf8(Lodestar::Com::SystemMessage(code));
    if (TextAlone(code)) return TrimEnd(message);
    // 32 bytes hold the longest prefix, "(0xFFFFFFFF) ", with room to spare.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "(0x%X) ", static_cast<unsigned>(code));
    // The trim runs after joining the prefix and the message. With an empty message, "(0x57) "
    // therefore becomes "(0x57)", with no trailing space.
    return TrimEnd(prefix + message);
}

DWORD ErrorFromErrno(int error) {
    // Several errno values share one code. For example, ENOSPC and EDQUOT both become
    // ERROR_DISK_FULL, and EISDIR counts as access denied.
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EIO:
        return ERROR_IO_DEVICE;
    case ELOOP:
        return ERROR_CANT_RESOLVE_FILENAME;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    default:
        // Any errno not listed above, including 0, describes as a generic function failure.
        return ERROR_FUNCTION_FAILED;
    }
}

// For example, ENOENT becomes ERROR_PATH_NOT_FOUND, which is not in the TextAlone list, so its
// description carries the hex prefix.
std::string DescribeErrno(int error) { return DescribeError(ErrorFromErrno(error)); }

}  // namespace WCache
