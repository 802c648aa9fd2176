// WCache::Cached_object: one cached web object opened for use: its URL, its refresh by a
// conditional HTTPS GET, the stored headers, and saving them.
//
// Opening creates the object's folder in the cache folder if needed (one level: the cache folder
// itself must exist) and loads its store from "config.skvs" (an absent or undecryptable file gives
// an empty store). The store then lives in memory: SetUrl and Update change it there, and Save
// writes it (only when it changed); the destructor saves too, ignoring errors. A refresh that gets
// a 200 with a body replaces "payload.dat" as a whole: the body goes to a temporary file that is
// renamed over the old payload once complete, so a failed download leaves the old payload intact.
//
// Ownership: keeps its Web_cache alive. Threads: the script host thread only. Two objects open on
// the same key share nothing but the files; the last one saved wins.
// Failure: std::runtime_error (std::logic_error for store type errors) with the texts given below,
// in KeyValueStore.h, StoreFile.h and HttpFetcher.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plugins/webcache/KeyValueStore.h"
#include "plugins/webcache/WebCache.h"

namespace WCache {

class Cached_object {
public:
    // Throws the key's refusal, "Unable to create/open object directory - " and the reason, or what
    // loading the store throws.
    Cached_object(std::shared_ptr<Web_cache> cache, const std::wstring& key);
    ~Cached_object();
    Cached_object(const Cached_object&) = delete;
    Cached_object& operator=(const Cached_object&) = delete;

    // The object's folder was created by this open.
    bool CreatedNew() const { return createdNew_; }

    // Stores "Host" and "Path".
    void SetUrl(const std::wstring& host, const std::wstring& path);
    // "Host" followed by "Path".
    std::wstring GetUrl() const;
    // Refreshes from https://<Host>:443<Path>; the status code of the answer (200, 304, 404...).
    std::uint16_t Update();
    std::wstring LastModified() const { return store_.GetString(L"Last-Modified"); }
    std::wstring ContentType() const { return store_.GetString(L"Content-Type"); }
    // Writes "config.skvs" if the store changed since it was loaded or last saved.
    void Save();

    const SKVS::KeyValueStore& Store() const { return store_; }
    const ObjectPaths& Paths() const { return paths_; }

private:
    class HttpFetchHandler;

    std::shared_ptr<Web_cache> cache_;
    ObjectPaths paths_;
    SKVS::KeyValueStore store_;
    bool createdNew_ = false;
};

}  // namespace WCache
