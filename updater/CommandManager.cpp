/*
 * Keeps command handlers by exact element name and runs each with the shared substitution manager
 * and event reporter, after registering the built-in commands on construction.
 */
#include "updater/CommandManager.h"

#include "updater/BuiltInCommands.h"
#include "updater/SubstitutionManager.h"
#include "updater/UpdaterLog.h"

namespace NBoot::NXmlUpdater {

CCommandManager::CCommandManager(std::shared_ptr<CSubstitutionManager> substitutions, IEventReporter* reporter)
    : substitutions_(std::move(substitutions)), reporter_(reporter) {
    // The built-ins are present before anyone else registers, so adding one of their names later
    // fails with "already exists".
    RegisterBuiltInCommands(*this);
}

CCommandManager::~CCommandManager() = default;

bool CCommandManager::RegisterCommand(const wchar_t* name, CommandFactory factory) {
    return commands_.Register(name, factory, L"command (%s) already exists");
}

bool CCommandManager::RegisterCommand(const wchar_t* name, std::unique_ptr<ICommand> handler) {
    return commands_.Register(name, std::move(handler), L"command (%s) already exists");
}

bool CCommandManager::Execute(const std::wstring& name, const AttributeMap& attributes) {
    ICommand* command = commands_.Find(name);
    if (command == nullptr) {
        UPD_LOG(kUpdaterLevelFailure, L"command (%s) doesn't exist or is invalid", name);
        return false;
    }
    // The handler's answer is passed through; the substitution manager is null if the manager was
    // built with none.
    return command->Execute(attributes, substitutions_.get(), reporter_);
}

}  // namespace NBoot::NXmlUpdater
