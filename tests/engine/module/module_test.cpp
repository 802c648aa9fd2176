// Drives the real liblodestar.so through its exports, as a host does.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/module/ModuleOrrinImpl.h"
#include "hostbinding/Message.h"
#include "hostbinding/MessageBusClient.h"
#include "hostbinding/MessageBusFunctions.h"
#include "hostbinding/MessageBusShimImpl.h"
#include "lodestar/Module.h"
#include "platform/files/KnownFolders.h"
#include "platform/registry/Registry.h"
#include "support/registry/RegKey.h"
#include "tests/testing/CaptureBackend.h"
#include "tests/testing/TempRoot.h"

namespace {

using namespace std::chrono_literals;

// A loaded shared object, closed at the end.
struct Library {
    // RTLD_NOW resolves every symbol at load, so an unresolved one makes dlopen fail here and
    // leaves handle null, which SetUp reports with dlerror. RTLD_LOCAL keeps the library's symbols
    // out of the global scope, so lookups must go through this handle.
    explicit Library(const char* path) : handle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle) dlclose(handle);
    }
    // Casts whatever dlsym finds to the caller's function type; an absent name gives null, and the
    // type must match the export's real signature for the call to be valid.
    template <class F>
    F Symbol(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle, name));
    }
    void* handle;
};

// Messages seen by a subscription of the test's own bus connection.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::u16string> payloads;

    // Has the bus callback shape; context is the Inbox pointer passed to Subscribe. A null payload
    // is stored as an empty string, so every delivery still counts toward WaitFor.
    static std::uint32_t Handle(void* context, const Zentra::MessageHeader*, const char16_t*, const char16_t*,
                                const char16_t* payload) {
        auto* self = static_cast<Inbox*>(context);
        std::lock_guard lock(self->mutex);
        self->payloads.emplace_back(payload ? payload : u"");
        self->arrived.notify_all();
        return 0;
    }
    // The count is cumulative over the fixture's life, so a second announcement is awaited with
    // WaitFor(2), not WaitFor(1); false means fewer had arrived within 10 s.
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 10s, [&] { return payloads.size() >= count; });
    }
};

// The module's diagnostics go to the module's own logger; what a test can observe from outside is
// the script talking on the bus: it announces each start there.
constexpr const char* kAnnouncingScript =
    "function tl_engine_start() {\n"
    "  var bus = external.PluginFactory.Create('msgbus');\n"
    "  bus.Initialize(external.EventQueue);\n"
    "  bus.Publish('LodestarTest.Started', 'started');\n"
    "}\n"
    "function tl_engine_queuehandler(e) {}\n";

class ModuleTest : public Lodestar::Testing::LoggerTest {
protected:
    // Order matters: the module's function table comes from its CreateObject(0), the bus table
    // from the bus library's CreateObject with kMessageBusObjectId, then the test opens its own
    // bus connection. It subscribes before any module starts, so no start announcement can be
    // missed.
    void SetUp() override {
        LoggerTest::SetUp();
        ASSERT_NE(module_.handle, nullptr) << dlerror();
        ASSERT_NE(bus_.handle, nullptr) << dlerror();
        auto create = module_.Symbol<void* (*)(std::uint32_t)>("CreateObject");
        ASSERT_NE(create, nullptr);
        table_ = static_cast<const LodestarModuleFunctions*>(create(0));
        auto busCreate = bus_.Symbol<void* (*)(std::uint32_t)>("CreateObject");
        busTable_ = static_cast<const Zentra::MessageBusFunctions*>(busCreate(Zentra::kMessageBusObjectId));
        ASSERT_EQ(busTable_->Open(&busHandle_), MODULE_STATUS_SUCCESS);
        busTable_->Subscribe(busHandle_, &inbox_, &Inbox::Handle, u"LodestarTest.Started");
    }

    // Scripts' own bus connections find the bus library in the host framework's folder.
    void RegisterHostFolder() {
        // Writes an Install Dir value under a machine-wide key pointing at the folder holding the
        // bus library, so a script's msgbus plugin and the first InitializeModule variant can load
        // it from there.
        Mantle::CRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\VELTRA\\PLINTH"), ERROR_SUCCESS);
        const std::wstring folder = std::filesystem::path(LODESTAR_BUS_PATH).parent_path().wstring();
        ASSERT_EQ(key.SetStringValue(L"Install Dir", folder.c_str()), ERROR_SUCCESS);
    }
    // Only a handle still held is stopped, uninitialised and destroyed, in that order; tests that
    // destroy their own handle clear handle_ first. The bus connection is closed after the module
    // is gone, since the module was given busHandle_.
    void TearDown() override {
        if (handle_ != nullptr) {
            table_->StopModule(handle_);
            table_->UninitializeModule(handle_);
            table_->DestroyModule(handle_);
        }
        if (busHandle_ != nullptr) busTable_->Close(busHandle_);
        LoggerTest::TearDown();
    }

