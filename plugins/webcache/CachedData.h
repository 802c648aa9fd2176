// WCache::Cached_data: the payload of a cached web object, read as text through a read-only memory
// mapping of "payload.dat".
//
// The file is mapped on the first ToString and stays mapped until the object is destroyed, so a
// later refresh (which renames a new payload over the old one) is not seen through it. A payload
// that has vanished or is empty reads as the empty text.
//
// Ownership: keeps its Web_cache alive; owns the descriptor and the mapping. Threads: the script
// host thread only. Failure: std::runtime_error: "Unable to open payload file - ", "Unable to
// determine payload file size - ", "Unable to memory map the payload file - " with the reason, and
// "bad conversion" for a payload that is not UTF-8.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "plugins/webcache/WebCache.h"

namespace WCache {

class Cached_data {
public:
    // Throws the key's refusal.
    Cached_data(std::shared_ptr<Web_cache> cache, const std::wstring& key);
    ~Cached_data();
    Cached_data(const Cached_data&) = delete;
    Cached_data& operator=(const Cached_data&) = delete;

    // Whether the payload file exists (a data object is only handed out when it does).
    bool PayloadExists() const;

    // The payload decoded from UTF-8, up to its first NUL.
    std::wstring ToString();

private:
    bool Map();

    std::shared_ptr<Web_cache> cache_;
    ObjectPaths paths_;
    int fd_ = -1;
    std::size_t size_ = 0;
    void* view_ = nullptr;
};

}  // namespace WCache
