// A library with three of the four host framework exports ("GetVersionNum" is missing).
#include <cstdint>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT void* CreateObject(std::uint32_t) { return nullptr; }
EXPORT std::uint32_t ReleaseObject(void*) { return 0; }
EXPORT const char16_t* GetVersionStr() { return u"0.0.1"; }
