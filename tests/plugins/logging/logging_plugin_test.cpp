// The "logging" plugin called through Execute as the script calls it, with a real UDP socket on the
// loopback interface standing in for the syslog receiver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugins/logging/LoggingPlugin.h"
#include "plugins/logging/SysLogger.h"
#include "tests/testing/CaptureBackend.h"

using Zentra::Analytics::CLoggingPlugin;
using Zentra::Analytics::CSimpleIPv4UDPPacketSender;
using Zentra::Analytics::CSysLogger;
using namespace Zentra::Script;

namespace {

using Args = std::vector<ScriptVariable>;

// A UDP socket bound to 127.0.0.1 on a port the system picks.
class LoopbackReceiver {
public:
    // Binding to port 0 on loopback lets the kernel choose a free port, and getsockname reads back
    // which one it chose.
    LoopbackReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // If socket, bind or getsockname fails, the test is marked failed but construction goes on
        // with port_ left at 0, which the plugin then receives as its target port.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot bind a loopback UDP socket";
            return;
        }
        // sin_port is in network byte order.
        port_ = ntohs(address.sin_port);
        // A two-second receive time-out keeps a datagram that never arrives from hanging the test:
        // recv fails, and Receive returns nullopt.
        timeval timeout{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }
    // The socket is closed only if it was created.
    ~LoopbackReceiver() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

    // The next datagram, or nothing after the time-out (or at once when `wait` is false).
    std::optional<std::string> Receive(bool wait = true) {
        // 65536 bytes is at least the largest UDP payload, so a received datagram is never cut
        // short.
        char buffer[65536];
        // With MSG_DONTWAIT, recv fails at once when nothing is queued; the tests use this to show
        // that no extra datagram was sent.
        const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), wait ? 0 : MSG_DONTWAIT);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    // -1 marks that no socket exists; the destructor checks for it.
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// LoggerTest supplies Records, ClearRecords and sink_. Members are initialised in declaration
// order, so receiver_ and console_ must come before plugin_, whose initialiser reads both.
class LoggingPluginTest : public Lodestar::Testing::LoggerTest {
protected:
    bool Call(const wchar_t* name, const Args& args) {
        // Starting from Int 9 rather than Empty means the check below passes only if the handler
        // actively set the result to Empty.
        ScriptVariable result(9);  // every handler leaves Empty
        // With no arguments a null array is passed, so a handler has to check the count before
        // reading any argument.
        const bool ok = plugin_.Execute(name, result, static_cast<std::uint32_t>(args.size()),
                                        args.empty() ? nullptr : args.data());
        EXPECT_EQ(result.kind, Empty) << "result of a logging call";
        return ok;
    }

    LoopbackReceiver receiver_;
    std::ostringstream console_;
    CLoggingPlugin plugin_{console_, receiver_.Port()};
};

