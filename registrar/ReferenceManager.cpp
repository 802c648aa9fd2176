/*
 * Keeps the codes in memory between Load and Save. Only those two touch the provider, so Add and
 * Remove change nothing on disk until Save.
 */
#include "registrar/ReferenceManager.h"

namespace Zentra::Registrar {

ReferenceManager::ReferenceManager(std::shared_ptr<JSONReferenceProvider> provider) : provider_(std::move(provider)) {}

bool ReferenceManager::Load() { return provider_->Load() && provider_->Read(codes_); }

bool ReferenceManager::Add(const std::wstring& code) {
    try {
        return codes_.insert(code).second;
    } catch (...) {
        return false;
    }
}

bool ReferenceManager::Remove(const std::wstring& code) { return codes_.erase(code) == 1; }

bool ReferenceManager::Save() { return provider_->Write(codes_); }

}  // namespace Zentra::Registrar
