// ShlObjAPI: the known-folder service the placeholder expanders and version readers call, injected
// so that a test or another platform can answer in its place.
//
// The default answers through the platform's SHGetKnownFolderPath (platform/files/KnownFolders.h):
// same arguments, same results, the path buffer freed by the caller with CoTaskMemFree.
// Stateless; any thread.
#pragma once

#include "platform/com/Guid.h"

namespace Mantle {

class ShlObjAPI {
public:
    virtual ~ShlObjAPI() = default;
    virtual HRESULT SHGetKnownFolderPath(REFGUID folderId, DWORD flags, void* token, wchar_t** path);
};

}  // namespace Mantle
