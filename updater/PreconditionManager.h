// CPreconditionManager: the precondition types by name (exact), and the question whether one
// precondition of an update file holds.
//
// The constructor registers the five built-in types: STR, NUM, VER, DATE and CF (the random draw,
// which takes its numbers from `random`; see CoinflipPrecondition.h). An unknown type is logged
// ("precondition (%s) doesn't exist or is invalid") and counts as not satisfied.
//
// Ownership: owns its types; shares the substitution manager. Threads: the updater's thread.
#pragma once

#include <memory>
#include <string>

#include "updater/HandlerRegistry.h"
#include "updater/Precondition.h"
#include "updater/RandomSource.h"

namespace NBoot::NXmlUpdater {

class CPreconditionManager {
public:
    CPreconditionManager(std::shared_ptr<CSubstitutionManager> substitutions, RandomSource random = nullptr);
    virtual ~CPreconditionManager();
    CPreconditionManager(const CPreconditionManager&) = delete;
    CPreconditionManager& operator=(const CPreconditionManager&) = delete;

    // False with "invalid factory", "invalid argument" or "precondition already exists" (level 1).
    bool RegisterPrecondition(const wchar_t* name, PreconditionFactory factory);
    bool RegisterPrecondition(const wchar_t* name, std::unique_ptr<IPrecondition> handler);
    bool IsPreconditionSatisfied(const std::wstring& type, const AttributeMap& attributes);

private:
    std::shared_ptr<CSubstitutionManager> substitutions_;
    CHandlerRegistry<IPrecondition> types_;
};

}  // namespace NBoot::NXmlUpdater
