/*
 * Loads a message bus library and a module library with dlopen, connects to the bus, and drives
 * the module through its lifecycle for a host program. CModuleHost tracks progress in flags and
 * handles: Load comes first, then Create, Initialize and Start, and then Stop, Uninitialize and
 * Destroy in reverse. Each step checks the state the earlier ones left and answers a call out of
 * order with MODULE_STATUS_INVALID_STATE. Every failure goes through Fail, which records a
 * one-line message in lastError_. Publish and Request need the bus connection opened by Load, and
 * Shutdown, also run by the destructor, undoes whatever is left in reverse order.
 */
#include "outside/host/ModuleHost.h"

#include <dlfcn.h>

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "hostbinding/DllAPI.h"
#include "hostbinding/HostLibraryExports.h"
#include "hostbinding/Message.h"
#include "platform/text/Utf.h"

namespace Plinth {
namespace {

// The host framework's module manager is not part of this stand-in: calls are answered "not
// supported" and noted on standard error.
LODESTAR_MODULE_STATUS ModuleManagerCall(void*, void*, std::uint32_t, void*) {
    std::cerr << "plinth-host: module manager call ignored\n";
    return MODULE_STATUS_NOT_SUPPORTED;
}

int g_moduleManager;  // the context handed to the module; its address is all that matters

// A message from the host and its strings as the bus takes them (UTF-16).
struct WireMessage {
    // The message owns the header whose pointer is passed to the bus; the UTF-16 copies give the
    // bus NUL-terminated strings that live as long as this object.
    Zentra::MessagePtr message;
    std::u16string name, sender, payload;

    // A null result from create becomes nullopt, which Publish and Request report as
    // MODULE_STATUS_NO_MEMORY.
    static std::optional<WireMessage> Make(const std::wstring& name, const std::wstring& payload) {
        auto message = Zentra::Message::create(name, kHostSender, payload);
        if (!message) return std::nullopt;
        WireMessage wire{message, Lodestar::Text::WideToUtf16(message->name()),
                         Lodestar::Text::WideToUtf16(message->sender()),
                         Lodestar::Text::WideToUtf16(message->payload())};
        return wire;
    }
};

// The answer to one request, filled on the bus thread.
struct PendingReply {
    // mutex guards done, status and payload, which OnReply on the bus thread writes while Request
    // waits for them.
    std::mutex mutex;
    std::condition_variable arrived;
    bool done = false;
    std::uint32_t status = MODULE_STATUS_SUCCESS;
    std::u16string payload;
};

std::uint32_t OnReply(void* context, std::uint64_t, const Zentra::MessageHeader*, const char16_t*, const char16_t*,
                      const char16_t* payload, std::uint32_t status) {
    auto* pending = static_cast<PendingReply*>(context);
    std::lock_guard lock(pending->mutex);
    pending->status = status;
    // The payload is kept only for a successful reply; for any other status, Request reports the
    // status alone.
    if (status == MODULE_STATUS_SUCCESS && payload != nullptr) pending->payload = payload;
    pending->done = true;
    // done is set under the lock before notifying, so a waiter cannot miss the reply between its
    // check and its wait.
    pending->arrived.notify_all();
    return MODULE_STATUS_SUCCESS;
}

std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(path, error).string();
    // When the path cannot be made absolute, it is returned as given.
    return error ? path : absolute;
}

}  // namespace

std::string ProgramFolder() {
    std::error_code error;
    // Reads the /proc link to this executable. Returns the folder with a trailing slash, so a file
    // name can be appended directly, or empty when the link cannot be read.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !program.has_parent_path()) return {};
    return program.parent_path().string() + "/";
}

std::string DescribeStatus(MODULE_STATUS status) {
    // Gives the status's name followed by its number in parentheses.
    return Lodestar::Text::WideToUtf8(Zentra::ModuleStatusName(status)) + "(" + std::to_string(status) + ")";
}

CModuleHost::CModuleHost(std::string modulePath, std::string busPath)
    : modulePath_(std::move(modulePath)), busPath_(std::move(busPath)) {}

CModuleHost::~CModuleHost() { Shutdown(); }

MODULE_STATUS CModuleHost::Fail(const std::string& step, MODULE_STATUS status, const std::string& detail) {
    // The message reads "<step> failed: <status name>(<number>)", with ": <detail>" appended when
    // a detail is given.
    lastError_ = step + " failed: " + DescribeStatus(status) + (detail.empty() ? "" : ": " + detail);
    return status;
}

