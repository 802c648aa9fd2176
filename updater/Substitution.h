// ISubstitution: one substitution type of the update-file text ("[TYPE:argument]"), a small reader
// of a fact about the machine. CSubstitutionFactorySupport<T> gives a handler class the factory
// function that CSubstitutionManager::RegisterSubstitution takes.
//
// A type answers its replacement text; every failure inside it is logged by the type and answered
// as "!UNKNOWN" (kUnknownValue). Called on the updater's thread; types keep no state between calls.
#pragma once

#include <memory>
#include <string>

namespace NBoot::NXmlUpdater {

class CSubstitutionManager;

inline constexpr const wchar_t* kUnknownValue = L"!UNKNOWN";

class ISubstitution {
public:
    virtual std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) = 0;
    virtual ~ISubstitution() = default;
};

using SubstitutionFactory = std::unique_ptr<ISubstitution> (*)();

template <class T>
struct CSubstitutionFactorySupport {
    static std::unique_ptr<ISubstitution> Create() { return std::make_unique<T>(); }
};

}  // namespace NBoot::NXmlUpdater
