/*
 * Opens the block-list key lazily and reads string values from it, turning every exception and
 * every non-success registry code into false; QueryString answers false until Open has created the
 * reader.
 */
#include "hostbinding/BlockListKey.h"

#include "support/registry/ObfuscatedRegKey.h"

namespace Zentra {

BlockListKey::BlockListKey() = default;

BlockListKey::~BlockListKey() = default;

bool BlockListKey::Open(const std::wstring& subKey) {
    try {
        if (!key_) key_ = std::make_unique<Mantle::CObfuscatedRegKey>();
        return key_->Open(HKEY_LOCAL_MACHINE, subKey.c_str(), KEY_READ) == ERROR_SUCCESS;
    } catch (...) {
        return false;
    }
}

bool BlockListKey::QueryString(const std::wstring& name, std::wstring& value) {
    try {
        return key_ && key_->QueryStringValue(name.c_str(), value) == ERROR_SUCCESS;
    } catch (...) {
        return false;
    }
}

}  // namespace Zentra