MODULE_STATUS CModuleHost::LoadLibrary(const std::string& path, void*& library) {
    // An absolute path, so the loader never searches its library path for a bare file name.
    std::error_code error;
    // RTLD_NOW resolves every symbol while loading, so an unresolved reference fails here rather
    // than at a later call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    library = dlopen(AbsolutePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return MODULE_STATUS_SUCCESS;
    // dlerror is read at once, because later dl calls would replace its text. A file that exists
    // but cannot be loaded gives UNSUCCESSFUL, and a missing one gives NOT_FOUND.
    const char* text = dlerror();
    const MODULE_STATUS status =
        std::filesystem::exists(path, error) ? MODULE_STATUS_UNSUCCESSFUL : MODULE_STATUS_NOT_FOUND;
    return Fail("Loading " + path, status, text != nullptr ? text : "");
}

void* CModuleHost::Symbol(void* library, const std::string& path, const char* name, MODULE_STATUS& status) {
    // status is written only on failure, so several lookups can share one status variable, which
    // ends up holding the last failure.
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) status = Fail(std::string("Finding ") + name + " in " + path, MODULE_STATUS_NOT_FOUND);
    return symbol;
}

MODULE_STATUS CModuleHost::Load() {
    // A second Load is refused. Handles set before a failure part-way through stay for Shutdown to
    // release, so this check also refuses a retry.
    if (busLibrary_ != nullptr || moduleLibrary_ != nullptr) return Fail("Load", MODULE_STATUS_INVALID_STATE);
    MODULE_STATUS status = LoadLibrary(busPath_, busLibrary_);
    if (status != MODULE_STATUS_SUCCESS) return status;
    auto busCreate =
        reinterpret_cast<Zentra::CreateObjectFunction>(Symbol(busLibrary_, busPath_, "CreateObject", status));
    if (busCreate == nullptr) return status;
    // The bus connection opened here is what Publish, Request and InitializeModuleV2 use; busOpen_
    // records it so that Shutdown closes it even if loading the module then fails.
    bus_ = static_cast<const Zentra::MessageBusFunctions*>(busCreate(Zentra::kMessageBusObjectId));
    if (bus_ == nullptr) return Fail("Bus CreateObject(1006000)", MODULE_STATUS_NOT_FOUND);
    status = bus_->Open(&busHandle_);
    if (status != MODULE_STATUS_SUCCESS) return Fail("Bus Open", status);
    busOpen_ = true;

    status = LoadLibrary(modulePath_, moduleLibrary_);
    if (status != MODULE_STATUS_SUCCESS) return status;
    auto create =
        reinterpret_cast<void* (*)(std::uint32_t)>(Symbol(moduleLibrary_, modulePath_, "CreateObject", status));
    auto release =
        reinterpret_cast<std::uint32_t (*)(void*)>(Symbol(moduleLibrary_, modulePath_, "ReleaseObject", status));
    auto versionNumber =
        reinterpret_cast<std::uint32_t (*)()>(Symbol(moduleLibrary_, modulePath_, "GetVersionNum", status));
    auto versionText =
        reinterpret_cast<const char* (*)()>(Symbol(moduleLibrary_, modulePath_, "GetVersionStr", status));
    // All four exports are looked up before any is checked, so a library missing several of them
    // reports the last one missing.
    if (!create || !release || !versionNumber || !versionText) return status;
    // The module ignores CreateObject's argument. A library that makes no module object is asked
    // nothing more: its other exports need not have the module's types (the bus library's version
    // text is UTF-16).
    module_ = static_cast<LodestarModuleFunctions*>(create(0));
    if (module_ == nullptr) return Fail("CreateObject", MODULE_STATUS_NOT_FOUND);
    moduleRelease_ = release;
    // The version number and text are read once, right after creation, and kept; a null text is
    // stored as empty.
    moduleVersionNumber_ = versionNumber();
    const char* version = versionText();
    moduleVersion_ = version != nullptr ? version : "";
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS CModuleHost::Create(const std::wstring& name) {
    if (module_ == nullptr || handle_ != nullptr) return Fail("NewModule", MODULE_STATUS_INVALID_STATE);
    // name_ keeps the string whose pointer the module receives, here and again in Initialize.
    name_ = name;
    const MODULE_STATUS status = module_->NewModule(&handle_, name_.c_str());
    if (status != MODULE_STATUS_SUCCESS) {
        // handle_ is cleared on failure so that Destroy and Shutdown do not call DestroyModule on
        // a handle that was never made.
        handle_ = nullptr;
        return Fail("NewModule", status);
    }
    return status;
}

MODULE_STATUS CModuleHost::Initialize(bool v1, const std::vector<std::pair<std::wstring, std::wstring>>& settings) {
    const char* step = v1 ? "InitializeModule" : "InitializeModuleV2";
    if (handle_ == nullptr || initialized_) return Fail(step, MODULE_STATUS_INVALID_STATE);
    // names and values are parallel arrays of pointers into settings for the length of the call;
    // with no settings, count is 0.
    std::vector<const wchar_t*> names;
    std::vector<const wchar_t*> values;
    for (const auto& [name, value] : settings) {
        names.push_back(name.c_str());
        values.push_back(value.c_str());
    }
    const auto count = static_cast<std::uint32_t>(settings.size());
    // The second name is the host's to choose; this host passes the module name again.
    const MODULE_STATUS status =
        v1 ? module_->InitializeModule(handle_, name_.c_str(), name_.c_str(), count, names.data(), values.data(),
                                       &g_moduleManager, &ModuleManagerCall)
           : module_->InitializeModuleV2(handle_, name_.c_str(), name_.c_str(), count, names.data(), values.data(),
                                         &g_moduleManager, &ModuleManagerCall, busHandle_, bus_);
    if (status != MODULE_STATUS_SUCCESS) {
        // With InitializeModule the module loads the bus library itself, through its trusted-load
        // check; a refusal there leaves only a status, so say what the check refuses.
        std::string detail;
        if (v1 && !Zentra::DllAPI().isTrusted(Lodestar::Text::Utf8ToWide(AbsolutePath(busPath_)))) {
            detail = "the module refuses to load the bus library " + AbsolutePath(busPath_) +
                     ": it, or a folder on its path, may be written by users other than root and its owner, "
                     "or belongs to another user";
        }
        return Fail(step, status, detail);
    }
    // initialized_ is set only on success, so a failed initialisation can still be followed by
    // Destroy.
    initialized_ = true;
    return status;
}

MODULE_STATUS CModuleHost::Start() {
    if (!initialized_ || started_) return Fail("StartModule", MODULE_STATUS_INVALID_STATE);
    const MODULE_STATUS status = module_->StartModule(handle_);
    if (status != MODULE_STATUS_SUCCESS) return Fail("StartModule", status);
    started_ = true;
    return status;
}

MODULE_STATUS CModuleHost::Stop() {
    if (!started_) return Fail("StopModule", MODULE_STATUS_INVALID_STATE);
    // started_ is cleared before the call, so a failing StopModule is not repeated by Shutdown and
    // Uninitialize may follow.
    started_ = false;
    const MODULE_STATUS status = module_->StopModule(handle_);
    return status != MODULE_STATUS_SUCCESS ? Fail("StopModule", status) : status;
}

MODULE_STATUS CModuleHost::Uninitialize() {
    if (!initialized_ || started_) return Fail("UninitializeModule", MODULE_STATUS_INVALID_STATE);
    // initialized_ is likewise cleared first, which lets Destroy proceed even when
    // UninitializeModule fails.
    initialized_ = false;
    const MODULE_STATUS status = module_->UninitializeModule(handle_);
    return status != MODULE_STATUS_SUCCESS ? Fail("UninitializeModule", status) : status;
}

MODULE_STATUS CModuleHost::Destroy() {
    if (handle_ == nullptr || initialized_) return Fail("DestroyModule", MODULE_STATUS_INVALID_STATE);
    const MODULE_STATUS status = module_->DestroyModule(handle_);
    // handle_ is cleared whatever the result, so DestroyModule is called at most once per handle.
    handle_ = nullptr;
    return status != MODULE_STATUS_SUCCESS ? Fail("DestroyModule", status) : status;
}

MODULE_STATUS CModuleHost::Publish(const std::wstring& name, const std::wstring& payload) {
    const std::string step = "Publish " + Lodestar::Text::WideToUtf8(name);
    if (!busOpen_) return Fail(step, MODULE_STATUS_INVALID_STATE);
    const auto wire = WireMessage::Make(name, payload);
    if (!wire) return Fail(step, MODULE_STATUS_NO_MEMORY);
    const MODULE_STATUS status = bus_->Publish(busHandle_, wire->message->header(), wire->name.c_str(),
                                               wire->sender.c_str(), wire->payload.c_str());
    return status != MODULE_STATUS_SUCCESS ? Fail(step, status) : status;
}

MODULE_STATUS CModuleHost::Request(const std::wstring& name, const std::wstring& payload,
                                   std::chrono::milliseconds timeout, std::wstring& answer) {
    const std::string step = "Request " + Lodestar::Text::WideToUtf8(name);
    if (!busOpen_) return Fail(step, MODULE_STATUS_INVALID_STATE);
    const auto wire = WireMessage::Make(name, payload);
    if (!wire) return Fail(step, MODULE_STATUS_NO_MEMORY);
    PendingReply pending;
    // requestIndex_ gives each request a fresh number. &pending is the context OnReply receives,
    // and it lives on this stack frame.
    const MODULE_STATUS status =
        bus_->Request(busHandle_, ++requestIndex_, &pending, &OnReply, wire->message->header(), wire->name.c_str(),
                      wire->sender.c_str(), wire->payload.c_str(), static_cast<std::uint32_t>(timeout.count()));
    if (status != MODULE_STATUS_SUCCESS) return Fail(step, status);
    std::unique_lock lock(pending.mutex);
    // The bus answers within its time-out; a bus that does not is given up on a little later.
    if (!pending.arrived.wait_for(lock, timeout + std::chrono::seconds(5), [&] { return pending.done; })) {
        lock.unlock();
        bus_->CancelReplies(busHandle_, &OnReply);  // waits for a reply being delivered
        lock.lock();
        // Once CancelReplies has returned, no reply can reach pending any more, so done is checked
        // again: a reply that arrived during the cancel is still used.
        if (!pending.done) return Fail(step, MODULE_STATUS_TIMEOUT, "the bus gave no answer");
    }
    if (pending.status != MODULE_STATUS_SUCCESS) return Fail(step, pending.status);
    // The UTF-16 payload is converted to wide text only after a successful status.
    answer = Lodestar::Text::Utf16ToWide(pending.payload);
    return MODULE_STATUS_SUCCESS;
}

MODULE_STATUS CModuleHost::Shutdown() {
    MODULE_STATUS first = MODULE_STATUS_SUCCESS;
    std::string errors;
    // note records a failed step through Fail and collects its message, so every failing step is
    // reported while the status of the first failure is the one returned.
    auto note = [&](const char* step, MODULE_STATUS status) {
        if (status == MODULE_STATUS_SUCCESS) return;
        Fail(step, status);
        errors += (errors.empty() ? "" : "\n") + lastError_;
        if (first == MODULE_STATUS_SUCCESS) first = status;
    };
    // Each step runs whatever the earlier ones returned, and each flag or handle is cleared as it
    // goes, so a second Shutdown, such as the destructor's after an explicit call, does nothing.
    if (started_) {
        started_ = false;
        note("StopModule", module_->StopModule(handle_));
    }
    if (initialized_) {
        initialized_ = false;
        note("UninitializeModule", module_->UninitializeModule(handle_));
    }
    if (handle_ != nullptr) {
        note("DestroyModule", module_->DestroyModule(handle_));
        handle_ = nullptr;
    }
    if (module_ != nullptr) {
        // The module object is released before the bus is closed and before either library is
        // unloaded.
        note("ReleaseObject", moduleRelease_(module_));
        module_ = nullptr;
    }
    // Closing first drops the connection's subscriptions and waits for a callback still running,
    // so no bus thread can enter the module's code once it is unloaded.
    if (busOpen_) {
        busOpen_ = false;
        note("Bus Close", bus_->Close(busHandle_));
        busHandle_ = nullptr;
    }
    // bus_ was obtained from the bus library, so it is dropped before that library is unloaded.
    bus_ = nullptr;
    if (moduleLibrary_ != nullptr) {
        if (dlclose(moduleLibrary_) != 0) note("Unloading the module", MODULE_STATUS_UNSUCCESSFUL);
        moduleLibrary_ = nullptr;
    }
    if (busLibrary_ != nullptr) {
        if (dlclose(busLibrary_) != 0) note("Unloading the bus library", MODULE_STATUS_UNSUCCESSFUL);
        busLibrary_ = nullptr;
    }
    // On any failure, lastError_ holds every collected message, one per line, not just the last
    // one.
    if (first != MODULE_STATUS_SUCCESS) lastError_ = errors;
    return first;
}

}  // namespace Plinth
