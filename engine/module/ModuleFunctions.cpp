// The four exports of liblodestar.so and the table of eight module functions behind CreateObject.
// Every entry point runs its work inside a catch-all: no exception reaches the host.
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/module/ModuleOrrinImpl.h"
#include "hostbinding/Message.h"
#include "hostbinding/MessageBusClient.h"
#include "hostbinding/MessageBusShimImpl.h"
#include "lodestar/Module.h"
#include "platform/text/Utf.h"
#include "support/logbackends/DefaultBackends.h"
#include "support/logging/DiagnosticLogger.h"
#include "support/logging/Log.h"

// The handle the host holds: the module plus the function that deletes it, so destruction goes
// through DeleteModule in this library, which allocated the object.
struct LodestarModule {
    void (*deleter)(Zentra::Module*);
    Zentra::Module* module;
};

namespace {

using Zentra::Analytics::CModuleOrrinImpl;
constexpr const char* kFile = "ModuleFunctions";

void DeleteModule(Zentra::Module* module) { delete module; }

// Turns any exception from the work, including a failed allocation by new or make_shared, into
// MODULE_STATUS_UNKNOWN_EXCEPTION for the host.
template <class Work>
MODULE_STATUS Guarded(Work&& work) {
    try {
        return work();
    } catch (...) {
        return MODULE_STATUS_UNKNOWN_EXCEPTION;
    }
}

// Every entry point except NewModule checks this first; both a null handle and a handle with no
// module are refused.
bool ValidHandle(LodestarModuleHandle handle, const char* function) {
    if (handle == nullptr || handle->module == nullptr) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, function, L"Invalid handle.");
        return false;
    }
    return true;
}

// A null host string becomes an empty one, so names, settings and message strings are never built
// from null.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// The loop stops at once if either array is null. Null names are skipped, null values become
// empty, and a repeated name keeps its last value; for example, names {a, null, a} with values {x,
// y, null} give {a: ""}.
std::unordered_map<std::wstring, std::wstring> Settings(std::uint32_t count, const wchar_t* const* names,
                                                        const wchar_t* const* values) {
    std::unordered_map<std::wstring, std::wstring> settings;
    for (std::uint32_t i = 0; i < count && names != nullptr && values != nullptr; ++i) {
        if (names[i] != nullptr) settings[names[i]] = Text(values[i]);
    }
    return settings;
}

// A manager shim is built on every call. Only a BaseModule receives baseInitialize; a failure
// there returns before the module's own Initialize runs, and any other Module goes straight to
// Initialize.
MODULE_STATUS Initialize(LodestarModuleHandle handle, const wchar_t* moduleName, const wchar_t* secondName,
                         std::uint32_t count, const wchar_t* const* names, const wchar_t* const* values,
                         void* managerContext, LodestarModuleManagerCallback managerCallback,
                         std::shared_ptr<Zentra::MessageBus> bus, const char* function) {
    auto manager = std::make_shared<Zentra::internal::ModuleManagerShim>(
        managerContext, reinterpret_cast<Zentra::internal::ModuleManagerCallback>(managerCallback));
    if (auto* base = dynamic_cast<Zentra::BaseModule*>(handle->module)) {
        const MODULE_STATUS status = base->baseInitialize(Text(moduleName), Text(secondName),
                                                          Settings(count, names, values), manager, std::move(bus));
        if (status != MODULE_STATUS_SUCCESS) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, function, L"Failed to initialize base module. Error code %lu.",
                      status);
            return status;
        }
    }
    return handle->module->Initialize();
}

// *handle is written only on success, so after any failure the host's handle variable is left as
// it was.
MODULE_STATUS NewModule(LodestarModuleHandle* handle, const wchar_t* moduleName) {
    return Guarded([&]() -> MODULE_STATUS {
        if (handle == nullptr) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, "NewModule", L"Invalid handle address.");
            return MODULE_STATUS_INVALID_PARAMETER;
        }
        // The back end "Logging Mechanism" selects, for the logger's next creation.
        Lodestar::Logging::InstallDefaultBackends();
        // With a null or empty name, the logger keeps its current identity. Otherwise the group
        // becomes the module name and the host field is cleared.
        if (moduleName != nullptr && *moduleName != L'\0') {
            Zentra::LoggerIdentity identity = Zentra::CDiagnosticLogger::Identity();
            identity.group = std::wstring(moduleName);
            identity.host.reset();
            // Applies to the logger's next creation. A logger already in use is not torn down: other
            // threads of the process may be writing through it.
            Zentra::CDiagnosticLogger::SetIdentity(identity);
        }
        // A failed allocation returns MODULE_STATUS_UNSUCCESSFUL; a failure while allocating the
        // handle itself ends as UNKNOWN_EXCEPTION through Guarded.
        auto* module = new (std::nothrow) CModuleOrrinImpl();
        if (module == nullptr) return MODULE_STATUS_UNSUCCESSFUL;
        *handle = new LodestarModule{&DeleteModule, module};
        return MODULE_STATUS_SUCCESS;
    });
}

