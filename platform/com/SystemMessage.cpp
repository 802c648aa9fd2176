/*
 * Maps a Win32 error code to its English system message in the form Windows gives for that code.
 * Each text ends in CR LF, and a code without a text yields an empty string. Named constants from
 * ComTypes.h cover most codes; the registry's codes are matched by number.
 */
#include "platform/com/SystemMessage.h"

namespace Lodestar::Com {

std::wstring SystemMessage(DWORD code) {
    // A plain switch with no state, so it can be called from any thread. Unknown codes, including
    // an HRESULT such as 0x80070005 passed in by mistake, fall to the default.
    switch (code) {
    case ERROR_SUCCESS:
        // ERROR_SUCCESS has a text too, so a non-empty result does not mean the code is a failure.
        return L"The operation completed successfully.\r\n";
    case ERROR_FILE_NOT_FOUND:
        return L"The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND:
        return L"The system cannot find the path specified.\r\n";
    case ERROR_TOO_MANY_OPEN_FILES:
        return L"The system cannot open the file.\r\n";
    case ERROR_ACCESS_DENIED:
        return L"Access is denied.\r\n";
    case ERROR_INVALID_HANDLE:
        return L"The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY:
        // The two out-of-memory codes differ only in the end of their text, so the two can be told
        // apart.
        return L"Not enough memory resources are available to process this command.\r\n";
    case ERROR_INVALID_DATA:
        return L"The data is invalid.\r\n";
    case ERROR_OUTOFMEMORY:
        return L"Not enough memory resources are available to complete this operation.\r\n";
    case ERROR_NO_MORE_FILES:
        return L"There are no more files.\r\n";
    case ERROR_NOT_SUPPORTED:
        return L"The request is not supported.\r\n";
    case ERROR_INVALID_PARAMETER:
        return L"The parameter is incorrect.\r\n";
    case ERROR_DISK_FULL:
        return L"There is not enough space on the disk.\r\n";
    case ERROR_INSUFFICIENT_BUFFER:
        return L"The data area passed to a system call is too small.\r\n";
    case ERROR_DIR_NOT_EMPTY:
        return L"The directory is not empty.\r\n";
    case ERROR_FILENAME_EXCED_RANGE:
        return L"The filename or extension is too long.\r\n";
    case ERROR_ALREADY_EXISTS:
        return L"Cannot create a file when that file already exists.\r\n";
    case ERROR_MORE_DATA:
        return L"More data is available.\r\n";
    case ERROR_NO_MORE_ITEMS:
        return L"No more data is available.\r\n";
    case ERROR_IO_DEVICE:
        return L"The request could not be performed because of an I/O device error.\r\n";
    case ERROR_NOT_FOUND:
        return L"Element not found.\r\n";
    case ERROR_CANT_RESOLVE_FILENAME:
        return L"The name of the file cannot be resolved by the system.\r\n";
    case ERROR_FUNCTION_FAILED:
        // ERROR_FUNCTION_FAILED (1627) and ERROR_INVALID_STATE (5023) appear out of numeric order;
        // case order does not change which case a switch picks.
        return L"Function failed during execution.\r\n";
    case ERROR_INVALID_STATE:
        return L"The group or resource is not in the correct state to perform the requested operation.\r\n";
    // The registry's codes (their names live with the registry, a layer above).
    case 24:  // ERROR_BAD_LENGTH
        return L"The program issued a command but the command length is incorrect.\r\n";
    case 120:  // ERROR_CALL_NOT_IMPLEMENTED
        return L"This function is not supported on this system.\r\n";
    case 161:  // ERROR_BAD_PATHNAME
        return L"The specified path is invalid.\r\n";
    case 170:  // ERROR_BUSY
        return L"The requested resource is in use.\r\n";
    case 998:  // ERROR_NOACCESS
        return L"Invalid access to memory location.\r\n";
    // Codes 1009 to 1021 are the registry's own failures, and each of their texts names the
    // registry or a key.
    case 1009:  // ERROR_BADDB
        return L"The configuration registry database is corrupt.\r\n";
    case 1010:  // ERROR_BADKEY
        return L"The configuration registry key is invalid.\r\n";
    case 1011:  // ERROR_CANTOPEN
        return L"The configuration registry key could not be opened.\r\n";
    case 1012:  // ERROR_CANTREAD
        return L"The configuration registry key could not be read.\r\n";
    case 1013:  // ERROR_CANTWRITE
        return L"The configuration registry key could not be written.\r\n";
    case 1016:  // ERROR_REGISTRY_IO_FAILED
        // The longest text is split into two adjacent literals that join into one string; only the
        // second part ends in CR LF.
        return L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, "
               L"or write out, or flush, one of the files that contain the system's image of the registry.\r\n";
    case 1018:  // ERROR_KEY_DELETED
        return L"Illegal operation attempted on a registry key that has been marked for deletion.\r\n";
    case 1021:  // ERROR_CHILD_MUST_BE_VOLATILE
        return L"Cannot create a stable subkey under a volatile parent key.\r\n";
    // An empty result, rather than a generic text, lets a caller spot a code with no message by
    // testing empty().
    default:
        return std::wstring();
    }
}

}  // namespace Lodestar::Com
