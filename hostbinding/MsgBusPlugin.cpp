/*
 * Binds the message bus to script code. The method table routes script calls through ExecuteOwn to
 * the HandleJScriptFunc_ wrappers, which check argument types and forward to the private Publish,
 * Request, Subscribe and Unsubscribe, each working on the shared client. Messages for a
 * subscription arrive on a bus thread in AddToQueue, which wraps them with QueueEntry and pushes
 * them into the handler stored by Initialize. That handler is the only state both threads touch,
 * so it sits behind queueHandlerLock_. Initialize must come before Publish and Subscribe, which
 * refuse to run without a handler.
 */
#include "hostbinding/MsgBusPlugin.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdio>

#include "platform/text/Utf.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

using Script::ScriptVariable;

constexpr const char* kFile = "MsgBusPlugin";
// The sender name stamped on every message that Publish and Request create.
constexpr const wchar_t* kSender = L"MessageBusPlugin";

// Built once, on first use, as a function-local static; C++ makes that first initialization
// thread-safe. It maps the five script method names to their handlers.
const Script::MethodTable<CMsgBusPlugin>& Table() {
    static const Script::MethodTable<CMsgBusPlugin> table{
        LS_METHOD(CMsgBusPlugin, Initialize), LS_METHOD(CMsgBusPlugin, Publish),     LS_METHOD(CMsgBusPlugin, Request),
        LS_METHOD(CMsgBusPlugin, Subscribe),  LS_METHOD(CMsgBusPlugin, Unsubscribe),
    };
    return table;
}

// `text` as a JSON string literal, quotes included.
std::wstring JsonString(const std::wstring& text) {
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\r':
            out += L"\\r";
            break;
        case L'\t':
            out += L"\\t";
            break;
        default:
            if (static_cast<std::uint32_t>(c) < 0x20) {
                wchar_t escaped[8];
                std::swprintf(escaped, 8, L"\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back(L'"');
    return out;
}

}  // namespace

// A null client falls back to MessageBusClient::getInstance. The bus-level time-out is kept for
// every Request.
CMsgBusPlugin::CMsgBusPlugin(std::shared_ptr<MessageBusClient> client, std::chrono::milliseconds requestBusTimeout)
    : client_(client ? std::move(client) : std::shared_ptr<MessageBusClient>(MessageBusClient::getInstance())),
      requestBusTimeout_(requestBusTimeout) {}

// client_ stays empty, so Publish, Request, Subscribe and Unsubscribe all log and return false.
CMsgBusPlugin::CMsgBusPlugin(NoClient) : requestBusTimeout_(kRequestBusTimeout) {}

CMsgBusPlugin::~CMsgBusPlugin() {
    // The names are copied first because Unsubscribe erases from subscribed_ while the loop walks
    // it. Each subscription is removed because the receive callback holds a raw this.
    const auto names = subscribed_;
    for (const auto& name : names) Unsubscribe(name);
    LS_LOG_AT(ETWLogging::kLevelInformation, kFile, "Zentra::Analytics::CMsgBusPlugin::~CMsgBusPlugin",
              L"MessageBusPlugin shutting down with %d messages subscribed to.", static_cast<int>(subscribed_.size()));
    client_.reset();
}

bool CMsgBusPlugin::ExecuteOwn(const wchar_t* name, ScriptVariable& result, std::uint32_t argc,
                               const ScriptVariable* argv) {
    return Table().Dispatch(this, name, result, argc, argv);
}

// Returns a copy taken under the lock. A caller such as AddToQueue keeps the handler alive and
// uses it outside the lock, even if Initialize replaces it meanwhile.
std::shared_ptr<Script::IScriptableObject> CMsgBusPlugin::QueueHandler() {
    Lodestar::Threads::LockGuard lock(queueHandlerLock_);
    return queueHandler_;
}

// The name is escaped by the rapidjson writer. The payload is validated and re-emitted compactly,
// without whitespace.
std::wstring CMsgBusPlugin::ReplyAnswer(const Message& reply) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("name");
    const std::string name = Lodestar::Text::WideToUtf8(reply.name());
    writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    writer.Key("payload");
    // The reply comes from another module: it is read iteratively and copied straight to its own
    // writer, with no document in between, so no nesting depth can exhaust the stack.
    const std::string text = Lodestar::Text::WideToUtf8(reply.payload());
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    rapidjson::StringBuffer payload;
    rapidjson::Writer<rapidjson::StringBuffer> payloadWriter(payload);
    rapidjson::Reader reader;
    // Any parse error puts null in place of the whole payload, and partial output in payload is
    // dropped. This covers an empty payload, text that is not JSON, and content after the root
    // value. For example, a payload of "hello" without quotes gives {"name":"x","payload":null}.
    if (reader.Parse<rapidjson::kParseIterativeFlag>(input, payloadWriter).IsError()) {
        writer.Null();
    } else {
        // The payload may be any JSON value. kObjectType is only the type hint RawValue needs.
        writer.RawValue(payload.GetString(), payload.GetSize(), rapidjson::kObjectType);
    }
    writer.EndObject();
    return Lodestar::Text::Utf8ToWide(std::string_view(buffer.GetString(), buffer.GetSize()));
}

