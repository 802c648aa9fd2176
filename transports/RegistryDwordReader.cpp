#include "transports/RegistryDwordReader.h"

#include "platform/registry/Registry.h"

namespace Zentra::Analytics {

bool CRegistryDwordReader::Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
                                std::uint32_t& value) {
    valueRead = false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, readOnly_ ? KEY_READ : KEY_READ | KEY_WRITE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data)) {
        value = data;
        valueRead = true;
    }
    RegCloseKey(key);
    return true;
}

}  // namespace Zentra::Analytics
