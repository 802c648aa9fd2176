// IRegistryDwordReader: reads one REG_DWORD below HKEY_LOCAL_MACHINE, the way the transport log
// reads its switch; injected so that tests can answer. CRegistryDwordReader is the real one, over
// the registry functions (platform/registry).
//
// Stateless; any thread. Failure: Read returns false when the key cannot be opened with the
// access asked for; `valueRead` is false when the value is absent or not a REG_DWORD.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/RegistryTypes.h"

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
// in memory and asks the reader it wraps again only when the registry has signalled a change
// (RegNotifyChangeKeyValue on the switch's key, or, while that key does not exist, on the keys
// below HKEY_LOCAL_MACHINE, so that its creation is seen). Changes made by any process are seen
// as soon as the registry's watcher reports them. Where no watch can be registered, every Read
// asks the wrapped reader. One cached answer (the last key and value asked for).
// Threads: any (a mutex guards the cache). Ownership: owns its watch's key handle and event.
class CCachedRegistryDwordReader : public IRegistryDwordReader {
public:
    explicit CCachedRegistryDwordReader(std::shared_ptr<IRegistryDwordReader> inner);
    ~CCachedRegistryDwordReader() override;
    CCachedRegistryDwordReader(const CCachedRegistryDwordReader&) = delete;
    CCachedRegistryDwordReader& operator=(const CCachedRegistryDwordReader&) = delete;

    bool Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
              std::uint32_t& value) override;

private:
    // Registers a watch for the next change of `subKey`; false when none could be made.
    bool Watch(const std::wstring& subKey);
    void CloseWatch();

    std::shared_ptr<IRegistryDwordReader> inner_;
    std::mutex mutex_;
    void* event_ = nullptr;   // signalled by the registry on a change
    HKEY watched_ = nullptr;  // the key the watch is on
    bool cached_ = false;
    std::wstring subKey_;
    std::wstring valueName_;
    bool opened_ = false;
    bool valueRead_ = false;
    std::uint32_t value_ = 0;
};

}  // namespace Zentra::Analytics
