#include "updater/CommandManager.h"

#include "updater/BuiltInCommands.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

CCommandManager::CCommandManager(std::shared_ptr<CSubstitutionManager> substitutions, IEventReporter* reporter)
    : substitutions_(std::move(substitutions)), reporter_(reporter) {
    RegisterBuiltInCommands(*this);
}

CCommandManager::~CCommandManager() = default;

bool CCommandManager::RegisterCommand(const wchar_t* name, CommandFactory factory) {
    if (factory == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid factory");
        return false;
    }
    return RegisterCommand(name, factory());
}

bool CCommandManager::RegisterCommand(const wchar_t* name, std::unique_ptr<ICommand> handler) {
    if (name == nullptr || !handler) {
        UPD_LOG(kUpdaterLevelFailure, L"invalid argument");
        return false;
    }
    if (commands_.count(name) != 0) {
        UPD_LOG(kUpdaterLevelFailure, L"command (%s) already exists", std::wstring(name));
        return false;
    }
    commands_.emplace(name, std::move(handler));
    return true;
}

bool CCommandManager::Execute(const std::wstring& name, const AttributeMap& attributes) {
    const auto it = commands_.find(name);
    if (it == commands_.end()) {
        UPD_LOG(kUpdaterLevelFailure, L"command (%s) doesn't exist or is invalid", name);
        return false;
    }
    return it->second->Execute(attributes, substitutions_.get(), reporter_);
}

}  // namespace NBoot::NXmlUpdater
