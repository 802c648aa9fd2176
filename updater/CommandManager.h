// CCommandManager: the command types by element name (exact), and their dispatch.
//
// The constructor registers the built-in commands from the one list in BuiltInCommands.cpp; the
// updater adds REDIRECT. An unregistered name is logged ("command (%s) doesn't exist or is
// invalid") and counts as a failed command.
//
// Ownership: owns its handlers and shares the substitution manager; holds the event reporter
// (may be null) and the observer (may be null), which must outlive it. Threads: the updater's thread.
#pragma once

#include <memory>
#include <string>

#include "updater/Command.h"
#include "updater/HandlerRegistry.h"

namespace NBoot::NXmlUpdater {

class IUpdateObserver;

class CCommandManager {
public:
    CCommandManager(std::shared_ptr<CSubstitutionManager> substitutions, IEventReporter* reporter);
    virtual ~CCommandManager();
    CCommandManager(const CCommandManager&) = delete;
    CCommandManager& operator=(const CCommandManager&) = delete;

    // False with "invalid factory", "invalid argument" or "command (%s) already exists" (level 1).
    bool RegisterCommand(const wchar_t* name, CommandFactory factory);
    bool RegisterCommand(const wchar_t* name, std::unique_ptr<ICommand> handler);
    bool Execute(const std::wstring& name, const AttributeMap& attributes);

    // Who watches the runs (downloads report their progress to it); null: nobody.
    void SetObserver(IUpdateObserver* observer) { observer_ = observer; }
    IUpdateObserver* Observer() const { return observer_; }

private:
    std::shared_ptr<CSubstitutionManager> substitutions_;
    IEventReporter* reporter_;
    IUpdateObserver* observer_ = nullptr;
    CHandlerRegistry<ICommand> commands_;
};

}  // namespace NBoot::NXmlUpdater
