// ReferenceManager: the set of registered application codes and the provider that keeps it.
//
// Load reads the provider's file into the set; Add and Remove change the set only (false when the
// code was already there, or was not); Save writes the set through the provider. One thread;
// nothing throws.
#pragma once

#include <memory>
#include <string>

#include "registrar/JSONReferenceProvider.h"

namespace Zentra::Registrar {

class ReferenceManager {
public:
    explicit ReferenceManager(std::shared_ptr<JSONReferenceProvider> provider);

    bool Load();
    bool Add(const std::wstring& code);
    bool Remove(const std::wstring& code);
    bool Save();
    std::size_t Count() const { return codes_.size(); }
    const AppCodeSet& Codes() const { return codes_; }

private:
    std::shared_ptr<JSONReferenceProvider> provider_;
    AppCodeSet codes_;
};

}  // namespace Zentra::Registrar