    // Installs a bootstrap script at the engine's default place in the sandbox.
    void InstallScript(const std::string& text) {
        // FOLDERID_ProgramFilesCommon is resolved to a POSIX path; without one the script has
        // nowhere to go and the test stops.
        const auto common = Lodestar::Files::KnownFolderPosixPath(FOLDERID_ProgramFilesCommon);
        ASSERT_TRUE(common.has_value());
        const auto dir = std::filesystem::path(*common) / "Veltra" / "Trellis";
        std::filesystem::create_directories(dir);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any module starts.
        std::ofstream(dir / "tl_bootstrap.js") << text;
    }
    MODULE_STATUS New() { return table_->NewModule(&handle_, L"LodestarTest"); }
    // Passes one name/value setting pair plus the test's own bus handle and function table, so the
    // module publishes on the connection the inbox listens through.
    MODULE_STATUS InitV2() {
        const wchar_t* names[] = {L"Setting"};
        const wchar_t* values[] = {L"Value"};
        return table_->InitializeModuleV2(handle_, L"LodestarTest", L"second", 1, names, values, nullptr, nullptr,
                                          busHandle_, busTable_);
    }

    // Declared first, so it is constructed before either library is opened and destroyed after
    // both are closed.
    Lodestar::Testing::TempRoot root_;
    Library module_{LODESTAR_MODULE_PATH};
    Library bus_{LODESTAR_BUS_PATH};
    const LodestarModuleFunctions* table_ = nullptr;
    const Zentra::MessageBusFunctions* busTable_ = nullptr;
    Zentra::MessageBusHandle busHandle_ = nullptr;
    LodestarModuleHandle handle_ = nullptr;
    // Its address is the subscription context; TearDown closes the bus connection before members
    // are destroyed, so no delivery reaches a destroyed Inbox.
    Inbox inbox_;
};

// Only the version, object and release functions may resolve. dlsym on this handle also searches
// the library's dependencies, so neither the module nor anything it links may expose the listed
// internal, registry or COM-style names.
TEST_F(ModuleTest, ExportsOnlyTheFourEntryPoints) {
    EXPECT_EQ(module_.Symbol<std::uint32_t (*)()>("GetVersionNum")(), 1006000u);
    EXPECT_STREQ(module_.Symbol<const char* (*)()>("GetVersionStr")(), "1.6.0");
    EXPECT_EQ(module_.Symbol<std::uint32_t (*)(void*)>("ReleaseObject")(nullptr), 0u);
    for (const char* hidden : {"NewModule", "_ZN6Zentra10BaseModule14directMessageERKSt10shared_ptrINS_7MessageEE",
                               "RegOpenKeyExW", "CoInitializeEx"}) {
        EXPECT_EQ(dlsym(module_.handle, hidden), nullptr) << hidden;
    }
}

