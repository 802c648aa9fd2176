/*
 * Forwards every argument unchanged to the platform's SHGetKnownFolderPath and returns its result.
 */
#include "support/placeholders/ShlObjAPI.h"

#include "platform/files/KnownFolders.h"

namespace Mantle {

HRESULT ShlObjAPI::SHGetKnownFolderPath(REFGUID folderId, DWORD flags, void* token, wchar_t** path) {
    return ::SHGetKnownFolderPath(folderId, flags, token, path);
}

}  // namespace Mantle