// Only the name is escaped. The payload is spliced in as given, so a payload that is not JSON
// makes the whole entry invalid JSON.
std::wstring CMsgBusPlugin::QueueEntry(const std::wstring& name, const std::wstring& payload) {
    return L"{\"type\":\"MessageBusPlugin\",\"version\":\"2\",\"payload\":{\"name\":" + JsonString(name) +
           L",\"payload\":" + payload + L"}}";
}

bool CMsgBusPlugin::Initialize(const std::shared_ptr<Script::IScriptableObject>& queueHandler) {
    // A null handler is rejected and leaves any earlier handler in place.
    if (!queueHandler) return false;
    Lodestar::Threads::LockGuard lock(queueHandlerLock_);
    queueHandler_ = queueHandler;
    return true;
}

bool CMsgBusPlugin::Publish(const std::wstring& name, const std::wstring& payload) {
    constexpr const char* kFunction = "Zentra::Analytics::CMsgBusPlugin::Publish";
    if (!client_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Msg bus instance is not initialized. Will not publish.");
        return false;
    }
    // Publishing itself does not use the handler, but the call still refuses until Initialize has
    // stored one.
    if (!QueueHandler()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Queuehandler is not initialized. Will not publish.");
        return false;
    }
    auto message = Message::create(name, kSender, payload);
    if (!message) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"Unable to create message. MessageName:%s", name);
        return false;
    }
    client_->publish(message);
    return true;
}

// Unlike Publish, this path does not need a queue handler.
bool CMsgBusPlugin::Request(const std::wstring& name, const std::wstring& payload, int timeoutSeconds,
                            std::wstring& answer) {
    constexpr const char* kFunction = "Zentra::Analytics::CMsgBusPlugin::Request";
    if (!client_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Msg bus instance is not initialized. Will not publish.");
        return false;
    }
    auto message = Message::create(name, kSender, payload);
    if (!message) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Unable to create message. MessageName:%s", name);
        return false;
    }
    std::shared_ptr<Reply> reply;
    const MODULE_STATUS status = client_->request(message, reply, requestBusTimeout_);
    // Having no subscriber counts as an answer, not as a failure.
    if (status == MODULE_STATUS_NO_SUBSCRIBERS) {
        answer = L"{\"error\":\"noSubscribers\"}";
        return true;
    }
    // Any other bus status, or success without a Reply object, keeps ReplyFailed, so the call
    // returns false.
    ReplyStatus outcome = ReplyFailed;
    if (status == MODULE_STATUS_SUCCESS && reply) {
        // -1 waits without limit. Other values are converted in 64 bits, so a large count of
        // seconds cannot overflow int: 3 gives 3000 ms. A negative value other than -1 reaches
        // waitFor, which does not wait at all.
        outcome = timeoutSeconds == -1
                      ? reply->wait()
                      : reply->waitFor(std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds) * 1000));
    }
    switch (outcome) {
    case ReplyFailed:
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Error sending request %s. Aborting", name);
        return false;
    case ReplyTimedOut:
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"Request %s timed out.", name);
        answer = L"{\"error\":\"timeout\"}";
        return true;
    case ReplyReceived:
        if (auto received = reply->message()) {
            answer = ReplyAnswer(*received);
            return true;
        }
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Error sending request %s. Aborting", name);
        return false;
    // A local waitFor that runs out leaves the reply pending, and that lands here as errUnknown.
    // Only a time-out reported by the bus gives "timeout".
    default:
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"Unexpected reply status %d",
                  static_cast<int>(outcome));
        answer = L"{\"error\":\"errUnknown\"}";
        return true;
    }
}

