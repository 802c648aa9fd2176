/*
 * Fills a command manager with the built-in command names, each bound either to a factory function
 * that makes a command on demand or to one prebuilt instance.
 */
#include "updater/BuiltInCommands.h"

#include <memory>

#include "updater/CommandManager.h"
#include "updater/CoreCommands.h"
#include "updater/FileCommands.h"
#include "updater/RegistryCommands.h"

namespace NBoot::NXmlUpdater {

void RegisterBuiltInCommands(CCommandManager& commands) {
    // This command is built once and is given a pointer to the very manager it is registered in.
    commands.RegisterCommand(L"DOWNLOAD", std::make_unique<CDownloadCommand>(&commands));
    commands.RegisterCommand(L"EXECUTE_LOCAL", &CExecuteLocalCommand::Create);
    commands.RegisterCommand(L"EXTRACT_CAB_LOCAL", &CExtractCabLocalCommand::Create);
    commands.RegisterCommand(L"SETVAR", &CSetVariableCommand::Create);
    commands.RegisterCommand(L"LOG", &CLogCommand::Create);
    commands.RegisterCommand(L"SET_CD", &CSetCustomDimensionCommand::Create);
    commands.RegisterCommand(L"SEND_EVENT", &CSendEventCommand::Create);
    commands.RegisterCommand(L"SETREG32", &CSetReg32Command::Create);
    commands.RegisterCommand(L"SETREG64", &CSetReg64Command::Create);
    // REGISTRY and SET_REGISTRY are also registered as single prebuilt objects rather than
    // factories.
    commands.RegisterCommand(L"REGISTRY", std::make_unique<CRegistryCommand>());
    commands.RegisterCommand(L"SET_REGISTRY", std::make_unique<CSetRegistryCommand>());
}

}  // namespace NBoot::NXmlUpdater
