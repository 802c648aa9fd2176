// IRegistryDwordReader: reads one REG_DWORD below HKEY_LOCAL_MACHINE, the way the transport log
// reads its switch; injected so that tests can answer. CRegistryDwordReader is the real one, over
// the registry functions (platform/registry).
//
// Stateless; any thread. Failure: Read returns false when the key cannot be opened with the
// access asked for; `valueRead` is false when the value is absent or not a REG_DWORD.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Zentra::Analytics {

class IRegistryDwordReader {
public:
    virtual ~IRegistryDwordReader() = default;
    // Opens HKEY_LOCAL_MACHINE\`subKey` (for reading and writing unless said otherwise) and reads
    // `valueName`.
    virtual bool Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
                      std::uint32_t& value) = 0;
};

class CRegistryDwordReader : public IRegistryDwordReader {
public:
    // `readOnly`: open the key for reading only (settings any process may read) instead.
    explicit CRegistryDwordReader(bool readOnly = false) : readOnly_(readOnly) {}
    bool Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
              std::uint32_t& value) override;

private:
    bool readOnly_;
};

// A reader for a switch that is read on every post (the transport log's): it keeps the last answer
// in memory and asks the reader it wraps again only when the HKEY_LOCAL_MACHINE hive's files
// changed since (their size, modification time or identity: any process's write to the hive
// changes them; one stat per file instead of a registry read), and at least once per `interval`
// in case a write left them looking the same. One cached answer (the last key and value asked).
// Threads: any (a mutex guards the cache).
class CCachedRegistryDwordReader : public IRegistryDwordReader {
public:
    explicit CCachedRegistryDwordReader(std::shared_ptr<IRegistryDwordReader> inner,
                                        std::chrono::milliseconds interval = std::chrono::seconds(1))
        : inner_(std::move(inner)), interval_(interval) {}
    bool Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
              std::uint32_t& value) override;

private:
    std::shared_ptr<IRegistryDwordReader> inner_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    bool cached_ = false;
    std::string hiveSignature_;
    std::string root_;
    std::string hivePaths_[2];
    std::chrono::steady_clock::time_point readAt_;
    std::wstring subKey_;
    std::wstring valueName_;
    bool opened_ = false;
    bool valueRead_ = false;
    std::uint32_t value_ = 0;
};

}  // namespace Zentra::Analytics
