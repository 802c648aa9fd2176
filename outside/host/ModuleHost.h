// CModuleHost: the host framework's side of one module: loads the message bus library and the
// module library, opens the host's own bus connection, and drives the module through the table of
// eight module functions (create, initialise, start, stop, uninitialise, destroy) and publishes on
// the bus.
//
// Steps return the MODULE_STATUS of the call (0 on success); a failed step leaves a one-line
// description in LastError(), "<step> failed: <status name>(<number>)" plus a detail where there is
// one (the loader's text). Shutdown undoes every step that was done, in reverse order: StopModule
// when started, UninitializeModule when initialised, DestroyModule when created, ReleaseObject,
// the host's bus Close (which waits for the connection's callbacks), then both libraries are
// unloaded (the module first). The destructor calls Shutdown.
//
// The module name given to Create is kept here until the module library is unloaded, as the
// module requires. Not thread-safe: one thread drives it, as the host framework drives a module
// one call at a time; the bus calls Publish makes are themselves thread-safe. Nothing throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostbinding/MessageBusFunctions.h"
#include "lodestar/Module.h"

namespace Plinth {

// The sender name on every message the host publishes.
inline constexpr const wchar_t* kHostSender = L"plinth-host";

// The folder of the running program (from /proc/self/exe), with a trailing '/'; empty if unknown.
std::string ProgramFolder();

// "MODULE_STATUS_UNSUCCESSFUL(2147483650)".
std::string DescribeStatus(MODULE_STATUS status);

class CModuleHost {
public:
    CModuleHost(std::string modulePath, std::string busPath);
    ~CModuleHost();
    CModuleHost(const CModuleHost&) = delete;
    CModuleHost& operator=(const CModuleHost&) = delete;

    // Loads both libraries, takes the bus function table (CreateObject(1006000)), opens the host's
    // bus connection and takes the module function table (the module's CreateObject).
    MODULE_STATUS Load();
    MODULE_STATUS Create(const std::wstring& name);
    // InitializeModuleV2 with the host's bus connection and function table, or, with `v1`,
    // InitializeModule (the module then loads the bus library and opens a connection itself).
    MODULE_STATUS Initialize(bool v1, const std::vector<std::pair<std::wstring, std::wstring>>& settings);
    MODULE_STATUS Start();
    MODULE_STATUS Stop();
    MODULE_STATUS Uninitialize();
    // DestroyModule; Create may then make a new module with the same libraries.
    MODULE_STATUS Destroy();
    // Publishes one message on the host's bus connection, sent by kHostSender.
    MODULE_STATUS Publish(const std::wstring& name, const std::wstring& payload);
    // Sends a request on the host's bus connection (the bus waits `timeout` for the reply) and
    // waits for its answer; the reply's payload goes to `answer`. No subscriber, the bus's time-out
    // and a failed request are failures (MODULE_STATUS_NO_SUBSCRIBERS, MODULE_STATUS_TIMEOUT, ...).
    MODULE_STATUS Request(const std::wstring& name, const std::wstring& payload, std::chrono::milliseconds timeout,
                          std::wstring& answer);
    // Undoes what was done; the first failure is returned (and is LastError()), later steps still run.
    MODULE_STATUS Shutdown();

    const std::string& LastError() const { return lastError_; }
    // The module's GetVersionStr and GetVersionNum, once loaded.
    const std::string& ModuleVersion() const { return moduleVersion_; }
    std::uint32_t ModuleVersionNumber() const { return moduleVersionNumber_; }
    const std::string& ModulePath() const { return modulePath_; }

    // The host's bus connection, for callers that subscribe next to the module (null before Load).
    const Zentra::MessageBusFunctions* BusFunctions() const { return bus_; }
    Zentra::MessageBusHandle BusHandle() const { return busHandle_; }

private:
    MODULE_STATUS Fail(const std::string& step, MODULE_STATUS status, const std::string& detail = {});
    MODULE_STATUS LoadLibrary(const std::string& path, void*& library);
    void* Symbol(void* library, const std::string& path, const char* name, MODULE_STATUS& status);

    std::string modulePath_;
    std::string busPath_;
    std::string lastError_;
    std::string moduleVersion_;
    std::uint32_t moduleVersionNumber_ = 0;
    std::wstring name_;  // NewModule keeps a pointer to it while the module library is loaded

    void* busLibrary_ = nullptr;
    void* moduleLibrary_ = nullptr;
    const Zentra::MessageBusFunctions* bus_ = nullptr;
    Zentra::MessageBusHandle busHandle_ = nullptr;
    bool busOpen_ = false;
    std::uint64_t requestIndex_ = 0;
    LodestarModuleFunctions* module_ = nullptr;
    std::uint32_t (*moduleRelease_)(void*) = nullptr;
    LodestarModuleHandle handle_ = nullptr;
    bool initialized_ = false;
    bool started_ = false;
};

}  // namespace Plinth
