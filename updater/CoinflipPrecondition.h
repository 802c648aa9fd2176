// CF (CCoinflipPrecondition): a random draw, decided afresh at every evaluation. `Value` is an
// integer (NUM rules); a 32-bit number r is drawn from the random source.
//   MOD         holds when r modulo Value is 0 (about one run in Value); never for Value 0
//   PERCENTAGE  holds when Value >= (r modulo 100) + 1 (about Value percent of runs)
// When the source has no number, the C library's generator (seeded once per process from the
// boot clock and the time of day) stands in. Failures are logged to the updater log (level 1) and
// answered false. The updater's thread.
#pragma once

#include "updater/Precondition.h"
#include "updater/RandomSource.h"

namespace NBoot::NXmlUpdater {

class CCoinflipPrecondition : public IPrecondition {
public:
    explicit CCoinflipPrecondition(RandomSource random = nullptr);
    bool IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) override;

private:
    std::uint32_t Draw();

    RandomSource random_;
};

}  // namespace NBoot::NXmlUpdater
