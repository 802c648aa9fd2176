// CUpdateWrapper<T>: the holder through which the "xmlUpdate" plugin drives an updater (T is
// CUpdater). It owns the updater and forwards to it; AddSubstitution registers a further
// substitution type with the updater's current substitution manager (so after every Initialize,
// which replaces that manager, the types are added again).
// Ownership: shared by the plugin (and lodestar-update). Threads: one at a time. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "updater/Substitution.h"
#include "updater/SubstitutionManager.h"

namespace NBoot::NXmlUpdater {

class IEventReporter;

template <class T>
class CUpdateWrapper {
public:
    CUpdateWrapper() : updater_(std::make_unique<T>()) {}
    explicit CUpdateWrapper(std::unique_ptr<T> updater) : updater_(std::move(updater)) {}
    virtual ~CUpdateWrapper() = default;
    CUpdateWrapper(const CUpdateWrapper&) = delete;
    CUpdateWrapper& operator=(const CUpdateWrapper&) = delete;

    virtual bool Initialize(IEventReporter* reporter, bool verify) { return updater_->Initialize(reporter, verify); }
    virtual bool ProcessBuffer(const std::uint8_t* bytes, std::size_t length, std::int32_t& returnCode) {
        return updater_->ProcessBuffer(bytes, length, returnCode);
    }
    virtual bool Update(const std::wstring& url, std::int32_t& returnCode) { return updater_->Update(url, returnCode); }
    virtual bool AddSubstitution(const wchar_t* name, SubstitutionFactory factory) {
        const auto manager = updater_->GetSubstitutionManager();
        return manager != nullptr && manager->RegisterSubstitution(name, factory);
    }
    virtual bool SetVariable(const std::wstring& name, const std::wstring& value) {
        return updater_->SetVariable(name, value);
    }
    virtual bool GetVariable(const std::wstring& name, std::wstring& value) {
        return updater_->GetVariable(name, value);
    }

    T& Updater() { return *updater_; }

private:
    std::unique_ptr<T> updater_;
};

}  // namespace NBoot::NXmlUpdater
