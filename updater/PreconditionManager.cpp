/*
 * Fills a CHandlerRegistry with the built-in precondition types and answers whether a given
 * precondition holds. IsPreconditionSatisfied looks the type up by exact name and hands it the
 * attributes together with the shared substitution manager. Factory-made types and the prebuilt CF
 * handler go through the two RegisterPrecondition overloads.
 */
#include "updater/PreconditionManager.h"

#include "updater/CoinflipPrecondition.h"
#include "updater/Preconditions.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

CPreconditionManager::CPreconditionManager(std::shared_ptr<CSubstitutionManager> substitutions, RandomSource random)
    : substitutions_(std::move(substitutions)) {
    RegisterPrecondition(L"STR", &CStringPrecondition::Create);
    RegisterPrecondition(L"NUM", &CNumberPrecondition::Create);
    RegisterPrecondition(L"VER", &CVersionPrecondition::Create);
    // CF is registered as one ready-made instance so that it can hold the random source; the other
    // types are registered by factory.
    RegisterPrecondition(L"CF", std::make_unique<CCoinflipPrecondition>(std::move(random)));
    RegisterPrecondition(L"DATE", &CDatePrecondition::Create);
}

CPreconditionManager::~CPreconditionManager() = default;

bool CPreconditionManager::RegisterPrecondition(const wchar_t* name, PreconditionFactory factory) {
    return types_.Register(name, factory, L"precondition already exists");
}

bool CPreconditionManager::RegisterPrecondition(const wchar_t* name, std::unique_ptr<IPrecondition> handler) {
    return types_.Register(name, std::move(handler), L"precondition already exists");
}

bool CPreconditionManager::IsPreconditionSatisfied(const std::wstring& type, const AttributeMap& attributes) {
    IPrecondition* precondition = types_.Find(type);
    if (precondition == nullptr) {
        // An unknown type is logged and answered false, the same answer as a precondition that
        // does not hold.
        UPD_LOG(kUpdaterLevelFailure, L"precondition (%s) doesn't exist or is invalid", type);
        return false;
    }
    return precondition->IsSatisfied(attributes, substitutions_.get());
}

}  // namespace NBoot::NXmlUpdater
