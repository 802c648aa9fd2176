#include "updater/BuiltInCommands.h"

#include "updater/CommandManager.h"
#include "updater/CoreCommands.h"

namespace NBoot::NXmlUpdater {

void RegisterBuiltInCommands(CCommandManager& commands) {
    commands.RegisterCommand(L"SETVAR", &CSetVariableCommand::Create);
    commands.RegisterCommand(L"LOG", &CLogCommand::Create);
    commands.RegisterCommand(L"SET_CD", &CSetCustomDimensionCommand::Create);
    commands.RegisterCommand(L"SEND_EVENT", &CSendEventCommand::Create);
}

}  // namespace NBoot::NXmlUpdater
