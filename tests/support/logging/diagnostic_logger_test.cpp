/*
 * Exercises CDiagnosticLogger, a process-wide logger that Get creates on demand and Destroy
 * removes, whose back end comes from the factory given to SetBackendFactory and the identity given
 * to SetIdentity. Tests Destroy the logger before changing either setting, so the next Get builds
 * a new logger under it. LS_LOG and LS_LOG_AT record the call site, check the level against the
 * back end before evaluating any argument, and format with checked arguments. While the logger
 * exists it also carries Mantle::CLogger messages into its back end. The LoggerTest fixture's
 * sink_, Records and Find show what reached the capture back end.
 */
#include "support/logging/DiagnosticLogger.h"

#include <gtest/gtest.h>

#include "support/logging/Log.h"
#include "support/logging/MantleLogger.h"
#include "support/logging/SourceLocation.h"
#include "tests/testing/CaptureBackend.h"

using Lodestar::Testing::LoggerTest;
using Zentra::CDiagnosticLogger;

namespace {

// Gives LS_LOG a call site inside a member function of a type in an anonymous namespace.
struct Probe {
    void Method() { LS_LOG(ETWLogging::kLevelInformation, L"from %s", L"method"); }
};

}  // namespace

TEST(DiagnosticLoggerWithoutBackend, LogsNothing) {
    CDiagnosticLogger::Destroy();
    CDiagnosticLogger::SetBackendFactory(nullptr);
    CDiagnosticLogger* logger = CDiagnosticLogger::Get();
    // Without a back end, every level from 0 to 7 is disabled.
    for (std::uint32_t level = 0; level <= 7; ++level) EXPECT_FALSE(logger->IsEnabled(level));
    EXPECT_EQ(logger->Log(4, "F", "G", 1, L"text"), Zentra::kLogNoBackend);
    EXPECT_EQ(logger->LogFormat(4, "F", "G", 1, L"%d", 7), Zentra::kLogNoBackend);
    // Leaves no logger behind for later tests.
    CDiagnosticLogger::Destroy();
}

TEST(DiagnosticLoggerIdentity, EmptyGroupOrHostLeavesNoBackend) {
    auto sink = std::make_shared<Lodestar::Testing::LogSink>();
    CDiagnosticLogger::SetBackendFactory(
        [sink](const Zentra::LoggerIdentity&) { return std::make_unique<Lodestar::Testing::CaptureBackend>(sink); });
    // An empty group, or an empty host with a group set, leaves the logger without a back end even
    // though the factory would build one.
    for (auto identity : {Zentra::LoggerIdentity{std::nullopt, std::wstring(), nullptr, std::nullopt},
                          Zentra::LoggerIdentity{std::nullopt, L"g", nullptr, std::wstring()}}) {
        CDiagnosticLogger::Destroy();
        CDiagnosticLogger::SetIdentity(identity);
        EXPECT_FALSE(CDiagnosticLogger::Get()->HasBackend());
    }
    CDiagnosticLogger::Destroy();
    CDiagnosticLogger::SetIdentity(Zentra::LoggerIdentity{std::nullopt, L"Module", nullptr, std::nullopt});
    EXPECT_TRUE(CDiagnosticLogger::Get()->HasBackend());  // an absent host is fine
    CDiagnosticLogger::Destroy();
    // Resets the identity and the factory for later tests.
    CDiagnosticLogger::SetIdentity(Zentra::LoggerIdentity{});
    CDiagnosticLogger::SetBackendFactory(nullptr);
}

class DiagnosticLoggerTest : public LoggerTest {};

TEST_F(DiagnosticLoggerTest, FiltersBySeverityAndFormatsOnlyWhenEnabled) {
    sink_->severity = 3;
    int formatted = 0;
    auto counting = [&formatted] {
        ++formatted;
        return 1;
    };
    // Levels below severity 3 are dropped before their arguments are evaluated, so counting() runs
    // only for the two kept lines.
    LS_LOG(ETWLogging::kLevelNormal, L"dropped %d", counting());
    LS_LOG(ETWLogging::kLevelWarning, L"dropped %d", counting());
    LS_LOG(ETWLogging::kLevelInformation, L"kept %d", counting());
    LS_LOG(ETWLogging::kLevelError, L"kept %d", counting());
    EXPECT_EQ(formatted, 2);  // arguments are evaluated only for enabled levels
    auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, 3u);
    EXPECT_EQ(records[0].text, L"kept 1");
    // The recorded file is the source file's name without directory or extension.
    EXPECT_EQ(records[0].file, "diagnostic_logger_test");
    EXPECT_GT(records[0].line, 0);
}

