// The four exports every host framework library offers, bound by these exact ANSI names:
// "CreateObject", "ReleaseObject", "GetVersionStr", "GetVersionNum". The message bus library's
// CreateObject takes the object identifier 1006000 and returns its MessageBusFunctions table.
// Pointers into a loaded library; valid while it stays loaded.
#pragma once

#include <cstdint>

namespace Zentra {

extern "C" {
using CreateObjectFunction = void* (*)(std::uint32_t objectId);
using ReleaseObjectFunction = std::uint32_t (*)(void* object);
using GetVersionStrFunction = const char16_t* (*)();
using GetVersionNumFunction = std::uint32_t (*)();
}

// The four resolved exports, in the order they are bound.
struct HostLibraryFunctions {
    CreateObjectFunction CreateObject = nullptr;
    ReleaseObjectFunction ReleaseObject = nullptr;
    GetVersionStrFunction GetVersionStr = nullptr;
    GetVersionNumFunction GetVersionNum = nullptr;
};

}  // namespace Zentra
