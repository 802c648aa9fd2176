// WCache::Web_cache: a cache folder, whose sub-folders are the cached web objects, each named by its
// key and holding "config.skvs" (the object's URL and last headers, encrypted) and "payload.dat"
// (the last body downloaded). The cache holds what its objects share: the store cipher and the HTTP
// session, both made on first use.
//
// Keys name one folder inside the cache: an empty key, ".", "..", and keys with a path separator
// ('\' or '/') are refused, so no key reaches outside the cache folder.
//
// Paths are kept in the system's own form (backslashes) and turned into POSIX paths where files are
// opened (platform/files/FilePath.h).
//
// Ownership: shared by the script's cache object and every object opened through it. Threads: the
// script host thread only. Failure: std::runtime_error with the texts below.
#pragma once

#include <memory>
#include <string>

#include "platform/http/HttpSession.h"
#include "plugins/webcache/HttpFetcher.h"
#include "plugins/webcache/StoreCipher.h"

namespace WCache {

inline constexpr const wchar_t* kConfigFileName = L"config.skvs";
inline constexpr const wchar_t* kPayloadFileName = L"payload.dat";

// The three paths of an object.
struct ObjectPaths {
    std::wstring folder;   // cache folder + "\" + key
    std::wstring config;   // folder + "\config.skvs"
    std::wstring payload;  // folder + "\payload.dat"
};

class Web_cache {
public:
    Web_cache(std::wstring folder, FetchSettings settings);

    const std::wstring& Folder() const { return folder_; }

    // The paths of the object `key`; throws "Invalid Web object key (it must name one folder inside
    // the cache)" for a key that would not.
    ObjectPaths PathsOf(const std::wstring& key) const;

    // Made on first use; throws what StoreCipher's constructor throws.
    SKVS::StoreCipher& Cipher();
    // Opened on first use; throws what OpenFetchSession throws.
    std::shared_ptr<Lodestar::Http::HttpSession> Session();

    // Deletes the object's configuration file, its payload file (and temporary files of interrupted
    // writes of either), then its folder. True when the folder was removed, false when it did not
    // exist; a missing file is no error. Throws "Unable to delete Web object config file - ",
    // "Unable to delete Web object payload file - " or "Unable to delete Web object directory - "
    // and the reason.
    bool DeleteObject(const std::wstring& key);

private:
    std::wstring folder_;
    FetchSettings settings_;
    std::unique_ptr<SKVS::StoreCipher> cipher_;
    std::shared_ptr<Lodestar::Http::HttpSession> session_;
};

}  // namespace WCache