// Method names match case-sensitively: "writeToConsole" is not WriteToConsole, so Execute returns
// false.
TEST_F(LoggingPluginTest, NameVersionAndUnknownMethod) {
    ScriptVariable result;
    ASSERT_TRUE(plugin_.Execute(L"GetName", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"logging");
    ASSERT_TRUE(plugin_.Execute(L"GetVersion", result, 0, nullptr));
    EXPECT_EQ(result.Text(), L"1");
    EXPECT_FALSE(plugin_.Execute(L"writeToConsole", result, 0, nullptr));
}

TEST_F(LoggingPluginTest, WriteToSyslogSendsPriorityAndUtf8Text) {
    struct Case {
        const wchar_t* type;
        const wchar_t* message;
        std::string datagram;
    };
    // Each datagram is "<priority>" followed by the UTF-8 message, with no other header.
    // Priorities run from 128 for emerg to 135 for debug, so the severity is added to 128. Type
    // names are matched regardless of case (INFO, Alert), but only these spellings are known:
    // "warn" works and "warning" does not. An unknown type still sends one datagram, at 131 like
    // error, that reports the drop instead of carrying the text.
    const Case cases[] = {
        {L"INFO", L"x", "<134>x"},
        {L"debug", L"\u00e9", "<135>\xC3\xA9"},
        {L"emerg", L"a", "<128>a"},
        {L"Alert", L"a", "<129>a"},
        {L"critical", L"a", "<130>a"},
        {L"error", L"a", "<131>a"},
        {L"warn", L"a", "<132>a"},
        {L"notice", L"", "<133>"},
        {L"verbose", L"lost", "<131>Invalid Message type: 'verbose' - message dropped"},
        {L"warning", L"lost", "<131>Invalid Message type: 'warning' - message dropped"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Call(L"WriteToSyslog", {c.type, c.message}));
        EXPECT_EQ(receiver_.Receive(), c.datagram) << c.datagram;
    }
    EXPECT_EQ(receiver_.Receive(false), std::nullopt);  // one datagram per call
    // No records: an unknown type is reported only inside the datagram.
    EXPECT_TRUE(Records().empty());
}

// Write itself returns false for an unknown type even though it still sends the drop notice;
// WriteToSyslog hides this and still succeeds.
TEST_F(LoggingPluginTest, SysLoggerReportsAnUnknownTypeAsFalse) {
    CSysLogger logger(receiver_.Port());
    EXPECT_TRUE(logger.Write(L"Info", L"ok"));
    EXPECT_EQ(receiver_.Receive(), "<134>ok");
    EXPECT_FALSE(logger.Write(L"trace", L"x"));
    EXPECT_EQ(receiver_.Receive(), "<131>Invalid Message type: 'trace' - message dropped");
}

// The sender logs the send failure at level 4 and swallows it, so WriteToSyslog still returns
// true. The error code is shown as eight hex digits.
TEST_F(LoggingPluginTest, FailedSendIsLoggedAndTheScriptCallStillSucceeds) {
    // Linux refuses a datagram to port 0 (EINVAL), a real send failure, reported as WSAEINVAL (10022).
    CLoggingPlugin unreachable(console_, 0);
    ScriptVariable result;
    const ScriptVariable args[] = {ScriptVariable(L"info"), ScriptVariable(L"x")};
    EXPECT_TRUE(unreachable.Execute(L"WriteToSyslog", result, 2, args));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"Failed to send datagram, Last Error: 0x00002726");
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].file, "SimpleIPv4UDPPacketSender");
    EXPECT_EQ(records[0].function, "Zentra::Analytics::CSimpleIPv4UDPPacketSender::sendBuffer");

    // Called directly, sendBuffer reports the same failure as false.
    CSimpleIPv4UDPPacketSender sender(0);
    EXPECT_FALSE(sender.sendBuffer("x"));
    // A datagram larger than UDP allows: EMSGSIZE, reported as WSAEMSGSIZE (10040).
    CSimpleIPv4UDPPacketSender tooLarge(receiver_.Port());
    // 70000 bytes is more than one UDP datagram can carry, so the send fails on size rather than
    // on the port.
    EXPECT_FALSE(tooLarge.sendBuffer(std::string(70000, 'x')));
    EXPECT_EQ(Records().back().text, L"Failed to send datagram, Last Error: 0x00002738");
    CSimpleIPv4UDPPacketSender working(receiver_.Port());
    EXPECT_TRUE(working.sendBuffer(std::string("a\0b", 3)));  // bytes, not a C string
    EXPECT_EQ(receiver_.Receive(), std::string("a\0b", 3));
    EXPECT_TRUE(working.sendBuffer("again"));  // a fresh socket for every datagram
    EXPECT_EQ(receiver_.Receive(), "again");
}

// Each call writes its text as UTF-8 plus "\n", so an empty message gives an empty line, and "%"
// is copied as it stands rather than read as a format.
TEST_F(LoggingPluginTest, WriteToConsoleWritesUtf8Lines) {
    EXPECT_TRUE(Call(L"WriteToConsole", {L"h\u00e9llo"}));
    EXPECT_TRUE(Call(L"WriteToConsole", {L""}));
    EXPECT_TRUE(Call(L"WriteToConsole", {L"100% done"}));
    EXPECT_EQ(console_.str(), "h\xC3\xA9llo\n\n100% done\n");
}