// The module and then the handle are freed, so the host must not pass this handle to any entry
// point afterwards.
MODULE_STATUS DestroyModule(LodestarModuleHandle handle) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "DestroyModule")) return MODULE_STATUS_INVALID_PARAMETER;
        handle->deleter(handle->module);
        delete handle;
        return MODULE_STATUS_SUCCESS;
    });
}

// Differs from InitializeModuleV2 only in the bus it builds.
MODULE_STATUS InitializeModule(LodestarModuleHandle handle, const wchar_t* moduleName, const wchar_t* secondName,
                               std::uint32_t count, const wchar_t* const* names, const wchar_t* const* values,
                               void* managerContext, LodestarModuleManagerCallback managerCallback) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "InitializeModule")) return MODULE_STATUS_INVALID_PARAMETER;
        // A client with a connection of its own; throws when the bus library cannot be loaded.
        auto bus = std::make_shared<Zentra::MessageBusClient>();
        return Initialize(handle, moduleName, secondName, count, names, values, managerContext, managerCallback,
                          std::move(bus), "InitializeModule::<lambda_1>::operator ()");
    });
}

MODULE_STATUS InitializeModuleV2(LodestarModuleHandle handle, const wchar_t* moduleName, const wchar_t* secondName,
                                 std::uint32_t count, const wchar_t* const* names, const wchar_t* const* values,
                                 void* managerContext, LodestarModuleManagerCallback managerCallback, void* busHandle,
                                 const void* busFunctions) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "InitializeModuleV2")) return MODULE_STATUS_INVALID_PARAMETER;
        // The host's own connection, borrowed.
        auto shim = std::make_shared<Zentra::MessageBusShimImpl>(
            busHandle, static_cast<const Zentra::MessageBusFunctions*>(busFunctions));
        auto bus = std::make_shared<Zentra::MessageBusClient>(shim, std::make_shared<Zentra::ProcessAPI>());
        return Initialize(handle, moduleName, secondName, count, names, values, managerContext, managerCallback,
                          std::move(bus), "InitializeModuleV2::<lambda_1>::operator ()");
    });
}

MODULE_STATUS StartModule(LodestarModuleHandle handle) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "StartModule")) return MODULE_STATUS_INVALID_PARAMETER;
        return handle->module->Start();
    });
}

MODULE_STATUS StopModule(LodestarModuleHandle handle) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "StopModule")) return MODULE_STATUS_INVALID_PARAMETER;
        return handle->module->Stop();
    });
}

MODULE_STATUS UninitializeModule(LodestarModuleHandle handle) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "UninitializeModule")) return MODULE_STATUS_INVALID_PARAMETER;
        return handle->module->Uninitialize();
    });
}

// The host's wide strings are converted to UTF-16 because Message::fromBus takes char16_t text.
// The converted strings live until the lambda returns, which covers the fromBus call.
MODULE_STATUS DirectMessage(LodestarModuleHandle handle, const LodestarMessageHeader* header, const wchar_t* name,
                            const wchar_t* sender, const wchar_t* payload) {
    return Guarded([&]() -> MODULE_STATUS {
        if (!ValidHandle(handle, "DirectMessage")) return MODULE_STATUS_INVALID_PARAMETER;
        const std::u16string name16 = Lodestar::Text::WideToUtf16(Text(name));
        const std::u16string sender16 = Lodestar::Text::WideToUtf16(Text(sender));
        const std::u16string payload16 = Lodestar::Text::WideToUtf16(Text(payload));
        auto message = Zentra::Message::fromBus(reinterpret_cast<const Zentra::MessageHeader*>(header), name16.c_str(),
                                                sender16.c_str(), payload16.c_str());
        auto* base = dynamic_cast<Zentra::BaseModule*>(handle->module);
        // A module that is not a BaseModule has no local delivery, and the message is reported as
        // handled.
        if (base == nullptr) return MODULE_STATUS_SUCCESS;
        return base->directMessage(message);
    });
}

// The entries sit in the order the host reads the table, with InitializeModuleV2 appended last
// after DirectMessage.
const LodestarModuleFunctions kFunctions = {
    &NewModule,  &DestroyModule,      &InitializeModule, &StartModule,
    &StopModule, &UninitializeModule, &DirectMessage,    &InitializeModuleV2,
};

}  // namespace

extern "C" {

// The argument is ignored; every call returns the same static table, so there is nothing for
// ReleaseObject to free and it reports 0.
void* CreateObject(std::uint32_t) { return const_cast<LodestarModuleFunctions*>(&kFunctions); }

std::uint32_t ReleaseObject(void*) { return 0; }

std::uint32_t GetVersionNum() { return 1006000; }

const char* GetVersionStr() { return "1.6.0"; }

}  // extern "C"
