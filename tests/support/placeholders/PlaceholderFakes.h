// Test support for the placeholder expanders: stand-ins for the injected services.
#pragma once

#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComRuntime.h"
#include "platform/com/Guid.h"
#include "support/placeholders/OSInfoProxy.h"
#include "support/placeholders/RegistryAPI.h"
#include "support/placeholders/ShlObjAPI.h"
#include "support/placeholders/WinOSVersionAPI.h"

namespace Lodestar::Testing {

// Answers the folders it was given and fails the others; records the calls.
class FakeShell : public Mantle::ShlObjAPI {
public:
    // One SHGetKnownFolderPath request as it was received, so tests can check the folder id, flags
    // and token that were passed.
    struct Call {
        GUID id;
        DWORD flags;
        void* token;
    };
    // Entries are kept in insertion order and looked up from the front, so if an id is set twice
    // the first path wins.
    void Set(const GUID& id, std::wstring path) { paths_.emplace_back(id, std::move(path)); }
    // Records every call before searching, so failed lookups are recorded too. On a match, the
    // path and its terminator are copied into CoTaskMemAlloc memory, which the caller frees with
    // CoTaskMemFree. On no match, the out pointer stays null and ERROR_FILE_NOT_FOUND is returned
    // as an HRESULT.
    HRESULT SHGetKnownFolderPath(REFGUID id, DWORD flags, void* token, wchar_t** path) override {
        calls.push_back({id, flags, token});
        *path = nullptr;
        for (const auto& [known, text] : paths_) {
            if (!(known == id)) continue;
            *path = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
            std::wmemcpy(*path, text.c_str(), text.size() + 1);
            return S_OK;
        }
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    std::vector<Call> calls;

private:
    std::vector<std::pair<GUID, std::wstring>> paths_;
};

// A system with a given product version, family and service pack; the version table sees the raw
// numbers.
class FakeOsVersion : public Mantle::WinOSVersionAPI {
public:
    // The product version string is what GetSystemProductVersion returns. The other three values
    // are only compared in VerifyVersionInfo.
    FakeOsVersion(std::wstring version, std::uint32_t platformId = 2, std::uint16_t servicePack = 0,
                  std::uint32_t minor9x = 0)
        : version_(std::move(version)), platformId_(platformId), servicePack_(servicePack), minor9x_(minor9x) {}
    // Counts the read before taking the lock, so tests can see how often the proxy recomputed. The
    // lock guards the string against SetVersion on another thread.
    std::wstring GetSystemProductVersion() override {
        ++versionReads;
        std::lock_guard lock(mutex_);
        return version_;
    }
    // Returns the numbers unchanged, so classification works on the values parsed from the product
    // version.
    std::pair<std::uint32_t, std::uint32_t> ClassificationVersion(std::uint32_t major, std::uint32_t minor) override {
        return {major, minor};
    }
    // Each condition field is checked only when it is set. A set major version passes only if it
    // is 4, whatever the product version says. Minor is compared with minor9x, and the platform
    // and service pack with the constructor values.
    bool VerifyVersionInfo(const Mantle::OsVersionCondition& c) override {
        if (c.platformId && *c.platformId != platformId_) return false;
        if (c.major && *c.major != 4) return false;
        if (c.minor && *c.minor != minor9x_) return false;
        if (c.servicePackMajor && *c.servicePackMajor != servicePack_) return false;
        return true;
    }
    void SetVersion(std::wstring version) {
        std::lock_guard lock(mutex_);
        version_ = std::move(version);
    }
    // Atomic because tests read it while worker threads are querying the proxy.
    std::atomic<int> versionReads{0};

private:
    std::mutex mutex_;
    std::wstring version_;
    std::uint32_t platformId_;
    std::uint16_t servicePack_;
    std::uint32_t minor9x_;
};

class FakeRegistry : public Mantle::RegistryAPI {
public:
    // Logs each request as subKey|valueName and looks the value up by name alone, ignoring the
    // subkey. A missing name returns kRegistryValueMissing and leaves value untouched; a hit
    // returns 0.
    std::uint32_t GetLocalMachineString(const std::wstring& subKey, const std::wstring& valueName,
                                        std::wstring& value) override {
        requests.push_back(subKey + L"|" + valueName);
        auto it = values.find(valueName);
        if (it == values.end()) return Mantle::kRegistryValueMissing;
        value = it->second;
        return 0;
    }
    std::map<std::wstring, std::wstring> values;
    std::vector<std::wstring> requests;
};

// An OS proxy whose WOW64 answer is fixed.
class Wow64OsInfo : public Mantle::OSInfoProxy {
public:
    // Always true, so code that branches on WOW64 takes that path.
    bool IsWow64() override { return true; }
};

}  // namespace Lodestar::Testing
