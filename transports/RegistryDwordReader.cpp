/*
 * Reads one REG_DWORD below HKEY_LOCAL_MACHINE, either straight from the registry or through a
 * cache that keeps the last answer until a registry change notification signals its event. The
 * cached Read decides whether to refresh, re-arms the watch through Watch before asking the
 * wrapped reader, and stores that reader's three results. CloseWatch ends a watch by closing its
 * key handle. The event is auto-reset, so each successful zero-time wait consumes one signal.
 */
#include "transports/RegistryDwordReader.h"

#include "platform/registry/Registry.h"
#include "platform/window/MessageQueue.h"

namespace Zentra::Analytics {

bool CRegistryDwordReader::Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
                                std::uint32_t& value) {
    // Cleared first so that every return, the failed open included, leaves it false unless the
    // value was actually found; `value` is written only on success.
    valueRead = false;
    HKEY key = nullptr;
    // Without readOnly_ the key is opened for writing too, so a caller lacking write access fails
    // here even though it only reads.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, readOnly_ ? KEY_READ : KEY_READ | KEY_WRITE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    // A value that exists but is not a 4-byte REG_DWORD leaves valueRead false while the call
    // still returns true.
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data)) {
        value = data;
        valueRead = true;
    }
    RegCloseKey(key);
    // True means only that the key opened, whether or not the value was there.
    return true;
}

CCachedRegistryDwordReader::CCachedRegistryDwordReader(std::shared_ptr<IRegistryDwordReader> inner)
    : inner_(std::move(inner)), event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CCachedRegistryDwordReader::~CCachedRegistryDwordReader() {
    CloseWatch();
    if (event_ != nullptr) CloseHandle(event_);
}

void CCachedRegistryDwordReader::CloseWatch() {
    if (watched_ != nullptr) RegCloseKey(watched_);  // drops the watch
    watched_ = nullptr;
}

bool CCachedRegistryDwordReader::Watch(const std::wstring& subKey) {
    CloseWatch();
    if (event_ == nullptr) return false;
    // Consumes that stale signal; without this the next Read would take the handle closing for a
    // registry change.
    WaitForSingleObject(event_, 0);  // closing the old watch's handle signalled the event
    constexpr DWORD kChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
    // The switch's key; while it does not exist, every key below HKEY_LOCAL_MACHINE (its creation).
    BOOL subtree = FALSE;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_NOTIFY, &watched_) != ERROR_SUCCESS) {
        watched_ = nullptr;
        subtree = TRUE;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, KEY_NOTIFY, &watched_) != ERROR_SUCCESS) {
            watched_ = nullptr;
            return false;
        }
    }
    // Asynchronous and one-shot: the event is signalled on the first change only, so Read must
    // call Watch again after each change it sees.
    if (RegNotifyChangeKeyValue(watched_, subtree, kChanges, event_, TRUE) != ERROR_SUCCESS) {
        CloseWatch();
        return false;
    }
    return true;
}

bool CCachedRegistryDwordReader::Read(const std::wstring& subKey, const std::wstring& valueName, bool& valueRead,
                                      std::uint32_t& value) {
    std::lock_guard lock(mutex_);
    // With no watch, every call counts as changed; otherwise the zero-time wait both tests and
    // resets the event.
    const bool changed = watched_ == nullptr || WaitForSingleObject(event_, 0) == WAIT_OBJECT_0;
    if (!cached_ || changed || subKey != subKey_ || valueName != valueName_) {
        // Watch first, then read: a change made in between is seen by the next Read.
        if (!Watch(subKey)) cached_ = false;
        bool read = false;
        std::uint32_t data = 0;
        // Read into locals so the cached fields are replaced together from one inner answer.
        opened_ = inner_->Read(subKey, valueName, read, data);
        valueRead_ = read;
        value_ = data;
        subKey_ = subKey;
        valueName_ = valueName;
        // The answer counts as cached only while a watch exists to report its change.
        cached_ = watched_ != nullptr;
    }
    valueRead = valueRead_;
    if (valueRead_) value = value_;
    return opened_;
}

}  // namespace Zentra::Analytics
