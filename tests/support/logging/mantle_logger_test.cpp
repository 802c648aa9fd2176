/*
 * Exercises Mantle::CLogger, which passes every message to the one registered ILoggingHandler and
 * registers CDefaultLoggingHandler on demand when none is registered. The default handler writes
 * to the debug output, which the fixture captures through SetDebugOutputSink. Registration refuses
 * null and any second, different handler, and each refusal shown here is itself logged. The report
 * goes to the registered handler, also to the requested handler when unregistering, or through the
 * default handler when none is registered.
 */
#include "support/logging/MantleLogger.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/debug/DebugOutput.h"

using Mantle::CLogger;

namespace {

struct Message {
    int kind;
    std::wstring text;
};

// Keeps every kind and text, plus the function of the latest message.
struct RecordingHandler : Mantle::ILoggingHandler {
    std::vector<Message> messages;
    void Log(int kind, std::string_view, std::string_view function, int, std::wstring_view text) override {
        messages.push_back({kind, std::wstring(text)});
        lastFunction = std::string(function);
    }
    std::string lastFunction;
};

class MantleLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Start with no handler registered.
        if (auto* h = CLogger::RegisteredHandler()) CLogger::UnregisterHandler(h);
        // Debug output is captured under the mutex.
        Lodestar::Debug::SetDebugOutputSink([this](std::wstring_view text) {
            std::lock_guard lock(mutex);
            debugOutput.emplace_back(text);
        });
    }
    void TearDown() override {
        if (auto* h = CLogger::RegisteredHandler()) CLogger::UnregisterHandler(h);
        Lodestar::Debug::SetDebugOutputSink(nullptr);
    }
    std::mutex mutex;
    std::vector<std::wstring> debugOutput;
};

}  // namespace

TEST_F(MantleLoggerTest, DefaultHandlerWritesDebugOutputExceptKindZero) {
    // Logging with no handler registers the default one. It drops kind 0, names kind 1 INFO, kind
    // 2 ERROR and any other kind UNKNOWN, and writes "file(line): [KIND]: [function]: text\n".
    CLogger::Log(0, "file", "Fn", 1, L"silent");
    CLogger::Log(1, "file", "Fn", 10, L"info %d", 1);
    CLogger::Log(2, "file", "Fn", 20, L"error");
    CLogger::Log(9, "file", "Fn", 30, L"odd");
    EXPECT_EQ(CLogger::RegisteredHandler(), Mantle::CDefaultLoggingHandler::Instance());
    ASSERT_EQ(debugOutput.size(), 3u);
    EXPECT_EQ(debugOutput[0], L"file(10): [INFO]: [Fn]: info 1\n");
    EXPECT_EQ(debugOutput[1], L"file(20): [ERROR]: [Fn]: error\n");
    EXPECT_EQ(debugOutput[2], L"file(30): [UNKNOWN]: [Fn]: odd\n");
}

TEST_F(MantleLoggerTest, RegistrationRules) {
    RecordingHandler first, second;
    EXPECT_EQ(CLogger::RegisterHandler(Mantle::CDefaultLoggingHandler::Instance()), 0u);
    // Registering over the default handler succeeds, and so does registering the same handler
    // again.
    EXPECT_EQ(CLogger::RegisterHandler(&first), 0u);  // the default can always be replaced
    EXPECT_EQ(CLogger::RegisterHandler(&first), 0u);  // the same handler again
    // A different handler is refused with 5023. The registered handler is told, from
    // RegisterHandler, with the system text for the error first.
    EXPECT_EQ(CLogger::RegisterHandler(&second), 5023u);
    EXPECT_EQ(CLogger::RegisteredHandler(), &first);
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(first.messages[0].kind, 2);
    EXPECT_EQ(first.lastFunction, "Mantle::CLogger::RegisterHandler");
    EXPECT_EQ(first.messages[0].text.rfind(L"The group or resource is not in the correct state", 0), 0u);
    EXPECT_NE(first.messages[0].text.find(L"cannot be replaced with 0x"), std::wstring::npos);

    // Null is refused with 87, and the message is the system text followed by the reason.
    EXPECT_EQ(CLogger::RegisterHandler(nullptr), 87u);
    EXPECT_EQ(first.messages.back().text, L"The parameter is incorrect.\r\n: Cannot Register (NULL) handler");
    EXPECT_EQ(CLogger::UnregisterHandler(nullptr), 87u);
    EXPECT_EQ(first.messages.back().text, L"The parameter is incorrect.\r\n: Cannot Unregister (NULL) handler");

    // Unregistering another handler: both hear about it, the registered one stays.
    const auto before = first.messages.size();
    // Unregistering a handler that is not registered fails with 5023 and leaves first registered.
    // The same complaint goes to both handlers.
    EXPECT_EQ(CLogger::UnregisterHandler(&second), 5023u);
    EXPECT_EQ(CLogger::RegisteredHandler(), &first);
    ASSERT_EQ(first.messages.size(), before + 1);
    ASSERT_EQ(second.messages.size(), 1u);  // earlier complaints went to the registered handler only
    EXPECT_NE(second.messages.back().text.find(L"Failed to Unregister Logging handler (requested handler 0x"),
              std::wstring::npos);
    EXPECT_EQ(first.messages.back().text, second.messages.back().text);

    EXPECT_EQ(CLogger::UnregisterHandler(&first), 0u);
    EXPECT_EQ(CLogger::RegisteredHandler(), nullptr);
    // With none registered the complaint goes through the default handler (registered on demand).
    EXPECT_EQ(CLogger::UnregisterHandler(&first), 5023u);
    ASSERT_FALSE(debugOutput.empty());
    // The report says that none are registered, and its location names internal_logging.
    EXPECT_NE(debugOutput.back().find(L"but none are registered"), std::wstring::npos);
    EXPECT_NE(debugOutput.back().find(L"internal_logging("), std::wstring::npos);
}
