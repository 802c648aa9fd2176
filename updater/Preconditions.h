// The comparison precondition types. Each compares `Name` with `Value` (the element's text) under
// the operator in `Compare`, read as "Name operator Value"; operators are matched exactly.
//
//   STR   CStringPrecondition   EQ, NEQ (exact, case-sensitive), RE (`Value` is a PCRE2 pattern
//                               searched for anywhere in `Name`, both as UTF-8)
//   NUM   CNumberPrecondition   EQ NEQ LT GT LE GE over signed 64-bit integers read from leading
//                               white space, a sign and the longest run of digits
//   VER   CVersionPrecondition  EQ NEQ LT GT LE GE over dotted versions, component by component as
//                               numbers, a shorter version padded with "0"; a component that is not
//                               a number makes it unsatisfied whatever the operator
//   DATE  CDatePrecondition     EQ NEQ LT GT LE GE over "%d-%d-%d" dates (year-month-day); when a
//                               date is not a real one, only NEQ holds
//
// Failures are logged to the updater log (level 1) and answered false. Stateless; the updater's
// thread.
#pragma once

#include "updater/Precondition.h"

namespace NBoot::NXmlUpdater {

class CStringPrecondition : public IPrecondition, public CPreconditionFactorySupport<CStringPrecondition> {
public:
    bool IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) override;
};

class CNumberPrecondition : public IPrecondition, public CPreconditionFactorySupport<CNumberPrecondition> {
public:
    bool IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) override;
};

class CVersionPrecondition : public IPrecondition, public CPreconditionFactorySupport<CVersionPrecondition> {
public:
    bool IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) override;
};

class CDatePrecondition : public IPrecondition, public CPreconditionFactorySupport<CDatePrecondition> {
public:
    bool IsSatisfied(const AttributeMap& attributes, CSubstitutionManager* manager) override;
};

// The common steps: reads Name (when `withName`), Compare and Value ("!UNKNOWN" when missing) and
// substitutes them in that order. False with "invalid substitutor" or "Unable to substitute the
// arguments".
struct PreconditionArguments {
    std::wstring name;
    std::wstring compare;
    std::wstring value;
};
bool ReadPreconditionArguments(const AttributeMap& attributes, CSubstitutionManager* manager, bool withName,
                               PreconditionArguments& arguments);

}  // namespace NBoot::NXmlUpdater
