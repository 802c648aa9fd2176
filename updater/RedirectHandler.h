// REDIRECT (CRedirectHandler): processes the update file at `Location` (substituted) as a nested
// run of the same updater, with its variables and registries, then sets "?" to the nested run's
// return code. Answers the nested run's result; the outer return code is unchanged.
// Registered by CUpdater::Initialize; lives in the updater's command manager. The updater's thread.
#pragma once

#include "updater/Command.h"

namespace NBoot::NXmlUpdater {

class CUpdater;

class CRedirectHandler : public ICommand {
public:
    explicit CRedirectHandler(CUpdater& updater) : updater_(updater) {}
    bool Execute(const AttributeMap& attributes, CSubstitutionManager* manager, IEventReporter* reporter) override;

private:
    CUpdater& updater_;
};

}  // namespace NBoot::NXmlUpdater
