// DATE (CDateSubstitution): a date, read and formatted. The argument is
// "date[@input format][|output format]".
//
// The date is "TODAY", "TOMORROW" or "YESTERDAY" (local date and time now, plus or minus a day), a
// count of seconds since 1970 UTC when the input format is "epoch" (shown in local time), or text
// cut by the positions of "yyyy" (or "yy"), "mm" and "dd" in the input format (a local date at
// midnight; two-digit years 70 to 99 are 19xx, 0 to 69 20xx). The output format is "%Y-%m-%d" when
// empty, "epoch" for seconds since 1970 UTC, or a pattern in which the first "yyyy", "yy", "mm" and
// "dd" become year, two-digit year, month and day (the rest is copied, lower-cased, and passed to
// the time formatter as it stands). A date that does not exist formats as "Invalid DateTime".
//
// Failures (logged at level 1) give "!UNKNOWN": an epoch count that reads as 0, a missing marker,
// a field that reads as -1, an invalid date asked for as "epoch", and a date before 1970 asked for
// as "epoch" (seconds before 1970 are not answered). Stateless; the updater's thread.
#pragma once

#include "updater/Substitution.h"

namespace NBoot::NXmlUpdater {

class CDateSubstitution : public ISubstitution, public CSubstitutionFactorySupport<CDateSubstitution> {
public:
    std::wstring Substitute(const std::wstring& argument, CSubstitutionManager* manager) override;
};

}  // namespace NBoot::NXmlUpdater
