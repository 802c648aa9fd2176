// Calendar dates as the updater's DATE substitution and DATE precondition use them: a local date
// at midnight that either exists or is marked invalid. Years 100 to 9999 are representable (the
// range of the date type these rules come from); 31 February or month 13 never are.
// Pure functions; any thread.
#pragma once

namespace NBoot::NXmlUpdater {

bool IsRealDate(int year, int month, int day);

}  // namespace NBoot::NXmlUpdater
