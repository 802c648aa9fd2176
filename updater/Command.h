// ICommand: one command type of an update file (a child element of UPDATECOMMANDS, named by the
// element). CCommandFactorySupport<T> gives a handler class the factory function that
// CCommandManager::RegisterCommand takes.
//
// Execute gets the element's attributes (with "CMD" holding its name), the substitution manager
// and the event reporter (either may be null) and answers true to go on, false to stop the whole
// run. Commands substitute the attributes they use and log their own failures to the updater log.
// Called on the updater's thread.
#pragma once

#include <memory>

#include "updater/AttributeMap.h"

namespace NBoot::NXmlUpdater {

class CSubstitutionManager;
class IEventReporter;

class ICommand {
public:
    virtual bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) = 0;
    virtual ~ICommand() = default;
};

using CommandFactory = std::unique_ptr<ICommand> (*)();

template <class T>
struct CCommandFactorySupport {
    static std::unique_ptr<ICommand> Create() { return std::make_unique<T>(); }
};

}  // namespace NBoot::NXmlUpdater
