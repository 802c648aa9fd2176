/*
 * Runs REDIRECT by reentering the CUpdater the handler was built with, on the same thread, once
 * Location has been substituted.
 */
#include "updater/RedirectHandler.h"

#include "updater/SubstitutionManager.h"
#include "updater/Updater.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

bool CRedirectHandler::Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter*) {
    if (manager == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid substitutor");
        return false;
    }
    auto location = FindAttribute(attributes, L"Location");
    if (!location) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to read Location attribute of REDIRECT command");
        return false;
    }
    if (!manager->Substitute(*location)) {
        UPD_LOG(kUpdaterLevelFailure, L"Unable to substitute variables for the REDIRECT command");
        return false;
    }
    std::int32_t nested = 0;
    const bool result = updater_.Update(*location, nested);
    // "?" is set whether the nested run succeeds or fails, so the file can test it either way;
    // nested starts at 0 before Update is called.
    manager->SetVariable(L"?", std::to_wstring(nested));
    return result;
}

}  // namespace NBoot::NXmlUpdater
