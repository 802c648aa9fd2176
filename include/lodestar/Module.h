// The binary interface of the Lodestar module, for hosts that load liblodestar.so.
//
// The library exports exactly four C functions. CreateObject hands out the table of eight module
// functions; the host drives one module through them, one call at a time per module: NewModule,
// InitializeModule or InitializeModuleV2, StartModule, any number of DirectMessage, StopModule
// (possibly StartModule again), UninitializeModule, DestroyModule. Every module function answers a
// MODULE_STATUS (0 is success; failures have the top bit set) and never lets an exception out.
// Strings are NUL-terminated wide strings (wchar_t, UTF-32 on Linux) owned by the host; the module
// copies what it keeps, except the module name given to NewModule, which must stay valid while the
// library is loaded.
#pragma once

#include <cstdint>

extern "C" {

typedef std::uint32_t LODESTAR_MODULE_STATUS;

// The module's own handle; opaque to the host.
typedef struct LodestarModule* LodestarModuleHandle;

// The 108-byte message header of the host's message bus (opaque here; the bus library defines it).
struct LodestarMessageHeader;

// Called by the module through the module manager the host passed at initialisation.
typedef LODESTAR_MODULE_STATUS (*LodestarModuleManagerCallback)(void* context, void* argument1, std::uint32_t zero,
                                                                void* argument2);

struct LodestarModuleFunctions {
    LODESTAR_MODULE_STATUS (*NewModule)(LodestarModuleHandle* handle, const wchar_t* moduleName);
    LODESTAR_MODULE_STATUS (*DestroyModule)(LodestarModuleHandle handle);
    LODESTAR_MODULE_STATUS(*InitializeModule)
    (LodestarModuleHandle handle, const wchar_t* moduleName, const wchar_t* secondName, std::uint32_t settingsCount,
     const wchar_t* const* settingNames, const wchar_t* const* settingValues, void* moduleManagerContext,
     LodestarModuleManagerCallback moduleManagerCallback);
    LODESTAR_MODULE_STATUS (*StartModule)(LodestarModuleHandle handle);
    LODESTAR_MODULE_STATUS (*StopModule)(LodestarModuleHandle handle);
    LODESTAR_MODULE_STATUS (*UninitializeModule)(LodestarModuleHandle handle);
    LODESTAR_MODULE_STATUS(*DirectMessage)
    (LodestarModuleHandle handle, const LodestarMessageHeader* header, const wchar_t* name, const wchar_t* sender,
     const wchar_t* payload);
    // As InitializeModule, plus the host's open message bus handle and the bus library's table of
    // eight functions (the module uses the host's connection and never closes it).
    LODESTAR_MODULE_STATUS(*InitializeModuleV2)
    (LodestarModuleHandle handle, const wchar_t* moduleName, const wchar_t* secondName, std::uint32_t settingsCount,
     const wchar_t* const* settingNames, const wchar_t* const* settingValues, void* moduleManagerContext,
     LodestarModuleManagerCallback moduleManagerCallback, void* messageBusHandle, const void* messageBusFunctions);
};

// The four exports.
__attribute__((visibility("default"))) void* CreateObject(std::uint32_t objectId);
__attribute__((visibility("default"))) std::uint32_t ReleaseObject(void* object);
__attribute__((visibility("default"))) std::uint32_t GetVersionNum();  // 1006000
__attribute__((visibility("default"))) const char* GetVersionStr();    // "1.6.0"

// The status codes (the host framework's MODULE_STATUS values).
#define LODESTAR_MODULE_STATUS_SUCCESS 0x00000000u
#define LODESTAR_MODULE_STATUS_NOT_SUPPORTED 0x80000001u
#define LODESTAR_MODULE_STATUS_UNSUCCESSFUL 0x80000002u
#define LODESTAR_MODULE_STATUS_BUFFER_TOO_SMALL 0x80000003u
#define LODESTAR_MODULE_STATUS_NOT_IMPLEMENTED 0x80000004u
#define LODESTAR_MODULE_STATUS_INVALID_BUFFER_SIZE 0x80000005u
#define LODESTAR_MODULE_STATUS_DATA_ERROR 0x80000006u
#define LODESTAR_MODULE_STATUS_INVALID_HANDLE 0x80000007u
#define LODESTAR_MODULE_STATUS_INVALID_PARAMETER 0x80000008u
#define LODESTAR_MODULE_STATUS_NO_MEMORY 0x80000009u
#define LODESTAR_MODULE_STATUS_NOT_FOUND 0x8000000Au
#define LODESTAR_MODULE_STATUS_ON_DEMAND_ENABLED 0x8000000Bu
#define LODESTAR_MODULE_STATUS_PROPERTY_NOT_FOUND 0x8000000Cu
#define LODESTAR_MODULE_STATUS_TIMEOUT 0x8000000Du
#define LODESTAR_MODULE_STATUS_NO_SUBSCRIBERS 0x8000000Eu
#define LODESTAR_MODULE_STATUS_UNKNOWN_EXCEPTION 0x8000000Fu
#define LODESTAR_MODULE_STATUS_DUPLICATE_MODULE 0x80000010u
#define LODESTAR_MODULE_STATUS_PARTIAL_SUCCESS 0x80000011u
#define LODESTAR_MODULE_STATUS_UWP_APP_NOT_INSTALLED 0x80000012u
#define LODESTAR_MODULE_STATUS_APP_SERVICE_UNAVAILABLE 0x80000013u
#define LODESTAR_MODULE_STATUS_APP_SERVICE_UNAUTHORIZED 0x80000014u
#define LODESTAR_MODULE_STATUS_INVALID_STATE 0x800000FFu

}  // extern "C"
