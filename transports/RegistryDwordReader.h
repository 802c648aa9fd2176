// IRegistryDwordReader: reads one REG_DWORD below HKEY_LOCAL_MACHINE, the way the transport log
// reads its switch; injected so that tests can answer. CRegistryDwordReader is the real one, over
// the registry functions (platform/registry).
//
// Stateless; any thread. Failure: Read returns false when the key cannot be opened with the
// access asked for; `valueRead` is false when the value is absent or not a REG_DWORD.
#pragma once

#include <cstdint>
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

}  // namespace Zentra::Analytics
