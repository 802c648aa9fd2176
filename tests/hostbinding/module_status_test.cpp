/*
 * Checks that ModuleStatusName names each known status code and maps every other code, including
 * neighbours of known ones, to MODULE_STATUS_UNKNOWN.
 */
#include "hostbinding/ModuleStatus.h"

#include <gtest/gtest.h>

#include <string>

TEST(ModuleStatusTest, NamesCodesAndOnlyThose) {
    const struct {
        MODULE_STATUS code;
        const wchar_t* name;
    } cases[] = {
        {0, L"MODULE_STATUS_SUCCESS"},
        {0x80000001, L"MODULE_STATUS_NOT_SUPPORTED"},
        {0x8000000E, L"MODULE_STATUS_NO_SUBSCRIBERS"},
        {0x80000014, L"MODULE_STATUS_APP_SERVICE_UNAUTHORIZED"},
        {0x800000FF, L"MODULE_STATUS_INVALID_STATE"},
        {0x80000015, L"MODULE_STATUS_UNKNOWN"},
        {0x800000FE, L"MODULE_STATUS_UNKNOWN"},
        {0x80000000, L"MODULE_STATUS_UNKNOWN"},
        {1, L"MODULE_STATUS_UNKNOWN"},
    };
    // The code is streamed in hex so a failure shows which case broke.
    for (const auto& c : cases) EXPECT_EQ(std::wstring(Zentra::ModuleStatusName(c.code)), c.name) << std::hex << c.code;
}
