// Test support for the transports: answers for the injected registry readers.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "support/placeholders/RegistryAPI.h"
#include "transports/RegistryDwordReader.h"

namespace Lodestar::Testing {

// REG_SZ values under HKEY_LOCAL_MACHINE, as the test sets them.
class FakeRegistry : public Mantle::RegistryAPI {
public:
    void Set(std::wstring key, std::wstring name, std::wstring value) {
        std::lock_guard lock(mutex_);
        values_[{std::move(key), std::move(name)}] = std::move(value);
    }
    std::uint32_t GetLocalMachineString(const std::wstring& key, const std::wstring& name,
                                        std::wstring& value) override {
        std::lock_guard lock(mutex_);
        const auto it = values_.find({key, name});
        if (it == values_.end()) return Mantle::kRegistryValueMissing;
        value = it->second;
        return 0;
    }

private:
    std::mutex mutex_;
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> values_;
};

// The transport log switch: a key that opens or not, and a DWORD that is set or not.
class FakeSwitch : public Zentra::Analytics::IRegistryDwordReader {
public:
    std::atomic<bool> keyOpens{true};
    std::atomic<bool> valueSet{true};
    std::atomic<std::uint32_t> value{1};
    std::wstring lastKey;
    std::wstring lastName;

    bool Read(const std::wstring& key, const std::wstring& name, bool& valueRead, std::uint32_t& out) override {
        lastKey = key;
        lastName = name;
        valueRead = false;
        if (!keyOpens) return false;
        if (valueSet) {
            valueRead = true;
            out = value;
        }
        return true;
    }
};

}  // namespace Lodestar::Testing
