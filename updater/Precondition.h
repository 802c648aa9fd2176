// IPrecondition: one precondition type of an update file ("Type" of a PRECONDITION element).
// CPreconditionFactorySupport<T> gives a handler class the factory function that
// CPreconditionManager::RegisterPrecondition takes.
//
// IsSatisfied reads the attributes it needs (a missing one reads as "!UNKNOWN"), substitutes them
// in the order Name, Compare, Value and compares; every problem only makes it unsatisfied (false)
// and is logged to the updater log. Called on the updater's thread.
#pragma once

#include <memory>

#include "updater/AttributeMap.h"

namespace NBoot::NXmlUpdater {

class CSubstitutionManager;

class IPrecondition {
public:
    virtual bool IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) = 0;
    virtual ~IPrecondition() = default;
};

using PreconditionFactory = std::unique_ptr<IPrecondition> (*)();

template <class T>
struct CPreconditionFactorySupport {
    static std::unique_ptr<IPrecondition> Create() { return std::make_unique<T>(); }
};

}  // namespace NBoot::NXmlUpdater
