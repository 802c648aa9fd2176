// The one list of command types every command manager starts with (BuiltInCommands.cpp). Add a
// command by including its header there and adding one line. REDIRECT is not listed: the updater
// registers it, since it calls back into the updater.
#pragma once

namespace NBoot::NXmlUpdater {

class CCommandManager;

void RegisterBuiltInCommands(CCommandManager& commands);

}  // namespace NBoot::NXmlUpdater