TEST_F(LoggingPluginTest, LogMessageWritesTheTextUnchanged) {
    // The arguments are level, file, line, function and text, in that order. The text is stored as
    // data, not used as a format, so "%s" survives.
    EXPECT_TRUE(Call(L"LogMessage", {4, L"a.js", 10, L"f", L"100% done %s"}));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"100% done %s");
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_EQ(records[0].file, "a.js");
    EXPECT_EQ(records[0].function, "f");
    EXPECT_EQ(records[0].line, 10);
}

// Like every record, the 5000-character text is kept only up to its first 2080 characters.
TEST_F(LoggingPluginTest, LogMessageCutsLongTextLikeEveryRecord) {
    const std::wstring longText(5000, L'a');
    EXPECT_TRUE(Call(L"LogMessage", {3, L"a.js", 1, L"f", longText}));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, longText.substr(0, 2080));
}

// With the sink's severity at 3, levels 1 and 2 are dropped and level 3 is kept, and the call
// succeeds either way.
TEST_F(LoggingPluginTest, LogMessageBelowTheSeverityWritesNothing) {
    sink_->severity = 3;
    EXPECT_TRUE(Call(L"LogMessage", {2, L"a.js", 10, L"f", L"dropped"}));
    EXPECT_TRUE(Call(L"LogMessage", {1, L"a.js", 10, L"f", L"dropped"}));
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Call(L"LogMessage", {3, L"a.js", 10, L"f", L"kept"}));
    EXPECT_EQ(Records().size(), 1u);
}

// WriteToTrace succeeds but reaches none of the console, the socket or the record sink.
TEST_F(LoggingPluginTest, WriteToTraceHasNoVisibleEffect) {
    EXPECT_TRUE(Call(L"WriteToTrace", {L"x"}));
    EXPECT_TRUE(console_.str().empty());
    EXPECT_EQ(receiver_.Receive(false), std::nullopt);
    EXPECT_TRUE(Records().empty());
}

TEST_F(LoggingPluginTest, WrongArgumentsAreLoggedButNeverFailTheCall) {
    struct Case {
        const wchar_t* method;
        Args args;
        const char* function;
    };
    // A wrong count or a wrong kind is logged as "Incorrect parameters: N" at level 4, yet Execute
    // still returns true. Examples: a level given as the string "4", only four LogMessage
    // arguments, an Int for the console text, or a Bool for the syslog message.
    const Case cases[] = {
        {L"LogMessage", {}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_LogMessage"},
        {L"LogMessage",
         {L"4", L"a.js", 10, L"f", L"m"},
         "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_LogMessage"},
        {L"LogMessage", {4, L"a.js", 10, L"f"}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_LogMessage"},
        {L"WriteToConsole", {1}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToConsole"},
        {L"WriteToTrace", {}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToTrace"},
        {L"WriteToSyslog", {L"info"}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToSyslog"},
        {L"WriteToSyslog", {L"info", true}, "Zentra::Analytics::CLoggingPlugin::HandleJScriptFunc_WriteToSyslog"},
    };
    for (const Case& c : cases) {
        ClearRecords();
        EXPECT_TRUE(Call(c.method, c.args)) << c.function;
        const auto records = Records();
        ASSERT_EQ(records.size(), 1u) << c.function;
        // N is the count passed, e.g. 5 for the case where the level is the string "4".
        EXPECT_EQ(records[0].text, L"Incorrect parameters: " + std::to_wstring(c.args.size()));
        EXPECT_EQ(records[0].level, 4u);
        EXPECT_EQ(records[0].file, "LoggingPlugin");
        EXPECT_EQ(records[0].function, c.function);
    }
    // Since every call was refused, nothing reached the console or the socket.
    EXPECT_TRUE(console_.str().empty());
    EXPECT_EQ(receiver_.Receive(false), std::nullopt);
}

}  // namespace