TEST_F(DiagnosticLoggerTest, CallSiteSuppliesQualifiedFunction) {
    Probe().Method();
    auto records = Find(L"from method");
    ASSERT_EQ(records.size(), 1u);
#if defined(__clang__)
    EXPECT_EQ(records[0].function, "(anonymous namespace)::Probe::Method");
#else
    EXPECT_EQ(records[0].function, "{anonymous}::Probe::Method");
#endif
    // LS_LOG_AT records the file and function as given instead of taking them from the call site.
    LS_LOG_AT(ETWLogging::kLevelError, "AsyncScriptHost", "Zentra::Analytics::CAsyncScriptHost::thread", L"x");
    EXPECT_EQ(Records().back().function, "Zentra::Analytics::CAsyncScriptHost::thread");
    EXPECT_EQ(Records().back().file, "AsyncScriptHost");
}

// The name is cut out of the compiler's pretty function: the return type, "static" and the
// parameter list go, while template arguments with their spaces and commas stay. A bare name
// passes through unchanged.
TEST(QualifiedFunctionNameTest, TakesTheNameOutOfEitherCompilersSpelling) {
    const struct {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"void {anonymous}::Probe::Method()", "{anonymous}::Probe::Method"},
        {"void (anonymous namespace)::Probe::Method()", "(anonymous namespace)::Probe::Method"},
        {"static int (anonymous namespace)::X<std::pair<int, int> >::Run(int (*)(int), long)",
         "(anonymous namespace)::X<std::pair<int, int> >::Run"},
        {"Zentra::Analytics::CAsyncScriptHost::thread", "Zentra::Analytics::CAsyncScriptHost::thread"},
    };
    for (const auto& c : cases) EXPECT_EQ(Lodestar::Logging::QualifiedFunctionName(c.pretty), c.name) << c.pretty;
}

TEST_F(DiagnosticLoggerTest, LongMessagesAreCut) {
    auto* logger = CDiagnosticLogger::Get();
    const struct {
        std::size_t length;
        std::size_t written;
    } cases[] = {{3000, 3000}, {4160, 4160}, {4161, 2080}, {5000, 2080}};
    for (const auto& c : cases) {
        ClearRecords();
        EXPECT_EQ(logger->Log(3, "F", "G", 1, std::wstring(c.length, L'x')), 0u);
        EXPECT_EQ(logger->LogFormat(3, "F", "G", 1, L"%s", std::wstring(c.length, L'y')), 0u);
        auto records = Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].text.size(), c.written) << c.length;
        EXPECT_EQ(records[1].text.size(), c.written) << c.length;
    }
}

TEST_F(DiagnosticLoggerTest, StartFailureIsReturnedAndNothingWritten) {
    // A failure from starting the back end is returned as it is, and nothing is recorded.
    sink_->startResult = 31;
    EXPECT_EQ(CDiagnosticLogger::Get()->Log(4, "F", "G", 1, L"text"), 31u);
    EXPECT_TRUE(Records().empty());
}

TEST_F(DiagnosticLoggerTest, FormattingIsTypeSafe) {
    const wchar_t* nullText = nullptr;
    std::wstring wide = L"w\u00e9";
    // %s accepts std::wstring and a null pointer, which prints "(null)", and flags such as %08X
    // work.
    LS_LOG(ETWLogging::kLevelInformation, L"[%s][%s][%d][0x%08X][%s]", wide, nullText, -5, 0xABCu, L"lit");
    EXPECT_EQ(Records().back().text, L"[w\u00e9][(null)][-5][0x00000ABC][lit]");
    // A mismatch that only shows at run time is reported, not undefined.
    LS_LOG(ETWLogging::kLevelInformation, L"%d", L"text");
    EXPECT_EQ(Records().back().text, L"%d [bad format arguments]");
    LS_LOG(ETWLogging::kLevelInformation, L"%s %s", L"only one");
    EXPECT_EQ(Records().back().text, L"%s %s [bad format arguments]");
}

TEST_F(DiagnosticLoggerTest, MantleMessagesBridgeWithMappedLevels) {
    // The logger registered its bridge when it was created.
    ASSERT_NE(Mantle::CLogger::RegisteredHandler(), nullptr);
    const struct {
        int kind;
        std::uint32_t level;
    } cases[] = {{0, 1}, {1, 1}, {2, 4}, {3, 2}, {-1, 2}};
    for (const auto& c : cases) {
        Mantle::CLogger::Log(c.kind, "RegKey", "Mantle::CRegKey::Open", 12, L"kind %d", c.kind);
        const auto r = Records().back();
        EXPECT_EQ(r.level, c.level) << c.kind;
        EXPECT_EQ(r.text, L"kind " + std::to_wstring(c.kind));
        EXPECT_EQ(r.file, "RegKey");
        EXPECT_EQ(r.function, "Mantle::CRegKey::Open");
        EXPECT_EQ(r.line, 12);
    }
    // Destroying the logger unregisters the bridge.
    CDiagnosticLogger::Destroy();
    EXPECT_EQ(Mantle::CLogger::RegisteredHandler(), nullptr);
}
