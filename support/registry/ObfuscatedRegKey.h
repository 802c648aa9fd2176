// Mantle::CObfuscatedRegKey: a CRegKey whose values are stored obfuscated
// (ObfuscatedRegKeyImpl.h). Every typed operation works through it, so any value type can be kept
// obfuscated. Same threading, ownership and results as CRegKey.
#pragma once

#include <memory>

#include "support/registry/ObfuscatedRegKeyImpl.h"
#include "support/registry/RegKey.h"

namespace Mantle {

class CObfuscatedRegKey : public CRegKey {
public:
    CObfuscatedRegKey() : CRegKey(std::make_shared<internal::CObfuscatedRegKeyImpl>()) {}
};

}  // namespace Mantle
