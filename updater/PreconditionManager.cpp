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
    RegisterPrecondition(L"CF", std::make_unique<CCoinflipPrecondition>(std::move(random)));
    RegisterPrecondition(L"DATE", &CDatePrecondition::Create);
}

CPreconditionManager::~CPreconditionManager() = default;

bool CPreconditionManager::RegisterPrecondition(const wchar_t* name, PreconditionFactory factory) {
    if (factory == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid factory");
        return false;
    }
    return RegisterPrecondition(name, factory());
}

bool CPreconditionManager::RegisterPrecondition(const wchar_t* name, std::unique_ptr<IPrecondition> handler) {
    if (name == nullptr || !handler) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid argument");
        return false;
    }
    if (types_.count(name) != 0) {
        UPD_LOG(kUpdaterLevelFailure, L"precondition already exists");
        return false;
    }
    types_.emplace(name, std::move(handler));
    return true;
}

bool CPreconditionManager::IsPreconditionSatisfied(const std::wstring& type, const AttributeMap& attributes) {
    const auto it = types_.find(type);
    if (it == types_.end()) {
        UPD_LOG(kUpdaterLevelFailure, L"precondition (%s) doesn't exist or is invalid", type);
        return false;
    }
    return it->second->IsSatisfied(attributes, substitutions_.get());
}

}  // namespace NBoot::NXmlUpdater
