/*
 * Checks that a year, month and day form a real Gregorian date within years 100 to 9999.
 */
#include "updater/CalendarDate.h"

namespace NBoot::NXmlUpdater {

bool IsRealDate(int year, int month, int day) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For example, 1900 is not a leap year but 2000 is, so 29 February 2000 passes and 29 February
    // 1900 does not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace NBoot::NXmlUpdater