bool CMsgBusPlugin::Subscribe(const std::wstring& name) {
    constexpr const char* kFunction = "Zentra::Analytics::CMsgBusPlugin::Subscribe";
    // The duplicate check runs before the client check, so a repeated name returns false even when
    // no client exists.
    if (std::find(subscribed_.begin(), subscribed_.end(), name) != subscribed_.end()) {
        LS_LOG_AT(ETWLogging::kLevelWarning, kFile, kFunction, L"Message %s was already subscribed to", name);
        return false;
    }
    if (!client_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction,
                  L"Msg bus instance is not initialized. Will not subscribe.");
        return false;
    }
    if (!QueueHandler()) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kFunction, L"Queuehandler is not initialized. Will not subscribe.");
        return false;
    }
    // The callback runs on a bus thread. The name is recorded only after the client has taken it,
    // so subscribed_ holds exactly the names the destructor must remove.
    client_->subscribe(name, [this](MessagePtr message) { return AddToQueue(message); });
    subscribed_.push_back(name);
    return true;
}

// Returns true whenever a client exists, whether or not the name was subscribed.
bool CMsgBusPlugin::Unsubscribe(const std::wstring& name) {
    if (!client_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::Unsubscribe",
                  L"Msg bus instance is not initialized. Will not unsubscribe.");
        return false;
    }
    client_->unsubscribe(name);
    // Removes every equal entry. The check in Subscribe keeps at most one.
    std::erase(subscribed_, name);
    return true;
}

std::uint32_t CMsgBusPlugin::AddToQueue(const MessagePtr& message) {
    // Runs on the bus thread. It reads the handler only through the locked copy.
    auto queue = QueueHandler();
    if (!queue) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::AddToQueue",
                  L"Queuehandler is not initialized. Message will not be enqueued.");
        return 0;
    }
    ScriptVariable entry(QueueEntry(message->name(), message->payload()));
    ScriptVariable ignored;
    // The result of Push is ignored, and the callback returns 0 in every case.
    queue->Execute(L"Push", ignored, 1, &entry);
    return 0;
}

// Each wrapper returns false, leaving result untouched, when the argument types do not match.
// Otherwise result holds the boolean from the private method.
bool CMsgBusPlugin::HandleJScriptFunc_Initialize(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::Object})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::HandleJScriptFunc_Initialize",
                  L"Invalid parameters");
        return false;
    }
    result = ScriptVariable(Initialize(argv[0].objectVal));
    return true;
}

bool CMsgBusPlugin::HandleJScriptFunc_Publish(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::HandleJScriptFunc_Publish",
                  L"Invalid parameters");
        return false;
    }
    result = ScriptVariable(Publish(std::wstring(argv[0].Text()), std::wstring(argv[1].Text())));
    return true;
}

bool CMsgBusPlugin::HandleJScriptFunc_Request(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String, Script::String, Script::kOptional | Script::Int})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::HandleJScriptFunc_Request",
                  L"Invalid parameters");
        return false;
    }
    // When the optional third argument is absent, -1 makes Request wait without limit.
    const int timeout = argc >= 3 ? argv[2].intVal : -1;
    std::wstring answer;
    // A send error fails the script call itself instead of producing a JSON answer.
    if (!Request(std::wstring(argv[0].Text()), std::wstring(argv[1].Text()), timeout, answer)) return false;
    result = ScriptVariable(answer);
    return true;
}

bool CMsgBusPlugin::HandleJScriptFunc_Subscribe(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::HandleJScriptFunc_Subscribe",
                  L"Invalid parameters");
        return false;
    }
    result = ScriptVariable(Subscribe(std::wstring(argv[0].Text())));
    return true;
}

bool CMsgBusPlugin::HandleJScriptFunc_Unsubscribe(ScriptVariable& result, unsigned argc, const ScriptVariable* argv) {
    if (!Script::CheckParameters(argc, argv, {Script::String})) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, "Zentra::Analytics::CMsgBusPlugin::HandleJScriptFunc_Unsubscribe",
                  L"Invalid parameters");
        return false;
    }
    result = ScriptVariable(Unsubscribe(std::wstring(argv[0].Text())));
    return true;
}

}  // namespace Zentra::Analytics
