/*
 * Opens one cached web object and carries out its refresh. The constructor makes sure the object's
 * folder exists, then loads the encrypted store into memory. Update reads Host and Path from that
 * store and runs an HttpFetcher. The fetcher works through the nested handler, which writes
 * headers and Status back into the same store and streams the body into a replacement payload
 * file. Save, or the destructor, writes the store out only when it changed.
 */
#include "plugins/webcache/CachedObject.h"

#include <sys/stat.h>

#include <cerrno>
#include <cwchar>
#include <stdexcept>

#include "platform/files/FilePath.h"
#include "platform/files/ReplaceFile.h"
#include "plugins/webcache/ErrorText.h"
#include "plugins/webcache/HttpFetcher.h"
#include "plugins/webcache/StoreFile.h"

namespace WCache {

// The fetcher's view of one object: its store, and its payload file replaced through a temporary
// file.
class Cached_object::HttpFetchHandler final : public HttpFetcher::IFetchHandler {
public:
    explicit HttpFetchHandler(Cached_object& object) : object_(object) {}

    // Gets and sets go straight to the in-memory store. They reach disk only on Save.
    std::wstring Get(const std::wstring& key) override { return object_.store_.GetString(key); }
    void Set(const std::wstring& key, const std::wstring& value) override { object_.store_.Set(key, value); }

    void BeginPayload() override { Check(payload_.Open(Lodestar::Files::ToPosixPath(object_.paths_.payload))); }
    void WritePayload(const char* bytes, std::size_t size) override { Check(payload_.Write(bytes, size)); }
    void EndPayload() override { Check(payload_.Commit()); }

private:
    // Turns the writer's errno-style codes into exceptions, so a failed open, write or commit
    // stops the fetch partway.
    static void Check(int error) {
        if (error != 0) throw std::runtime_error("Unable to write Web object payload file - " + DescribeErrno(error));
    }

    Cached_object& object_;
    Lodestar::Files::ReplacementWriter payload_;  // discards an unfinished payload
};

Cached_object::Cached_object(std::shared_ptr<Web_cache> cache, const std::wstring& key)
    : cache_(std::move(cache)), paths_(cache_->PathsOf(key)) {
    if (::mkdir(Lodestar::Files::ToPosixPath(paths_.folder).c_str(), 0755) == 0) {
        // An existing folder (EEXIST) is reused and leaves createdNew_ false. Any other mkdir
        // error throws.
        createdNew_ = true;
    } else if (errno != EEXIST) {
        throw std::runtime_error("Unable to create/open object directory - " + DescribeErrno(errno));
    }
    store_ = SKVS::LoadStoreFile(Lodestar::Files::ToPosixPath(paths_.config), cache_->Cipher());
}

Cached_object::~Cached_object() {
    try {
        Save();
    } catch (...) {
        // A release cannot report; the store stays as it was on disk.
    }
}

void Cached_object::SetUrl(const std::wstring& host, const std::wstring& path) {
    store_.Set(L"Host", host);
    store_.Set(L"Path", path);
}

std::wstring Cached_object::GetUrl() const { return store_.GetString(L"Host") + store_.GetString(L"Path"); }

std::uint16_t Cached_object::Update() {
    const std::wstring path = store_.GetString(L"Path");
    const std::wstring host = store_.GetString(L"Host");
    HttpFetcher fetcher(cache_->Session());
    fetcher.Connect(host);
    HttpFetchHandler handler(*this);
    fetcher.Fetch(handler, path);
    // Fetch stores Status as decimal text, for example "304" gives 304. Text that is not a number
    // parses as 0.
    return static_cast<std::uint16_t>(std::wcstol(store_.GetString(L"Status").c_str(), nullptr, 10));
}

void Cached_object::Save() {
    // ClearModified runs only after SaveStoreFile returns. If the save throws, the store stays
    // modified and a later Save tries again.
    if (!store_.Modified()) return;
    SKVS::SaveStoreFile(Lodestar::Files::ToPosixPath(paths_.config), cache_->Cipher(), store_);
    store_.ClearModified();
}

}  // namespace WCache