// Every entry point must refuse a null handle with INVALID_PARAMETER before doing any work, so
// this test needs no script, registry value or initialisation.
TEST_F(ModuleTest, NullHandlesAreRefused) {
    EXPECT_EQ(table_->NewModule(nullptr, L"x"), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(table_->StartModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(table_->StopModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(table_->UninitializeModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(table_->DestroyModule(nullptr), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(table_->DirectMessage(nullptr, nullptr, L"n", L"s", L"p"), MODULE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(
        table_->InitializeModuleV2(nullptr, L"n", L"s", 0, nullptr, nullptr, nullptr, nullptr, busHandle_, busTable_),
        MODULE_STATUS_INVALID_PARAMETER);
    // A fake handle made of two null pointers: StartModule must notice the missing module object
    // behind a non-null handle and refuse it.
    struct {
        void* deleter;
        void* module;
    } empty{nullptr, nullptr};  // a handle without a module object
    EXPECT_EQ(table_->StartModule(reinterpret_cast<LodestarModuleHandle>(&empty)), MODULE_STATUS_INVALID_PARAMETER);
}

TEST_F(ModuleTest, TheLifecycleInOrderAndOutOfOrder) {
    InstallScript(kAnnouncingScript);
    RegisterHostFolder();
    ASSERT_EQ(New(), MODULE_STATUS_SUCCESS);
    // Started before initialisation: no script host yet.
    EXPECT_EQ(table_->StartModule(handle_), MODULE_STATUS_UNSUCCESSFUL);
    // Stop fails the same way, since there is still no script host to stop.
    EXPECT_EQ(table_->StopModule(handle_), MODULE_STATUS_UNSUCCESSFUL);
    ASSERT_EQ(InitV2(), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(table_->StartModule(handle_), MODULE_STATUS_SUCCESS);
    // The installed script's tl_engine_start publishes one announcement on each start.
    EXPECT_TRUE(inbox_.WaitFor(1));
    EXPECT_EQ(table_->StopModule(handle_), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(table_->StopModule(handle_), MODULE_STATUS_SUCCESS);   // only toggles the quit flag
    ASSERT_EQ(table_->StartModule(handle_), MODULE_STATUS_SUCCESS);  // again, same script host
    // A second announcement proves the restart ran tl_engine_start again.
    EXPECT_TRUE(inbox_.WaitFor(2));
    EXPECT_EQ(table_->StopModule(handle_), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(table_->UninitializeModule(handle_), MODULE_STATUS_SUCCESS);
    // After uninitialisation Start, Stop and a repeated Uninitialize all fail, but Destroy still
    // succeeds.
    EXPECT_EQ(table_->StartModule(handle_), MODULE_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(table_->StopModule(handle_), MODULE_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(table_->UninitializeModule(handle_), MODULE_STATUS_UNSUCCESSFUL);
    EXPECT_EQ(table_->DestroyModule(handle_), MODULE_STATUS_SUCCESS);
    // Cleared so TearDown does not stop or destroy the freed handle again.
    handle_ = nullptr;
}

// Two modules in one process: each engine has its own plugin registry, so one module's start never
// writes what the other's script thread reads (run under ThreadSanitizer too).
TEST_F(ModuleTest, TwoModulesInOneProcessStartWhileTheOtherCreatesPlugins) {
    // The loop creates 300 plugins, alternating 'queue' for even i and 'system' for odd i, so the
    // first module's script thread is busy creating plugins while the second module starts.
    InstallScript(
        "function tl_engine_start() {\n"
        "  for (var i = 0; i < 300; ++i) external.PluginFactory.Create(i % 2 ? 'system' : 'queue').GetName();\n"
        "  var bus = external.PluginFactory.Create('msgbus');\n"
        "  bus.Initialize(external.EventQueue);\n"
        "  bus.Publish('LodestarTest.Started', 'started');\n"
        "}\n"
        "function tl_engine_queuehandler(e) {}\n");
    RegisterHostFolder();
    ASSERT_EQ(New(), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(InitV2(), MODULE_STATUS_SUCCESS);
    LodestarModuleHandle second = nullptr;
    // The second module shares the test's bus connection and gets no settings; both announcements
    // reach the one subscription.
    ASSERT_EQ(table_->NewModule(&second, L"LodestarTestSecond"), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(table_->InitializeModuleV2(second, L"LodestarTestSecond", L"second", 0, nullptr, nullptr, nullptr,
                                         nullptr, busHandle_, busTable_),
              MODULE_STATUS_SUCCESS);
    ASSERT_EQ(table_->StartModule(handle_), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(table_->StartModule(second), MODULE_STATUS_SUCCESS);
    EXPECT_TRUE(inbox_.WaitFor(2));
    // The second module is torn down here; the first is left to TearDown.
    EXPECT_EQ(table_->StopModule(second), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(table_->UninitializeModule(second), MODULE_STATUS_SUCCESS);
    EXPECT_EQ(table_->DestroyModule(second), MODULE_STATUS_SUCCESS);
}

TEST_F(ModuleTest, ExceptionsAndAMissingBusLibraryBecomeStatusCodes) {
    ASSERT_EQ(New(), MODULE_STATUS_SUCCESS);
    // A null bus handle throws inside the entry point.
    EXPECT_EQ(
        table_->InitializeModuleV2(handle_, L"m", L"s", 0, nullptr, nullptr, nullptr, nullptr, nullptr, busTable_),
        MODULE_STATUS_UNKNOWN_EXCEPTION);
    // The first variant loads the bus library itself: nowhere to be found in this sandbox.
    EXPECT_EQ(table_->InitializeModule(handle_, L"m", L"s", 0, nullptr, nullptr, nullptr, nullptr),
              MODULE_STATUS_UNKNOWN_EXCEPTION);
    EXPECT_EQ(table_->StartModule(handle_), MODULE_STATUS_UNSUCCESSFUL);  // no script host was created

    // Once the registry names the host framework's folder, the first variant finds the library.
    RegisterHostFolder();
    // The same handle, after two failed initialisations, can still be initialised once the folder
    // is registered.
    EXPECT_EQ(table_->InitializeModule(handle_, L"m", L"s", 0, nullptr, nullptr, nullptr, nullptr),
              MODULE_STATUS_SUCCESS);
}

TEST_F(ModuleTest, DirectMessagesReachTheModulesOwnSubscribers) {
    ASSERT_EQ(New(), MODULE_STATUS_SUCCESS);
    ASSERT_EQ(InitV2(), MODULE_STATUS_SUCCESS);
    Zentra::MessageHeader header{};
    // A zero-filled header is enough for the exported entry point to accept the message and report
    // success.
    EXPECT_EQ(table_->DirectMessage(handle_, reinterpret_cast<const LodestarMessageHeader*>(&header), L"Direct",
                                    L"host", L"payload"),
              MODULE_STATUS_SUCCESS);

    // The same path inside the module object, with a subscriber to see the delivery.
    auto shim = std::make_shared<Zentra::MessageBusShimImpl>(busHandle_, busTable_);
    auto client = std::make_shared<Zentra::MessageBusClient>(shim, std::make_shared<Zentra::ProcessAPI>());
    Zentra::Analytics::CModuleOrrinImpl module;
    ASSERT_EQ(module.baseInitialize(L"m", L"s", {},
                                    std::make_shared<Zentra::internal::ModuleManagerShim>(nullptr, nullptr), client),
              MODULE_STATUS_SUCCESS);
    std::vector<std::wstring> got;
    ASSERT_EQ(module.subscribe(L"Direct",
                               [&](Zentra::MessagePtr m) {
                                   got.push_back(m->payload());
                                   return 0u;
                               }),
              MODULE_STATUS_SUCCESS);
    // The pattern matches "Direct" as well, so one message should reach both handlers.
    ASSERT_EQ(module.subscribeFilter(L"Dir.*",
                                     [&](Zentra::MessagePtr m) {
                                         got.push_back(L"filter " + m->payload());
                                         return 0u;
                                     }),
              MODULE_STATUS_SUCCESS);
    EXPECT_EQ(module.directMessage(Zentra::Message::create(L"Direct", L"host", L"p1")), MODULE_STATUS_SUCCESS);
    // Both handlers ran before directMessage returned, the exact-name subscriber first and the
    // pattern subscriber second.
    EXPECT_EQ(got, (std::vector<std::wstring>{L"p1", L"filter p1"}));
    // baseInitialize registers the given client in the module's container under this name, and
    // resolving returns that very pointer.
    EXPECT_EQ(module.Container()->Resolve<Zentra::MessageBus>(L"Unnamed registration"), client);

    Zentra::Analytics::CModuleOrrinImpl noBus;
    // A module never given a bus client refuses direct messages with INVALID_STATE and logs the
    // reason once.
    EXPECT_EQ(noBus.directMessage(Zentra::Message::create(L"Direct", L"host", L"p2")), MODULE_STATUS_INVALID_STATE);
    EXPECT_EQ(Find(L"Failed to process direct message. Invalid message bus client.").size(), 1u);
}

// NormaliseStatus returns the listed codes unchanged and maps every other tested value, including
// 1 and codes above the known range, to MODULE_STATUS_UNSUCCESSFUL.
TEST(ModuleStatusNormalisation, PassesSomeCodesAndFoldsTheRest) {
    using Zentra::Analytics::NormaliseStatus;
    for (MODULE_STATUS kept : {0u, 0x80000001u, 0x80000003u, 0x8000000Au, 0x8000000Du, 0x8000000Fu}) {
        EXPECT_EQ(NormaliseStatus(kept), kept) << std::hex << kept;
    }
    for (MODULE_STATUS folded : {0x80000002u, 0x8000000Bu, 0x8000000Cu, 0x8000000Eu, 0x80000010u, 0x800000FFu, 1u}) {
        EXPECT_EQ(NormaliseStatus(folded), MODULE_STATUS_UNSUCCESSFUL) << std::hex << folded;
    }
}

}  // namespace
