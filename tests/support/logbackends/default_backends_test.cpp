// The back-end choice from "Logging Mechanism", and the diagnostic logger writing through it.
#include "support/logbackends/DefaultBackends.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"
#include "support/logbackends/EtwLogging.h"
#include "support/logbackends/FileLogging.h"
#include "support/logging/Log.h"
#include "support/registry/ObfuscatedRegKey.h"
#include "tests/testing/TempRoot.h"

namespace {

// Each test leaves no logger, no back-end factory and no open registry hives behind, so the next
// test starts from defaults.
class DefaultBackendsTest : public ::testing::Test {
protected:
    void TearDown() override {
        Zentra::CDiagnosticLogger::Destroy();
        Zentra::CDiagnosticLogger::SetBackendFactory(nullptr);
        Lodestar::Registry::CloseIdleHives();
    }
    static void SetMechanism(DWORD value, bool obfuscated = true) {
        std::unique_ptr<Mantle::CRegKey> key =
            obfuscated ? std::make_unique<Mantle::CObfuscatedRegKey>() : std::make_unique<Mantle::CRegKey>();
        ASSERT_EQ(key->Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Veltra\\Logging"), 0);
        ASSERT_EQ(key->SetDWORDValue(L"Logging Mechanism", value), 0);
    }

    Lodestar::Testing::TempRoot root_;
};

TEST_F(DefaultBackendsTest, LoggingMechanismOneSelectsFilesAnythingElseTheJournal) {
    const Zentra::LoggerIdentity identity;
    // The test counts a CLogging back end as the file choice. Any other non-null back end counts
    // as the journal.
    const auto isFile = [&] {
        auto backend = Lodestar::Logging::CreateDefaultBackend(identity);
        EXPECT_NE(backend, nullptr);
        return dynamic_cast<ETWLogging::CLogging*>(backend.get()) != nullptr;
    };
    EXPECT_FALSE(isFile());  // no key
    SetMechanism(2);
    EXPECT_FALSE(isFile());
    SetMechanism(1, /*obfuscated=*/false);  // not readable through the obfuscating key
    EXPECT_FALSE(isFile());
    SetMechanism(1);
    EXPECT_TRUE(isFile());
    EXPECT_EQ(Lodestar::Logging::ReadLoggingMechanism(), 1u);
}

TEST_F(DefaultBackendsTest, DiagnosticsReachTheLogFileOnceInstalled) {
    SetMechanism(1);
    // Destroy comes before InstallDefaultBackends so that the logger is rebuilt with the installed
    // back ends and the identity set below.
    Zentra::CDiagnosticLogger::Destroy();
    Lodestar::Logging::InstallDefaultBackends();
    Zentra::LoggerIdentity identity;
    identity.group = L"MyModule";
    identity.host = std::nullopt;
    Zentra::CDiagnosticLogger::SetIdentity(identity);
    LS_LOG_AT(ETWLogging::kLevelError, "SomeFile", "Ns::C::F", L"value %d of %s", 7, L"seven");
    LS_LOG_AT(ETWLogging::kLevelWarning, "SomeFile", "Ns::C::F", L"warnings are dropped by default");
    // Restores the default identity so the next test does not inherit the group.
    Zentra::CDiagnosticLogger::SetIdentity({});

    // The path combines the group from the identity with the test program's name and the file
    // number 000.
    const auto file = root_.Path() / "var/lib/Veltra/VXLOGS/MyModule/logbackends_test/logbackends_test000.log";
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log file is UTF-16LE, so its bytes are decoded before searching.
    const std::wstring text = Lodestar::Text::Utf16LeBytesToWide(bytes);
    // The bracketed name is cut to 15 characters, "logbackends_tes".
    EXPECT_NE(text.find(L"(Error)$ [logbackends_tes]$ value 7 of seven\r\n"), std::wstring::npos);
    // The warning is absent because warnings are not written at the default level.
    EXPECT_EQ(text.find(L"dropped"), std::wstring::npos);
}

}  // namespace
