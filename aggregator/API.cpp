/*
 * Connects the message bus to an aggregator. The constructor subscribes a callback that sends each
 * bus message to OnMessage, which builds a JSON answer through Answer and publishes a reply made
 * from the request. ProcessData passes records straight to the aggregator. The subscription
 * captures this object, so the destructor must unsubscribe before the aggregator goes away.
 * Failures come back as status codes, not exceptions.
 */
#include "aggregator/API.h"

#include "aggregator/Aggregator.h"
#include "aggregator/AggregatorStatus.h"
#include "aggregator/Requests.h"
#include "support/logging/Log.h"

namespace Zentra::Analytics {
namespace {

constexpr const char* kFile = "API";
constexpr const char* kConstructor = "Zentra::Analytics::CAPI::CAPI";
constexpr const char* kOnMessage = "Zentra::Analytics::CAPI::OnMessage";

}  // namespace

CAPI::CAPI(std::unique_ptr<MessageBus> client, std::unique_ptr<IAggregator> aggregator)
    : client_(std::move(client)), aggregator_(std::move(aggregator)) {
    try {
        // Building the default aggregator can throw; the catch then leaves aggregator_ null, and
        // the check below logs it and skips subscribing.
        if (!aggregator_) aggregator_ = std::make_unique<CAggregator>();
    } catch (const std::exception&) {  // out of memory
    }
    if (!client_ || !aggregator_) {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kConstructor,
                  L"Failed to initialize Aggregator API, msg bus instance: {0x%x}, aggregator: {0x%x}",
                  reinterpret_cast<std::uintptr_t>(client_.get()), reinterpret_cast<std::uintptr_t>(aggregator_.get()));
        return;
    }
    // The callback captures this, so a bus thread may call OnMessage as soon as subscribe returns;
    // subscribed_ is set only when the bus reports success.
    const MODULE_STATUS status = client_->subscribe(
        kDataAggregatorMessage, [this](MessagePtr message) -> std::uint32_t { return OnMessage(message); });
    if (status == MODULE_STATUS_SUCCESS) {
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kConstructor, L"DataAggregator API subscribed to %s",
                  kDataAggregatorMessage);
        subscribed_ = true;
    } else {
        LS_LOG_AT(ETWLogging::kLevelError, kFile, kConstructor,
                  L"Failed to initialize Aggregator API - error subscribing to message bus");
    }
}

CAPI::~CAPI() {
    if (client_) {
        try {
            // Unsubscribing first keeps bus threads from reaching OnMessage once the aggregator
            // below is destroyed; any exception is swallowed because a destructor must not throw.
            client_->unsubscribe(kDataAggregatorMessage);
        } catch (...) {
        }
        subscribed_ = false;
        client_.reset();
    }
    aggregator_.reset();
}

std::wstring CAPI::Answer(const std::wstring& payload) {
    if (!aggregator_) {
        return internal::CResponse_Error::Make(AsStatus(kDANotInitialized), L"The data aggregator is not available")
            ->ToJson();
    }
    // The payload is parsed into a request and run against the aggregator, and the response it
    // returns is serialised to JSON.
    return internal::ParseRequest(payload)->Execute(*aggregator_)->ToJson();
}

std::uint32_t CAPI::OnMessage(const MessagePtr& message) {
    if (!client_ || !aggregator_ || !message) return kDAInvalidMessage;
    try {
        const std::wstring& payload = message->payload();
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kOnMessage,
                  L"DataAggregator API received message with user data: %s", payload.c_str());
        const std::wstring answer = Answer(payload);
        // A request named Data_Aggregator gets a reply named Data_Aggregator_Resp.
        const std::wstring replyName = message->name() + L"_Resp";
        const MessagePtr reply = message->createReply(replyName, kDataAggregatorServer, answer);
        if (!reply) {
            LS_LOG_AT(ETWLogging::kLevelError, kFile, kOnMessage,
                      L"Error occurred while replying to message, name: {%s}, publisher: {%s}, data: {%s}",
                      replyName.c_str(), kDataAggregatorServer, answer.c_str());
            return kDAProcessFailed;
        }
        LS_LOG_AT(ETWLogging::kLevelInformation, kFile, kOnMessage, L"DataAggregator API replying with user data: %s",
                  answer.c_str());
        // The bus's publish status is returned unchanged as the handler's result.
        return client_->publish(reply);
    } catch (...) {  // out of memory: the bus gets a status, never an exception
        return kDAProcessFailed;
    }
}

std::uint32_t CAPI::ProcessData(const AggregatorRecord& record) {
    if (!aggregator_) return kDAProcessFailed;
    // Maps the aggregator's boolean result to 0 for success and kDAProcessFailed otherwise.
    return aggregator_->ProcessNewData(record) ? 0 : kDAProcessFailed;
}

}  // namespace Zentra::Analytics
